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

// Offset and gain of `shape` that best fit the levels of bits k in [0, bitCount)
// (least squares); false when the bits leave them undetermined.
bool FitLevels(const ContextLevels& shape, const BitLevels& levels, const uint8_t* contexts, int bitCount,
               double& offset, double& gain) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < bitCount; ++k) {
        const int c = contexts[k];
        for (int p = 0; p < kPhases; ++p) {
            const double x = shape[p * kContexts + c], y = levels[k * kPhases + p];
            n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
    }
    const double det = n * sxx - sx * sx;
    if (det <= 1e-9 * n * n) return false;
    gain = std::max(kMinimumGain, (n * sxy - sx * sy) / det);
    offset = (sy - gain * sx) / n;
    return true;
}

}  // namespace

void ContextsOf(const uint8_t* bits, std::array<uint8_t, kPacketBits>& contexts) {
    // Rolling: each bit's context is the one before shifted, with the bit two on.
    int c = 0;
    for (int k = 0; k < kContextSide; ++k) c = c << 1 | bits[k];
    for (int k = 0; k < kPacketBits; ++k) {
        c = (c << 1 | (k + kContextSide < kPacketBits ? bits[k + kContextSide] : 0)) & (kContexts - 1);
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
}

double ChannelModel::FitKnown(const BitLevels& levels, Fitted which) {
    const ContextLevels& shape = which == kFirstShape ? first_ : shape_;
    std::array<uint8_t, kPacketBits> bits{};
    for (int k = 0; k < kKnownBits; ++k) bits[k] = static_cast<uint8_t>(KnownBit(k));
    ContextsOf(bits.data(), contexts_);
    // Contexts of the last two known bits reach into the packet's unknown bits.
    constexpr int kFullyKnown = kKnownBits - 2;
    if (!FitLevels(shape, levels, contexts_.data(), kFullyKnown, offset_, gain_)) offset_ = 0, gain_ = kMinimumGain;
    for (int i = 0; i < kPhases * kContexts; ++i) levels_[i] = static_cast<float>(offset_ + gain_ * shape[i]);
    counts_.fill(0);
    double e = 0;
    for (int k = 0; k < kFullyKnown; ++k) {
        const int c = contexts_[k];
        for (int p = 0; p < kPhases; ++p) {
            const double d = levels[k * kPhases + p] - levels_[p * kContexts + c];
            e += d * d;
        }
    }
    return std::sqrt(e / (kFullyKnown * kPhases));
}

double ChannelModel::Refine(const BitLevels& levels, const uint8_t* bits) {
    ContextsOf(bits, contexts_);
    if (!FitLevels(shape_, levels, contexts_.data(), kPacketBits, offset_, gain_)) offset_ = 0, gain_ = kMinimumGain;
    std::array<double, kPhases * kContexts> sums{};
    counts_.fill(0);
    for (int k = 0; k < kPacketBits; ++k) {
        const int c = contexts_[k];
        ++counts_[c];
        for (int p = 0; p < kPhases; ++p) sums[p * kContexts + c] += levels[k * kPhases + p];
    }
    for (int p = 0; p < kPhases; ++p)
        for (int c = 0; c < kContexts; ++c) {
            const double prior = offset_ + gain_ * shape_[p * kContexts + c];
            levels_[p * kContexts + c] =
                static_cast<float>((sums[p * kContexts + c] + shrinkBits_ * prior) / (counts_[c] + shrinkBits_));
        }
    double e = 0;
    for (int k = 0; k < kPacketBits; ++k) {
        const int c = contexts_[k];
        for (int p = 0; p < kPhases; ++p) {
            const double d = levels[k * kPhases + p] - levels_[p * kContexts + c];
            e += d * d;
        }
    }
    return std::sqrt(e / (kPacketBits * kPhases));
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
}

}  // namespace tape
