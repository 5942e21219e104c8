#include "tape/bit_sampler.h"

#include <algorithm>
#include <cmath>

namespace tape {

namespace {

// A bit's timing error is trusted up to this many samples: a linearised fit
// holds only that far on a 5-samples-a-bit line. Severe ground truth: 0.25
// follows the wander too slowly (78 % exact against 91.5 %).
constexpr double kTimingStepLimit = 0.75;
// How fast the average power of the level's slope follows the bits (0.5
// reads the ground truth and the real capture as 0.1 does).
constexpr double kPowerAverage = 0.1;

}  // namespace

BitSampler::BitSampler(double maxOffset) : maxOffset_(maxOffset) {}

void BitSampler::Sample(std::span<const float> line, double start, double samplesPerBit, const BitTiming& timing,
                        BitLevels& levels, int bits) const {
    // Where no look can fall outside the line, the looks interpolate
    // without bounds (the real capture: 25 instructions a look to 12);
    // LevelAt's bounds elsewhere. The same levels either way.
    const auto [lowest, highest] = std::minmax_element(timing.begin(), timing.begin() + bits);
    const double first = start + (0.5 + kPhaseOffsets.front()) * samplesPerBit + *lowest;
    const double last = start + (bits - 0.5 + kPhaseOffsets.back()) * samplesPerBit + *highest;
    if (!(first >= 0 && last < static_cast<double>(line.size() - 1))) {
        for (int k = 0; k < bits; ++k) {
            const double centre = start + (k + 0.5) * samplesPerBit + timing[k];
            for (int p = 0; p < kPhases; ++p)
                levels[k * kPhases + p] = LevelAt(line, centre + kPhaseOffsets[p] * samplesPerBit);
        }
        return;
    }
    std::array<double, kPhases> phase;
    for (int p = 0; p < kPhases; ++p) phase[p] = kPhaseOffsets[p] * samplesPerBit;
    const float* x = line.data();
    for (int k = 0; k < bits; ++k) {
        const double centre = start + (k + 0.5) * samplesPerBit + timing[k];
        for (int p = 0; p < kPhases; ++p) {
            const double position = centre + phase[p];
            const int i = static_cast<int>(position);  // a signed conversion is one instruction
            const float f = static_cast<float>(position - i);
            levels[k * kPhases + p] = x[i] + f * (x[i + 1] - x[i]);
        }
    }
}

double BitSampler::TrackTiming(std::span<const float> line, double start, double samplesPerBit,
                               const BitLevels& expected, const TimingLoop& loop, BitTiming& timing) const {
    BitLevels levels;
    return TrackTiming(line, start, samplesPerBit, expected, loop, timing, levels);
}

double BitSampler::TrackTiming(std::span<const float> line, double start, double samplesPerBit,
                               const BitLevels& expected, const TimingLoop& loop, BitTiming& timing,
                               BitLevels& levels) const {
    // The offsets stay within maxOffset_, so where every look that could be
    // made lies within [1, size - 3] none is bounded (the usual case).
    const double last = static_cast<double>(line.size() - 3);
    const double reach = std::max(std::fabs(static_cast<double>(timing[0])), maxOffset_);
    const double first = start + (0.5 + kPhaseOffsets.front()) * samplesPerBit - reach;
    const double end = start + (kPacketBits - 0.5 + kPhaseOffsets.back()) * samplesPerBit + reach;
    const double drift = first >= 1.0 && end <= last ? Track<false>(line, start, samplesPerBit, expected, loop, timing, levels)
                                                     : Track<true>(line, start, samplesPerBit, expected, loop, timing, levels);
    return drift;
}

template <bool kBounded>
double BitSampler::Track(std::span<const float> line, double start, double samplesPerBit, const BitLevels& expected,
                         const TimingLoop& loop, BitTiming& timing, BitLevels& levels) const {
    const double last = static_cast<double>(line.size() - 3);
    // A second-order loop along the line, from the known bits on: each bit's
    // timing error (Gauss-Newton: its error times the level's slope, over the
    // slope's power) moves the offset and its drift. Causal, so that what
    // the bits before a stretch say of the timing carries into it.
    double offset = timing[0], drift = 0, power = 0;
    std::array<double, kPhases> phase;
    for (int p = 0; p < kPhases; ++p) phase[p] = kPhaseOffsets[p] * samplesPerBit;
    const float* x = line.data();
    bool clamped = false;  // a look fell outside [1, last]: Sample reads it with its own bounds
    for (int k = 0; k < kPacketBits; ++k) {
        const double at = start + (k + 0.5) * samplesPerBit + offset;
        // The looks in single precision, as Sample reads them (in double,
        // converting every sample, the loop cost half as much again for
        // the same figures).
        float n = 0, d = 0;
        for (int p = 0; p < kPhases; ++p) {
            double position = at + phase[p];
            if constexpr (kBounded) {
                const double unclamped = position;
                position = std::clamp(unclamped, 1.0, last);
                clamped |= position != unclamped;
            }
            const int i = static_cast<int>(position);  // a signed conversion is one instruction
            const float f = static_cast<float>(position - i);
            const float level = x[i] + f * (x[i + 1] - x[i]);
            levels[k * kPhases + p] = level;
            // The slope, from the samples around: smoother than the interpolation's own.
            const float slope = 0.5f * ((1 - f) * (x[i + 1] - x[i - 1]) + f * (x[i + 2] - x[i]));
            n += (level - expected[k * kPhases + p]) * slope;
            d += slope * slope;
        }
        timing[k] = static_cast<float>(offset);
        // The slope's power, averaged, keeps bits without an edge from steering hard.
        power = k == 0 ? d : power + kPowerAverage * (d - power);
        const double error = std::clamp(n / (d + power + 1e-9), -kTimingStepLimit, kTimingStepLimit);
        drift -= loop.drift * error;
        offset = std::clamp(offset + drift - loop.gain * error, -maxOffset_, maxOffset_);
    }
    if (clamped) Sample(line, start, samplesPerBit, timing, levels);
    return drift;
}

}  // namespace tape
