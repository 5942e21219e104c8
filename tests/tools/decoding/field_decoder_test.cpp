#include "tools/decoding/field_decoder.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

// A frame's times step by one field at the video standard's rate, on a clock
// that does not drift: 20 ms for 625 lines; for 525 lines 1001/60 ms, whole
// 100 ns units, so three fields take exactly 500500 of them.
TEST(FrameFor, StampsEachFieldAtTheStandardsFieldRate) {
    const struct {
        uint32_t standard;
        uint64_t index;
        LONGLONG start;
        LONGLONG duration;
    } cases[] = {
        {KS_AnalogVideo_PAL_B, 0, 0, 200000},
        {KS_AnalogVideo_PAL_B, 7, 1400000, 200000},
        {KS_AnalogVideo_NTSC_M, 1, 166833, 166833},
        {KS_AnalogVideo_NTSC_M, 2, 333666, 166834},
        {KS_AnalogVideo_NTSC_M, 3, 500500, 166833},
        {KS_AnalogVideo_NTSC_M, 60000, 10010000000, 166833},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.standard << " field " << c.index);
        CaptureGeometry geometry;
        geometry.videoStandard = c.standard;
        const std::vector<uint8_t> lines(size_t{geometry.samplesPerLine} * geometry.lines);
        const FieldView field{.index = c.index, .data = lines.data(), .lineStride = geometry.samplesPerLine,
                              .fieldFlags = 1, .framesDropped = 0};
        const host::InputFrame frame = FrameFor(geometry, field);
        EXPECT_EQ(frame.presentationTime.Time, c.start);
        EXPECT_EQ(frame.duration, c.duration);
        InputFrameRecord record{};
        FillInputFrame(record, geometry, field);
        EXPECT_EQ(record.header.PresentationTime.Time, c.start);
        EXPECT_EQ(record.header.Duration, c.duration);
        EXPECT_EQ(record.info.PictureNumber, static_cast<LONGLONG>(c.index));
    }
}

}  // namespace
}  // namespace teleslice
