// Field times at both field rates, and a timestamp past 24 hours.
#include "teletext/subtitle_writers.h"

#include <gtest/gtest.h>

#include <vector>

namespace teleslice {
namespace {

TEST(Subtitles, FieldTimesAtBothFieldRates) {
    EXPECT_EQ(FieldMilliseconds(0, FieldRateOfStandard(0x10)), 0);      // PAL B
    EXPECT_EQ(FieldMilliseconds(3, FieldRateOfStandard(0x10)), 60);
    EXPECT_EQ(FieldMilliseconds(180000, FieldRateOfStandard(0x10)), 3600000);
    EXPECT_EQ(FieldMilliseconds(1, FieldRateOfStandard(0x4)), 17);       // NTSC 4.43: 16.683 ms
    EXPECT_EQ(FieldMilliseconds(60, FieldRateOfStandard(0x1)), 1001);
    EXPECT_EQ(FieldMilliseconds(60000, FieldRateOfStandard(0x1)), 1001000);
    const std::vector<SubtitleCue> cue = {{.startField = 180000 * 25 + 1, .endField = 180000 * 25 + 2, .lines = {}}};
    EXPECT_EQ(SubtitleText(cue, {}, SubtitleFormat::WebVtt), "WEBVTT\n\n25:00:00.020 --> 25:00:00.040\n\n");
}

}  // namespace
}  // namespace teleslice
