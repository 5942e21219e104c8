// Level 1.5 enhancement: the triplets of packets X/26 that place characters
// of the G2 set, and G0 characters with a diacritical mark, at row and column
// addresses over what the rows themselves show.
#pragma once

#include "teletext/character_sets.h"
#include "teletext/coding.h"
#include "teletext/display_row.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace teleslice {

// 18 bits: address (6), mode (5), data (7).
struct Triplet {
    int address;  // 0-39: a column; 40-63: a row (40 is row 24, 41-63 rows 1-23)
    int mode;
    int data;
    bool operator==(const Triplet&) const = default;
};

constexpr int kFirstRowAddress = 40;
constexpr int kRowZeroAddress = 63;  // with mode kModeAddressRowZero

// The modes a Level 1.5 decoder acts on; the others belong to higher levels
// (colours, mosaics, objects, fonts) or to programme delivery, and are passed over.
enum TripletMode : int {
    // With a row address.
    kModeSetActivePosition = 0x04,
    kModeAddressRowZero = 0x07,
    kModeTermination = 0x1F,
    // With a column address.
    kModeG2Character = 0x0F,
    kModeG0Character = 0x10,  // 0x11-0x1F: with diacritical mark 1-15
};

// The G0 code that, placed with mode kModeG0Character, shows '@': the one
// character the Latin subsets lose and no mark can make.
constexpr int kAtSignData = 0x2A;

Triplet TripletOf(uint32_t bits);
uint32_t TripletBits(const Triplet& triplet);

constexpr int RowOfAddress(int address) { return address == kFirstRowAddress ? 24 : address - kFirstRowAddress; }
constexpr int RowAddress(int row) { return row == 24 ? kFirstRowAddress : kFirstRowAddress + row; }

// Enhancement packets of a page: X/26/0 to X/26/15, 13 triplets each, bytes
// as received.
using EnhancementPacket = std::array<std::array<uint8_t, 3>, kTripletsPerPacket>;
struct Enhancements {
    std::array<EnhancementPacket, 16> packets{};
    std::array<bool, 16> received{};
};

using PageRows = std::array<DisplayRow, kPageRows>;

// Acts on the triplets in order of designation code and position, up to the
// termination marker: the active row moves with Set Active Position and
// Address Row 0, and each character triplet places its character in the
// active row at its column. G0 characters come from the page's set, G2
// characters from its G2 set. Triplets that do not decode, characters below
// 0x20 and places outside the page are passed over; columns 0 to 7 of row 0
// are the receiver's page number and are not written.
void ApplyEnhancements(const Enhancements& enhancements, const CharacterSet& set, PageRows& rows);

}  // namespace teleslice
