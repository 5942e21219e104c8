// What a row of 40 display bytes shows at presentation level 1: the spacing
// attributes (colours, mosaics, size, flash, conceal, box, hold) turned into
// one cell per column, for the text and HTML renderings alike.
#pragma once

#include "teletext/character_sets.h"
#include "teletext/coding.h"

#include <array>
#include <span>

namespace teleslice {

enum class Colour : uint8_t { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

struct DisplayCell {
    uint8_t code = 0x20;        // the character code shown, 0x20 to 0x7F
    bool mosaic = false;        // code shows a 2×3 block mosaic, not a character
    char32_t character = U' ';  // what a cell that is not a mosaic shows
    char32_t combining = 0;     // a combining mark after it, 0 for none
    bool separated = false;     // the mosaic's cells are drawn apart
    bool doubleHeight = false;  // the glyph covers this row and the next
    bool flash = false;
    bool conceal = false;
    bool boxed = false;
    bool parityError = false;   // the byte failed its parity check; shown as a mark
    Colour foreground = Colour::White;
    Colour background = Colour::Black;
};

using DisplayRow = std::array<DisplayCell, kRowColumns>;

// The G0 sets a row's codes show: the page's, and the second one ESC
// switches to and back from, when a designation packet names one.
struct RowCharacterSets {
    CharacterSet primary;
    std::optional<CharacterSet> second;
};

// bytes: the row's 40 bytes as received, parity bits included. Double height
// is not possible on every row (not on the header, nor on the last rows);
// where it is not, the code acts as normal size.
DisplayRow RenderRow(std::span<const uint8_t, kRowColumns> bytes, bool doubleHeightAllowed,
                     const RowCharacterSets& sets = {});

bool HasDoubleHeight(const DisplayRow& row);

// The row shown under a double-height row: the lower halves of the
// double-height glyphs, and elsewhere the background of the row above.
DisplayRow LowerHalfRow(const DisplayRow& upper);

}  // namespace teleslice
