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
// centre: three, at a third of a bit either side as well as the centre.
// Severe ground truth (the test channel of the time, 600 packets): the
// centre alone 79.7 % exact, the centre and the next boundary 97.5 %, these
// three 99.3 %; on the synthesiser's channel four or five looks gain no more
// (92.3 and 93.0 % against 91.9 %) at their cost.
constexpr int kPhases = 3;
constexpr std::array<double, kPhases> kPhaseOffsets = {-0.33, 0.0, 0.33};

// A bit's context: the two bits before it, itself and the two after, oldest
// in the highest bit. The channel model keeps one expected level per context
// and phase. Three bits either side (64 states, four times the work) read
// worse: the real capture 87.9 % of bytes as the peer's against 88.3 %, the
// severe ground truth 92.3 % exact against 94.5 % (600 packets): a line has
// too few bits of each of 128 contexts to learn them.
constexpr int kContextSide = 2;  // bits before the bit, and after it
constexpr int kContextBits = 2 * kContextSide + 1;
constexpr int kContexts = 1 << kContextBits;

}  // namespace tape
