// Subtitle cues written as SubRip (.srt) or WebVTT (.vtt), their field
// numbers turned into times at the video standard's field rate.
#pragma once

#include "teletext/subtitle_display.h"

#include <cstdint>
#include <string>
#include <vector>

namespace teleslice {

// Fields per second as a fraction: 50/1 for 625-line video, 60000/1001 for
// 525-line.
struct FieldRate {
    int64_t numerator = 50;
    int64_t denominator = 1;
};
FieldRate FieldRateOfStandard(uint32_t videoStandard);
// The start of a field, in milliseconds, rounded to the nearest.
int64_t FieldMilliseconds(int64_t field, FieldRate rate);

enum class SubtitleFormat { Srt, WebVtt };

// SRT carries the text alone; WebVTT marks colours other than white with
// its predefined colour classes (teletext green is WebVTT's lime).
std::string SubtitleText(const std::vector<SubtitleCue>& cues, FieldRate rate, SubtitleFormat format);

}  // namespace teleslice
