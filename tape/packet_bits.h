// What every stage knows of a teletext line: the bit rate, the 24 bits every
// packet starts with, and the packet's length in bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tape {

constexpr double kTeletextBitRate = 6937500.0;  // bits a second
constexpr int kKnownBits = 24;                  // clock run-in 0x55 0x55, framing code 0x27
constexpr int kPacketBytes = 42;                // after the framing code
constexpr int kPacketBits = kKnownBits + 8 * kPacketBytes;

// Bit i of the run-in and framing code as sent (least significant bit first).
constexpr int KnownBit(int i) {
    constexpr uint32_t kKnown = 0x55 | 0x55 << 8 | 0x27 << 16;
    return static_cast<int>((kKnown >> i) & 1u);
}

// Samples at which each bit is looked at, as fractions of a bit from its
// centre. Two a bit, the centre and the boundary with the next bit: on the
// real tape the boundary sample carries as much about the bits as the centre
// [[M]].
constexpr int kPhases = 3;
constexpr std::array<double, kPhases> kPhaseOffsets = {-0.33, 0.0, 0.33};

// A bit's context: the two bits before it, itself and the two after, oldest
// in the highest bit. The channel model keeps one expected level per context
// and phase.
constexpr int kContextBits = 5;
constexpr int kContexts = 1 << kContextBits;

}  // namespace tape
