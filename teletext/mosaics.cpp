// Mosaic cells drawn as the block sextants of Unicode's Symbols for Legacy
// Computing, and the three patterns (both halves and the full block) that
// block leaves to older characters.
#include "teletext/mosaics.h"

namespace teleslice {

namespace {

// Sextants without a code point of their own in the sextant block.
constexpr uint8_t kLeftHalfCells = 0x15;   // top, middle and bottom left
constexpr uint8_t kRightHalfCells = 0x2A;  // top, middle and bottom right
constexpr uint8_t kAllCells = 0x3F;
constexpr char32_t kFirstSextant = 0x1FB00;  // BLOCK SEXTANT-1, cells = 1
constexpr char32_t kLastSextant = 0x1FB3B;   // BLOCK SEXTANT-23456, cells = 62

}  // namespace

char32_t SextantCharacter(uint8_t cells) {
    cells &= kAllCells;
    if (cells == 0) return U' ';
    if (cells == kLeftHalfCells) return U'▌';
    if (cells == kRightHalfCells) return U'▐';
    if (cells == kAllCells) return U'█';
    return kFirstSextant + cells - 1 - (cells > kLeftHalfCells) - (cells > kRightHalfCells);
}

std::optional<uint8_t> SextantCells(char32_t character) {
    if (character == U'▌') return kLeftHalfCells;
    if (character == U'▐') return kRightHalfCells;
    if (character == U'█') return kAllCells;
    if (character < kFirstSextant || character > kLastSextant) return std::nullopt;
    unsigned cells = character - kFirstSextant + 1;
    if (cells >= kLeftHalfCells) ++cells;
    if (cells >= kRightHalfCells) ++cells;
    return static_cast<uint8_t>(cells);
}

}  // namespace teleslice
