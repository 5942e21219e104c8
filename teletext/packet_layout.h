// Which code protects each byte of a packet, by its row and designation
// code: what a byte may be, so that a reader weighing several copies of it
// (squash) knows which copies passed their check.
#pragma once

#include "teletext/coding.h"

#include <array>
#include <cstdint>
#include <optional>

namespace teleslice {

enum class ByteProtection : uint8_t {
    kHamming84,    // a nibble, one wrong bit corrected
    kHamming2418,  // one of a triplet's three bytes (the triplet starts at kFirstTripletOffset)
    kOddParity,    // 7 bits and a parity bit
    kNone,         // 8 bits as they come (a check word, or data a page does not carry)
};

using PacketProtection = std::array<ByteProtection, kPacketBytes>;

// The packet's own designation code (byte 2, Hamming 8/4) decides the layout
// of rows 26 to 29; designation is nothing when it could not be read, and
// the bytes after it are then kNone. Rows 30 and 31 are kNone after the
// address: their layout is not a page's.
PacketProtection ProtectionOf(int row, std::optional<uint8_t> designation);
// The same with the packet's magazine, which tells packet 8/30 (broadcast
// service data: the initial page in Hamming 8/4, format 2's data too, the
// status display with parity) from the independent data of other magazines.
PacketProtection ProtectionOf(const PacketAddress& address, std::optional<uint8_t> designation);

// Whether byte passes the check of its protection; a Hamming 8/4 byte with
// one wrong bit passes (it corrects), as does a triplet byte, which is
// checked with its triplet by DecodeHamming2418.
bool PassesCheck(ByteProtection protection, uint8_t byte);

}  // namespace teleslice
