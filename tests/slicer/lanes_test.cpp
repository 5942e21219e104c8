// The byte lanes the slicer's bitmaps are built from, against plain
// comparisons: every sample against every level, in every position of a
// word. The 64-bit build runs the vector paths, the 32-bit build the
// general-register ones.
#include "platform/lanes.h"

#include <gtest/gtest.h>

namespace {

TEST(Lanes, BelowAndEqualMasksMatchPlainComparisons) {
    UCHAR samples[lanes::kWordBits];
    for (ULONG level = 0; level < 256; ++level) {
        const lanes::Level at(static_cast<UCHAR>(level));
        for (ULONG value = 0; value < 256; ++value) {
            // value in one position, the others spread around the level.
            for (ULONG k = 0; k < lanes::kWordBits; ++k) samples[k] = static_cast<UCHAR>(level + k * 37 + value);
            const ULONG position = (value * 7) % lanes::kWordBits;
            samples[position] = static_cast<UCHAR>(value);
            bool equal = false;
            const lanes::Word below = lanes::BelowMask(samples, at, equal);
            const lanes::Word same = lanes::EqualMask(samples, at);
            bool anyEqual = false;
            for (ULONG k = 0; k < lanes::kWordBits; ++k) {
                ASSERT_EQ((below >> k) & 1, samples[k] < level ? 1u : 0u) << "level " << level << ", sample " << k;
                ASSERT_EQ((same >> k) & 1, samples[k] == level ? 1u : 0u) << "level " << level << ", sample " << k;
                anyEqual = anyEqual || samples[k] == level;
            }
            ASSERT_EQ(equal, anyEqual) << "level " << level << ", value " << value;
        }
    }
}

TEST(Lanes, LowBitsGatherSixteenFlags) {
    UCHAR flags[16];
    for (ULONG pattern : {0x0000u, 0xFFFFu, 0x8001u, 0x5A5Au, 0x1234u}) {
        for (ULONG k = 0; k < 16; ++k) flags[k] = static_cast<UCHAR>((pattern >> k) & 1);
        EXPECT_EQ(lanes::LowBits16(flags), pattern);
    }
}

}  // namespace
