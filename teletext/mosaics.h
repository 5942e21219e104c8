// The 2×3 block mosaics: which codes show one in mosaic mode, the six cells
// of a code, and the Unicode character that draws them.
#pragma once

#include <cstdint>
#include <optional>

namespace teleslice {

// The Unicode block sextant (or space, half or full block) for six mosaic cells.
char32_t SextantCharacter(uint8_t cells);
// The mosaic cells a block sextant character shows, if it is one.
std::optional<uint8_t> SextantCells(char32_t character);

// A code 0x20-0x3F or 0x60-0x7F shows a block mosaic in mosaic mode; the
// capitals in between show their G0 character ("blast-through").
constexpr bool IsMosaicCode(uint8_t code) { return (code & 0x20) != 0; }
// The six cells of a mosaic code as bits 0-5: top left, top right, middle
// left, middle right, bottom left, bottom right.
constexpr uint8_t MosaicCells(uint8_t code) {
    return static_cast<uint8_t>((code & 0x1F) | ((code & 0x40) >> 1));
}
// The mosaic code whose cells are the six bits given.
constexpr uint8_t MosaicCode(uint8_t cells) {
    return static_cast<uint8_t>(0x20 | (cells & 0x1F) | ((cells & 0x20) << 1));
}

}  // namespace teleslice
