// Mosaic codes, their cells and the block sextants that draw them.
#include "teletext/mosaics.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

TEST(Mosaics, EveryCellPatternRoundTripsThroughItsSextant) {
    for (unsigned cells = 0; cells < 64; ++cells) {
        const char32_t sextant = SextantCharacter(static_cast<uint8_t>(cells));
        if (cells == 0) {
            EXPECT_EQ(sextant, U' ');
            continue;
        }
        EXPECT_EQ(SextantCells(sextant), cells) << cells;
        EXPECT_EQ(MosaicCells(MosaicCode(static_cast<uint8_t>(cells))), cells);
        EXPECT_TRUE(IsMosaicCode(MosaicCode(static_cast<uint8_t>(cells))));
    }
    EXPECT_EQ(SextantCharacter(0x01), U'\U0001FB00');  // top left only
    EXPECT_EQ(SextantCharacter(0x3E), U'\U0001FB3B');  // all but top left
    EXPECT_EQ(SextantCharacter(0x15), U'▌');
    EXPECT_EQ(SextantCharacter(0x2A), U'▐');
    EXPECT_EQ(SextantCharacter(0x3F), U'█');
    EXPECT_EQ(MosaicCells(0x7F), 0x3F);
    EXPECT_EQ(MosaicCells(0x60), 0x20);  // bit 6 of the code is the bottom right cell
}

}  // namespace
}  // namespace teleslice
