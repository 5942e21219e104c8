// Record placement the platform relies on, checked on every build; what
// is static_asserted where a record is declared is not checked again here.
#include "platform/kernel_services.h"
#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"
#include "slicer/teletext_sample.h"

#include <gtest/gtest.h>

// Pins field offsets and alignments of the VBI and stream records, and the byte order of a pool
// tag, so that a change of packing or of a member's type fails a test instead of silently shifting
// data.
TEST(PlatformLayout, FrameInformationFieldsSitWhereTheFrameCarriesThem) {
    EXPECT_EQ(offsetof(KS_VBI_FRAME_INFO, dwFrameFlags), 4u);
    EXPECT_EQ(offsetof(KS_VBI_FRAME_INFO, PictureNumber), 8u);
    EXPECT_EQ(offsetof(KS_VBI_FRAME_INFO, DropCount), 16u);
    EXPECT_EQ(offsetof(KS_VBI_FRAME_INFO, dwSamplingFrequency), 24u);
    EXPECT_EQ(offsetof(KS_VBI_FRAME_INFO, TvTunerChangeInfo), 28u);
    EXPECT_EQ(offsetof(KS_VBIINFOHEADER, VideoStandard), 28u);
    EXPECT_EQ(offsetof(KS_VBIINFOHEADER, StrideInBytes), 36u);
}

TEST(PlatformLayout, SixtyFourBitMembersAreEightByteAligned) {
    EXPECT_EQ(alignof(KSSTREAM_HEADER), 8u);
    EXPECT_EQ(offsetof(KSSTREAM_HEADER, PresentationTime), 8u);
    EXPECT_EQ(offsetof(KSSTREAM_HEADER, Duration), 24u);
    EXPECT_EQ(offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval), 104u);
    EXPECT_EQ(offsetof(KS_DATARANGE_VIDEO_VBI, ConfigCaps), 80u);
    EXPECT_EQ(offsetof(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader), 208u);
    EXPECT_EQ(offsetof(KS_DATAFORMAT_VBIINFOHEADER, VBIInfoHeader), 64u);
}

TEST(PlatformLayout, PoolTagSpellsItsCharactersInMemory) {
    // The first character goes into the lowest byte: 'W' is 0x57, 'd' 0x64, 'm' 0x6D and the space
    // 0x20, so a little-endian machine stores them in reading order.
    EXPECT_EQ(MakePoolTag('W', 'd', 'm', ' '), 0x206D6457u);
}
