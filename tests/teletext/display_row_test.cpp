#include "teletext/display_row.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace teleslice {
namespace {

// A row from codes (parity added), padded with spaces.
std::array<uint8_t, kRowColumns> Row(std::initializer_list<uint8_t> codes) {
    std::array<uint8_t, kRowColumns> row;
    row.fill(WithOddParity(' '));
    size_t i = 0;
    for (const uint8_t code : codes) row[i++] = WithOddParity(code);
    return row;
}

TEST(DisplayRow, RowStartsWhiteAlphaOnBlack) {
    const DisplayRow row = RenderRow(Row({'A'}), true);
    EXPECT_EQ(row[0].code, 'A');
    EXPECT_FALSE(row[0].mosaic);
    EXPECT_EQ(row[0].foreground, Colour::White);
    EXPECT_EQ(row[0].background, Colour::Black);
}

TEST(DisplayRow, ColourCodesTakeEffectAfterTheirCell) {
    const DisplayRow row = RenderRow(Row({'A', 0x01, 'B'}), true);
    EXPECT_EQ(row[1].code, ' ');
    EXPECT_EQ(row[1].foreground, Colour::White);  // set-after: the code's own cell is still white
    EXPECT_EQ(row[2].foreground, Colour::Red);
}

TEST(DisplayRow, NewBackgroundTakesTheForegroundAtItsOwnCell) {
    const DisplayRow row = RenderRow(Row({0x04, 0x1D, 0x03, 'X', 0x1C, 'Y'}), true);
    EXPECT_EQ(row[1].background, Colour::Blue);  // set-at
    EXPECT_EQ(row[3].foreground, Colour::Yellow);
    EXPECT_EQ(row[3].background, Colour::Blue);
    EXPECT_EQ(row[4].background, Colour::Black);  // black background is set-at too
    EXPECT_EQ(row[5].background, Colour::Black);
}

TEST(DisplayRow, MosaicModeShowsBlocksButCapitalsBlastThrough) {
    const DisplayRow row = RenderRow(Row({0x12, 0x7F, 'A', 0x35, 0x1A, 0x35, 0x19, 0x35}), true);
    EXPECT_TRUE(row[1].mosaic);
    EXPECT_EQ(row[1].foreground, Colour::Green);
    EXPECT_FALSE(row[2].mosaic);  // capitals show their character
    EXPECT_EQ(row[2].code, 'A');
    EXPECT_TRUE(row[3].mosaic);
    EXPECT_FALSE(row[3].separated);
    EXPECT_TRUE(row[5].separated);  // separated is set-at
    EXPECT_FALSE(row[7].separated);
}

TEST(DisplayRow, HoldMosaicsFillsControlCellsWithTheLastMosaic) {
    // mosaic green, block, hold, mosaic yellow, block, release, mosaic red, block
    const DisplayRow row = RenderRow(Row({0x12, 0x7F, 0x1E, 0x13, 0x35, 0x1F, 0x11, 0x7F}), true);
    EXPECT_EQ(row[0].code, ' ');  // nothing held yet
    EXPECT_EQ(row[2].code, 0x7F);  // hold is set-at
    EXPECT_TRUE(row[2].mosaic);
    EXPECT_EQ(row[3].code, 0x7F);
    EXPECT_EQ(row[3].foreground, Colour::Green);  // the yellow comes after its cell
    EXPECT_EQ(row[5].code, 0x35);  // release is set-after: its own cell still holds
    EXPECT_EQ(row[6].code, ' ');
}

TEST(DisplayRow, AlphaColourCancelsConceal) {
    const DisplayRow row = RenderRow(Row({0x18, 'A', 0x02, 'B'}), true);
    EXPECT_TRUE(row[0].conceal);
    EXPECT_TRUE(row[1].conceal);
    EXPECT_FALSE(row[3].conceal);
}

TEST(DisplayRow, DoubleHeightOnlyWhereTheRowAllowsIt) {
    const auto bytes = Row({'A', 0x0D, 'B', 0x0C, 'C'});
    const DisplayRow tall = RenderRow(bytes, true);
    EXPECT_FALSE(tall[1].doubleHeight);
    EXPECT_TRUE(tall[2].doubleHeight);
    EXPECT_FALSE(tall[3].doubleHeight);  // normal size is set-at
    EXPECT_TRUE(HasDoubleHeight(tall));
    EXPECT_FALSE(HasDoubleHeight(RenderRow(bytes, false)));

    const DisplayRow lower = LowerHalfRow(tall);
    EXPECT_EQ(lower[2].code, 'B');
    EXPECT_EQ(lower[0].code, ' ');
    EXPECT_EQ(lower[4].code, ' ');
}

TEST(DisplayRow, FlashAndBoxFollowTheirCodes) {
    const DisplayRow row = RenderRow(Row({0x08, 'A', 0x09, 'B', 0x0B, 0x0B, 'C', 0x0A, 'D'}), true);
    EXPECT_FALSE(row[0].flash);
    EXPECT_TRUE(row[1].flash);
    EXPECT_FALSE(row[2].flash);  // steady is set-at
    EXPECT_TRUE(row[6].boxed);
    EXPECT_TRUE(row[7].boxed);  // end box is set-after
    EXPECT_FALSE(row[8].boxed);
}

TEST(DisplayRow, ParityErrorIsMarkedAndChangesNoAttribute) {
    auto bytes = Row({0x01, 'A', 'B'});
    bytes[1] ^= 0x80;  // 'A' with its parity bit flipped
    bytes[0] = 0x81;   // red with even parity: must not take effect
    const DisplayRow row = RenderRow(bytes, true);
    EXPECT_TRUE(row[0].parityError);
    EXPECT_TRUE(row[1].parityError);
    EXPECT_EQ(row[2].foreground, Colour::White);
}

}  // namespace
}  // namespace teleslice
