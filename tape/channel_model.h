// Stage 3: the channel estimate. How the line's channel shows each bit:
// one expected level per context (the bit, two before, two after) and
// phase. On a tape this is not linear in the bits (black clips, the smear is
// uneven), so every context has a level of its own.
//
// The model keeps a shape shared by the lines, in normalised units (0 for
// all bits 0, 1 for all bits 1): at first the band-limited shape of
// channel_shape.h, then learnt from lines decoded with confidence. A line
// fits that shape's levels (an offset and a gain) from its 24 known bits,
// then refines each context from its own decided bits, drawn towards the
// shared shape where it has few of them.
#pragma once

#include "tape/bit_sampler.h"
#include "tape/packet_bits.h"

#include <array>
#include <cstdint>

namespace tape {

// Context index of bit k among bits[0..kPacketBits) (0 or 1 each); bits
// outside the packet count as 0, the blanking level.
int ContextAt(const uint8_t* bits, int k);
// The contexts of all of them.
void ContextsOf(const uint8_t* bits, std::array<uint8_t, kPacketBits>& contexts);

// Levels of every context at every phase, at [phase * kContexts + context].
using ContextLevels = std::array<float, kPhases * kContexts>;

class ChannelModel {
public:
    // pulseWidthBits: the first shared shape's Gaussian width (channel_shape.h).
    // shrinkBits: how many of its own bits a context needs before the line's
    // mean counts as much as the shared shape. learningRate: how far a
    // confident line moves the shared shape towards its own.
    ChannelModel(double pulseWidthBits, double shrinkBits, double learningRate);

    // Levels from the known bits alone: offset and gain of the shared shape
    // (or of the first one) by least squares. Returns the rms left, in
    // sample levels.
    enum Fitted { kSharedShape, kFirstShape };
    double FitKnown(const BitLevels& levels, Fitted shape = kSharedShape);
    // The rms FitKnown would leave, the model unchanged: how well a start's
    // known bits fit (the start search asks it of a dozen offsets a line).
    double KnownRms(const BitLevels& levels, Fitted shape = kSharedShape) const;

    // Offset and gain again, then each context's own mean, from all bits
    // as decided (the known ones included). Returns the rms left.
    double Refine(const BitLevels& levels, const uint8_t* bits);
    // The same without the rms, where it is not wanted (it is a pass over
    // the levels of its own).
    void RefineLevels(const BitLevels& levels, const uint8_t* bits);

    // The levels the line's channel shows the decided bits, laid out as BitLevels.
    void Expected(const uint8_t* bits, BitLevels& expected);

    // Moves the shared shape towards this line's (after Refine), for lines
    // whose bytes all proved allowed values.
    void Learn();

    const ContextLevels& Levels() const { return levels_; }
    double Offset() const { return offset_; }
    double Gain() const { return gain_; }
    const ContextLevels& Shape() const { return shape_; }

private:
    // The known bits whose whole context is known: the last two known bits'
    // reach into the packet. What the known-bits fit needs of a shape there,
    // worked out once a shape (so that the start search's many fits cost a
    // pass over 66 levels each).
    static constexpr int kFullyKnown = kKnownBits - kContextSide;
    struct KnownShape {
        std::array<double, kFullyKnown * kPhases> x{};  // the shape's level at each known bit and phase
        double sx = 0, sxx = 0;
    };
    static KnownShape KnownShapeOf(const ContextLevels& shape);
    // Offset and gain of the known bits' fit to a shape, and the rms left.
    double FitKnownLevels(const BitLevels& levels, Fitted which, double& offset, double& gain) const;
    double Refine(const BitLevels& levels, const uint8_t* bits, bool withRms);

    double shrinkBits_, learningRate_;
    KnownShape firstKnown_, sharedKnown_;
    ContextLevels first_{};   // the band-limited shape, normalised
    ContextLevels shape_{};   // shared, normalised
    ContextLevels levels_{};  // this line's, in sample levels
    std::array<uint16_t, kContexts> counts_{};
    std::array<uint8_t, kPacketBits> contexts_{};  // of the bits last given
    double offset_ = 0, gain_ = 1;
};

}  // namespace tape
