#include "tape/channel_model.h"

#include "tape/channel_shape.h"

#include <algorithm>
#include <cmath>

namespace tape {

namespace {

// A context is learnt into the shared shape only once a line has this many
// of it: fewer leave its mean mostly noise.
constexpr int kLearnMinimumCount = 3;
// A gain under this (levels between all 0s and all 1s) is no packet's; the
// fit keeps this floor so that a blank line's levels stay finite.
constexpr double kMinimumGain = 1.0;

// What a line's levels give each context: their sums at each phase, how
// many bits have it, and the sum of the squared levels. Offset, gain, each
// context's level and the rms left all follow from these, so the bits are
// gone through once (the real capture: Refine from 36,000 instructions to
// about 15,000; the figures as before).
struct ContextSums {
    std::array<double, kPhases * kContexts> sums{};
    std::array<uint16_t, kContexts> counts{};
    double squares = 0;
    int bits = 0;

    void Add(const BitLevels& levels, const uint8_t* contexts, int bitCount, bool withSquares = true) {
        bits = bitCount;
        for (int k = 0; k < bitCount; ++k) {
            const int c = contexts[k];
            ++counts[c];
            for (int p = 0; p < kPhases; ++p) sums[p * kContexts + c] += levels[k * kPhases + p];
        }
        if (!withSquares) return;
        // Apart, in two sums, so that the squares do not wait on each other.
        double even = 0, odd = 0;
        int i = 0;
        for (; i + 2 <= bitCount * kPhases; i += 2) {
            const double a = levels[i], b = levels[i + 1];
            even += a * a, odd += b * b;
        }
        for (; i < bitCount * kPhases; ++i) even += static_cast<double>(levels[i]) * levels[i];
        squares = even + odd;
    }

    // Offset and gain of `shape` that best fit the levels (least squares);
    // false when the bits leave them undetermined.
    bool Fit(const ContextLevels& shape, double& offset, double& gain) const {
        const double n = static_cast<double>(bits) * kPhases;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int p = 0; p < kPhases; ++p)
            for (int c = 0; c < kContexts; ++c) {
                const double x = shape[p * kContexts + c], y = sums[p * kContexts + c];
                sx += counts[c] * x, sxx += counts[c] * x * x, sy += y, sxy += x * y;
            }
        const double det = n * sxx - sx * sx;
        if (det <= 1e-9 * n * n) return false;
        gain = std::max(kMinimumGain, (n * sxy - sx * sy) / det);
        offset = (sy - gain * sx) / n;
        return true;
    }

    // The rms of the levels about the contexts' levels `model`.
    double Rms(const ContextLevels& model) const {
        double e = squares;
        for (int p = 0; p < kPhases; ++p)
            for (int c = 0; c < kContexts; ++c) {
                const double m = model[p * kContexts + c];
                e += m * (counts[c] * m - 2 * sums[p * kContexts + c]);
            }
        return std::sqrt(std::max(e, 0.0) / (bits * kPhases));
    }
};

}  // namespace

void ContextsOf(const uint8_t* bits, std::array<uint8_t, kPacketBits>& contexts) {
    // Rolling: each bit's context is the one before shifted, with the bit two on.
    int c = 0;
    for (int k = 0; k < kContextSide; ++k) c = c << 1 | bits[k];
    int k = 0;
    for (; k + kContextSide < kPacketBits; ++k) {
        c = (c << 1 | bits[k + kContextSide]) & (kContexts - 1);
        contexts[k] = static_cast<uint8_t>(c);
    }
    for (; k < kPacketBits; ++k) {  // the blanking after the packet
        c = (c << 1) & (kContexts - 1);
        contexts[k] = static_cast<uint8_t>(c);
    }
}

int ContextAt(const uint8_t* bits, int k) {
    int c = 0;
    for (int j = k - kContextSide; j <= k + kContextSide; ++j) c = c << 1 | ((j >= 0 && j < kPacketBits) ? bits[j] : 0);
    return c;
}

ChannelModel::ChannelModel(double pulseWidthBits, double shrinkBits, double learningRate)
    : shrinkBits_(shrinkBits), learningRate_(learningRate) {
    for (int c = 0; c < kContexts; ++c) {
        int bits[kContextBits];
        for (int j = 0; j < kContextBits; ++j) bits[j] = (c >> (kContextBits - 1 - j)) & 1;
        for (int p = 0; p < kPhases; ++p)
            shape_[p * kContexts + c] = static_cast<float>(
                BandLimitedLevel(bits, kContextBits, kContextSide + 0.5 + kPhaseOffsets[p], pulseWidthBits));
    }
    first_ = shape_;
    firstKnown_ = sharedKnown_ = KnownShapeOf(shape_);
}

ChannelModel::KnownShape ChannelModel::KnownShapeOf(const ContextLevels& shape) {
    std::array<uint8_t, kPacketBits> bits{}, contexts{};
    for (int k = 0; k < kKnownBits; ++k) bits[k] = static_cast<uint8_t>(KnownBit(k));
    ContextsOf(bits.data(), contexts);
    KnownShape known;
    for (int k = 0; k < kFullyKnown; ++k)
        for (int p = 0; p < kPhases; ++p) {
            const double x = shape[p * kContexts + contexts[k]];
            known.x[k * kPhases + p] = x;
            known.sx += x, known.sxx += x * x;
        }
    return known;
}

double ChannelModel::FitKnownLevels(const BitLevels& levels, Fitted which, double& offset, double& gain) const {
    const KnownShape& known = which == kFirstShape ? firstKnown_ : sharedKnown_;
    // Least squares of offset and gain over the known levels, and the
    // squared error left, from the sums alone.
    constexpr double n = kFullyKnown * kPhases;
    double sy = 0, sxy = 0, syy = 0;
    for (int i = 0; i < kFullyKnown * kPhases; ++i) {
        const double y = levels[i];
        sy += y, sxy += known.x[i] * y, syy += y * y;
    }
    const double det = n * known.sxx - known.sx * known.sx;
    if (det > 1e-9 * n * n) {
        gain = std::max(kMinimumGain, (n * sxy - known.sx * sy) / det);
        offset = (sy - gain * known.sx) / n;
    } else {
        offset = 0, gain = kMinimumGain;
    }
    const double o = offset, g = gain;
    const double e = syy - 2 * o * sy - 2 * g * sxy + n * o * o + 2 * o * g * known.sx + g * g * known.sxx;
    return std::sqrt(std::max(e, 0.0) / n);
}

double ChannelModel::KnownRms(const BitLevels& levels, Fitted which) const {
    double offset, gain;
    return FitKnownLevels(levels, which, offset, gain);
}

double ChannelModel::FitKnown(const BitLevels& levels, Fitted which) {
    const double rms = FitKnownLevels(levels, which, offset_, gain_);
    const ContextLevels& shape = which == kFirstShape ? first_ : shape_;
    for (int i = 0; i < kPhases * kContexts; ++i) levels_[i] = static_cast<float>(offset_ + gain_ * shape[i]);
    counts_.fill(0);
    return rms;
}

double ChannelModel::Refine(const BitLevels& levels, const uint8_t* bits) { return Refine(levels, bits, true); }

void ChannelModel::RefineLevels(const BitLevels& levels, const uint8_t* bits) { Refine(levels, bits, false); }

double ChannelModel::Refine(const BitLevels& levels, const uint8_t* bits, bool withRms) {
    ContextsOf(bits, contexts_);
    ContextSums line;
    line.Add(levels, contexts_.data(), kPacketBits, withRms);
    if (!line.Fit(shape_, offset_, gain_)) offset_ = 0, gain_ = kMinimumGain;
    counts_ = line.counts;
    for (int p = 0; p < kPhases; ++p)
        for (int c = 0; c < kContexts; ++c) {
            const double prior = offset_ + gain_ * shape_[p * kContexts + c];
            levels_[p * kContexts + c] =
                static_cast<float>((line.sums[p * kContexts + c] + shrinkBits_ * prior) / (counts_[c] + shrinkBits_));
        }
    return withRms ? line.Rms(levels_) : 0.0;
}

void ChannelModel::Expected(const uint8_t* bits, BitLevels& expected) {
    ContextsOf(bits, contexts_);
    for (int k = 0; k < kPacketBits; ++k) {
        const int c = contexts_[k];
        for (int p = 0; p < kPhases; ++p) expected[k * kPhases + p] = levels_[p * kContexts + c];
    }
}

void ChannelModel::Learn() {
    for (int c = 0; c < kContexts; ++c) {
        if (counts_[c] < kLearnMinimumCount) continue;
        for (int p = 0; p < kPhases; ++p) {
            const int i = p * kContexts + c;
            const double own = (levels_[i] - offset_) / gain_;
            shape_[i] = static_cast<float>(shape_[i] + learningRate_ * (own - shape_[i]));
        }
    }
    sharedKnown_ = KnownShapeOf(shape_);
}

}  // namespace tape
