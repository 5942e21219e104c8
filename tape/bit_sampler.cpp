#include "tape/bit_sampler.h"

#include <algorithm>
#include <cmath>

namespace tape {

namespace {

// Step of the timing search, in samples: a quarter sample keeps the error of
// a read level well under the noise on a 5-samples-a-bit line; the parabola
// through the best step refines it.
constexpr double kTimingStep = 0.25;
constexpr int kMaxBlocks = kPacketBits;

}  // namespace

BitSampler::BitSampler(double maxOffset, int blockBits) : maxOffset_(maxOffset), blockBits_(blockBits) {}

void BitSampler::Sample(std::span<const float> line, double start, double samplesPerBit, const BitTiming& timing,
                        BitLevels& levels) const {
    for (int k = 0; k < kPacketBits; ++k) {
        const double centre = start + (k + 0.5) * samplesPerBit + timing[k];
        for (int p = 0; p < kPhases; ++p)
            levels[k * kPhases + p] = LevelAt(line, centre + kPhaseOffsets[p] * samplesPerBit);
    }
}

double BitSampler::TrackTiming(std::span<const float> line, double start, double samplesPerBit,
                               const BitLevels& expected, BitTiming& timing) const {
    const int steps = static_cast<int>(std::floor(maxOffset_ / kTimingStep));
    const int blocks = (kPacketBits + blockBits_ - 1) / blockBits_;
    std::array<double, kMaxBlocks> offset{}, centre{};
    std::array<double, 64> error{};
    const int shifts = std::min(2 * steps + 1, static_cast<int>(error.size()));
    for (int b = 0; b < blocks; ++b) {
        const int first = b * blockBits_, last = std::min(kPacketBits, first + blockBits_);
        for (int s = 0; s < shifts; ++s) {
            const double shift = (s - steps) * kTimingStep;
            double e = 0;
            for (int k = first; k < last; ++k) {
                const double at = start + (k + 0.5) * samplesPerBit + shift;
                for (int p = 0; p < kPhases; ++p) {
                    const double d = LevelAt(line, at + kPhaseOffsets[p] * samplesPerBit) - expected[k * kPhases + p];
                    e += d * d;
                }
            }
            error[s] = e;
        }
        int best = 0;
        for (int s = 1; s < shifts; ++s)
            if (error[s] < error[best]) best = s;
        double fine = 0;
        if (best > 0 && best + 1 < shifts) {
            const double curvature = error[best - 1] - 2 * error[best] + error[best + 1];
            if (curvature > 0) fine = std::clamp(0.5 * (error[best - 1] - error[best + 1]) / curvature, -0.5, 0.5);
        }
        offset[b] = (best - steps + fine) * kTimingStep;
        centre[b] = 0.5 * (first + last - 1);
    }
    // Each bit's offset: straight between the stretches' centres.
    for (int k = 0, b = 0; k < kPacketBits; ++k) {
        while (b + 1 < blocks && centre[b + 1] <= k) ++b;
        if (b + 1 >= blocks || k <= centre[0]) {
            timing[k] = static_cast<float>(k <= centre[0] ? offset[0] : offset[blocks - 1]);
        } else {
            const double f = (k - centre[b]) / (centre[b + 1] - centre[b]);
            timing[k] = static_cast<float>(offset[b] + f * (offset[b + 1] - offset[b]));
        }
    }
    // The slope, by least squares over the stretches.
    double mc = 0, mo = 0;
    for (int b = 0; b < blocks; ++b) mc += centre[b], mo += offset[b];
    mc /= blocks, mo /= blocks;
    double num = 0, den = 0;
    for (int b = 0; b < blocks; ++b) num += (centre[b] - mc) * (offset[b] - mo), den += (centre[b] - mc) * (centre[b] - mc);
    return den > 0 ? num / den : 0.0;
}

}  // namespace tape
