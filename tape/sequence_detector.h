// Stage 4: the sequence detector. Maximum-likelihood detection of the bits
// over the channel model's span: a trellis of 16 states (the last four
// bits, with contexts of two bits either side), each step adding one bit
// and scoring the levels of the bit two before it, whose context the step
// completes, as squared error in sample levels. Forward and backward passes (max-log) give each bit a
// log-likelihood ratio in nats besides the decision. The trellis runs in
// 16-bit integers: the squared errors in a unit of at most a sixteenth of
// the noise variance, saturating far beyond any path that could survive,
// and every step's metrics brought down to a least of 0; the sixteen states
// are then two SSE2 registers instead of four.
#pragma once

#include "tape/bit_sampler.h"
#include "tape/channel_model.h"
#include "tape/packet_bits.h"

#include <array>
#include <cstdint>

namespace tape {

class SequenceDetector {
public:
    static constexpr int kStates = 1 << (kContextBits - 1);
    static_assert(kStates <= 64, "a step's survivors are bits of one 64-bit word");

    SequenceDetector() = default;

    // Detects the bits of levels under the channel's context levels, the
    // known bits held to their values. noiseVariance: of one level, in
    // levels squared, which scales squared errors into nats. soft: the
    // log-likelihood ratios too (a backward pass); else the bits alone.
    void Run(const BitLevels& levels, const ContextLevels& model, double noiseVariance, bool soft = true);
    // The log-likelihood ratios of the last run, had it been soft: the
    // backward pass over its branches, with a new noise variance. A hard run
    // and this cost what a soft run does; the bits come out the same.
    void Soften(double noiseVariance);

    // The bits (0 or 1) and their log-likelihood ratios, in nats (positive
    // favours 1; the known bits' are the largest finite value); the ratios
    // are those of the last soft run.
    const std::array<uint8_t, kPacketBits>& Bits() const { return bits_; }
    const std::array<float, kPacketBits>& Llr() const { return llr_; }

private:
    // Steps add bits 0 .. kPacketBits + kContextSide - 1; the last ones are
    // the blanking after the packet.
    static constexpr int kSteps = kPacketBits + kContextSide;
    std::array<std::array<int16_t, kStates>, kSteps + 1> forward_{};
    std::array<std::array<int16_t, kStates>, kSteps + 1> backward_{};
    std::array<std::array<int16_t, kContexts>, kSteps> branch_{};  // squared error of each context, in units
    float unit_ = 1;  // of the metrics, in levels squared
    std::array<uint64_t, kSteps> survivors_{};  // bit t: state t came from (t >> 1) | kStates / 2
    std::array<uint8_t, kPacketBits> bits_{};
    std::array<float, kPacketBits> llr_{};
};

}  // namespace tape
