// Stage 2: levels and timing. Reads each bit of the packet at its phases
// (packet_bits.h) by interpolating between samples, at a start and rate and
// with a timing offset that may change along the line; and estimates that
// offset from how well a channel's expectation fits the samples around each
// stretch of bits.
#pragma once

#include "tape/packet_bits.h"

#include <array>
#include <span>

namespace tape {

// Levels of a packet's bits, bit by bit, phase by phase: at [bit * kPhases + phase].
using BitLevels = std::array<float, kPacketBits * kPhases>;
// Timing offset of each bit, in samples (added to where the bit is read).
using BitTiming = std::array<float, kPacketBits>;

// The timing loop's proportional and integral gains, per bit, on a bit's
// timing error in samples.
struct TimingLoop {
    double gain;
    double drift;
};

class BitSampler {
public:
    // Timing offsets stay within +-maxOffset samples of the line's start.
    explicit BitSampler(double maxOffset);

    // Reads the first `bits` bits starting at `start` (samples) at
    // samplesPerBit, each at its offset in timing. Positions outside the line
    // read its end sample.
    void Sample(std::span<const float> line, double start, double samplesPerBit, const BitTiming& timing,
                BitLevels& levels, int bits = kPacketBits) const;

    // Offset of each bit, tracked along the line from timing[0] by a loop
    // that follows how `expected` (levels the channel would show the
    // decided bits, laid out as BitLevels) fits the line. Returns the drift
    // of the offset at the line's end, in samples per bit.
    double TrackTiming(std::span<const float> line, double start, double samplesPerBit,
                       const BitLevels& expected, const TimingLoop& loop, BitTiming& timing) const;
    // The same, and the levels at the offsets found, as Sample would read
    // them (its looks are Sample's own, so that the line is not read twice).
    double TrackTiming(std::span<const float> line, double start, double samplesPerBit,
                       const BitLevels& expected, const TimingLoop& loop, BitTiming& timing, BitLevels& levels) const;

private:
    // The loop, with every look bounded to the line or (where none can
    // leave it) without bounds.
    template <bool kBounded>
    double Track(std::span<const float> line, double start, double samplesPerBit, const BitLevels& expected,
                 const TimingLoop& loop, BitTiming& timing, BitLevels& levels) const;

    double maxOffset_;
};

// The level at a fractional position, linearly interpolated; positions
// outside the line read its end sample.
inline float LevelAt(std::span<const float> line, double position) {
    const double last = static_cast<double>(line.size() - 1);
    if (position <= 0) return line[0];
    if (position >= last) return line[line.size() - 1];
    const int i = static_cast<int>(position);  // a signed conversion is one instruction; lines are short
    const float f = static_cast<float>(position - i);
    return line[i] + f * (line[i + 1] - line[i]);
}

}  // namespace tape
