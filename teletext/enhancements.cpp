// X/26 triplets unpacked and packed, and their characters placed over the
// rendered rows.
#include "teletext/enhancements.h"

#include "teletext/diacritics.h"

namespace teleslice {

// The fields run from the low bits up and bits above the 18 are masked off: 0x129 unpacks to
// address 41, mode 4 and data 0, which makes row 1 the active row.
Triplet TripletOf(uint32_t bits) {
    return {
        .address = static_cast<int>(bits & 0x3F),
        .mode = static_cast<int>((bits >> 6) & 0x1F),
        .data = static_cast<int>((bits >> 11) & 0x7F),
    };
}

// Each field is masked before it is shifted, so a value too large loses its high bits instead of
// spilling into the next field.
uint32_t TripletBits(const Triplet& triplet) {
    return static_cast<uint32_t>((triplet.address & 0x3F) | (triplet.mode & 0x1F) << 6 | (triplet.data & 0x7F) << 11);
}

namespace {

void Place(PageRows& rows, int row, int column, MarkedCharacter character) {
    if (row < 0 || row >= kPageRows || column < 0 || column >= static_cast<int>(kRowColumns)) return;
    if (row == 0 && column < static_cast<int>(kHeaderPrefixColumns)) return;
    DisplayCell& cell = rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    // The character replaces what the row put there; the cell's colours and
    // other attributes stay.
    cell.mosaic = false;
    cell.separated = false;
    // AppendCell draws the error mark before it looks at the character, so a flag left set would
    // hide the character placed here.
    cell.parityError = false;
    cell.character = character.base;
    cell.combining = character.combining;
}

}  // namespace

void ApplyEnhancements(const Enhancements& enhancements, const CharacterSet& set, PageRows& rows) {
    // Where the page's enhancements start: no triplet has moved it yet.
    int activeRow = 0;
    for (size_t packet = 0; packet < enhancements.packets.size(); ++packet) {
        if (!enhancements.received[packet]) continue;
        for (const auto& bytes : enhancements.packets[packet]) {
            const auto bits = DecodeHamming2418(bytes.data());
            // A lost Set Active Position leaves activeRow as it was, so the characters after it
            // land in the previous row.
            if (!bits) continue;
            const Triplet t = TripletOf(*bits);
            if (t.address >= kFirstRowAddress) {
                switch (t.mode) {
                    case kModeSetActivePosition: activeRow = RowOfAddress(t.address); break;
                    case kModeAddressRowZero:
                        if (t.address == kRowZeroAddress) activeRow = 0;
                        break;
                    // Returns from the whole function, so later packets are not read either.
                    case kModeTermination: return;
                    default: break;
                }
                continue;
            }
            if (t.data < 0x20) continue;
            const auto data = static_cast<uint8_t>(t.data);
            if (t.mode == kModeG2Character) {
                Place(rows, activeRow, t.address, {G2Character(set.g2, data), 0});
            } else if (t.mode == kModeG0Character && t.data == kAtSignData) {
                // Tested before the general case below, which would take the same mode as a G0
                // character with mark 0.
                Place(rows, activeRow, t.address, {U'@', 0});
            } else if (t.mode >= kModeG0Character) {
                // The mode has five bits, so the mark is 0 to 15: mode 0x12 gives mark 2.
                Place(rows, activeRow, t.address, WithDiacritic(G0Character(set, data), t.mode - kModeG0Character));
            }
        }
    }
}

}  // namespace teleslice
