#include "tape/packet_finder.h"

#include "tape/channel_shape.h"
#include "tape/packet_bits.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tape {

namespace {

// Bits of blanking before the run-in that the template includes: the rise
// out of the blanking is the sharpest edge a worn run-in has.
constexpr int kLeadBits = 2;
// Levels between the lowest and highest sample a span with a packet has at
// least: the real capture's packets swing 70 levels and more, its blank
// lines 0; 16 stays clear of both and of a blank line's noise.
constexpr float kMinimumSwing = 16.0f;

// The dot products of the template t with the line x at kBlock successive
// starts, the template's samples outermost: the block's sums stay in vector
// registers and each template sample is loaded once a block (the near
// search: 48,000 instructions a line with the starts outermost, under
// 10,000 so). With SSE2 (every x86-64) in four vector registers; the plain
// loop gives the same sums.
constexpr size_t kBlock = 16;

#if defined(__SSE2__)
void DotBlock(const float* t, const float* x, size_t length, float* dots) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (size_t i = 0; i < length; ++i) {
        const __m128 ti = _mm_set1_ps(t[i]);
        a0 = _mm_add_ps(a0, _mm_mul_ps(ti, _mm_loadu_ps(x + i)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(ti, _mm_loadu_ps(x + i + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(ti, _mm_loadu_ps(x + i + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(ti, _mm_loadu_ps(x + i + 12)));
    }
    _mm_storeu_ps(dots, a0), _mm_storeu_ps(dots + 4, a1), _mm_storeu_ps(dots + 8, a2), _mm_storeu_ps(dots + 12, a3);
}
#else
void DotBlock(const float* t, const float* x, size_t length, float* dots) {
    std::array<float, kBlock> block{};
    for (size_t i = 0; i < length; ++i)
        for (size_t j = 0; j < kBlock; ++j) block[j] += t[i] * x[i + j];
    std::copy(block.begin(), block.end(), dots);
}
#endif

}  // namespace

PacketFinder::PacketFinder(double samplesPerBit, size_t samplesPerLine, double pulseWidthBits) {
    int bits[kLeadBits + kKnownBits] = {};
    for (int i = 0; i < kKnownBits; ++i) bits[kLeadBits + i] = KnownBit(i);
    lead_ = static_cast<size_t>(std::ceil(kLeadBits * samplesPerBit));
    const size_t length = static_cast<size_t>(std::ceil((kLeadBits + kKnownBits) * samplesPerBit));
    template_.resize(length);
    double mean = 0;
    for (size_t i = 0; i < length; ++i) {
        // Sample i of the template lies (i - lead_) samples from the run-in's start.
        const double t = kLeadBits + (static_cast<double>(i) - static_cast<double>(lead_)) / samplesPerBit;
        template_[i] = static_cast<float>(BandLimitedLevel(bits, kLeadBits + kKnownBits, t, pulseWidthBits));
        mean += template_[i];
    }
    mean /= static_cast<double>(length);
    double norm = 0;
    for (float& v : template_) {
        v = static_cast<float>(v - mean);
        norm += static_cast<double>(v) * v;
    }
    norm = std::sqrt(norm);
    for (float& v : template_) v = static_cast<float>(v / norm);

    const size_t packetSamples = static_cast<size_t>(std::ceil(kPacketBits * samplesPerBit));
    firstStart_ = lead_;
    lastStart_ = samplesPerLine >= packetSamples ? samplesPerLine - packetSamples : 0;
    if (lastStart_ < firstStart_) lastStart_ = firstStart_;
    correlation_.assign(lastStart_ - firstStart_ + 1, 0.0f);
}

std::span<const StartCandidate> PacketFinder::Find(std::span<const float> line) {
    return Find(line, firstStart_, lastStart_);
}

std::span<const StartCandidate> PacketFinder::Find(std::span<const float> line, size_t from, size_t to) {
    const size_t length = template_.size();
    from = std::clamp(from, firstStart_, lastStart_);
    to = std::clamp(to, from, lastStart_);
    const size_t base = from - firstStart_;
    const size_t positions = to - from + 1;
    // A line that hardly moves over the searched span (blank, or black) has
    // no packet: its correlation would be that of its noise.
    {
        const float* span = line.data() + (from - lead_);
        const size_t count = to - from + length;
        const auto [low, high] = std::minmax_element(span, span + count);
        found_ = 0;
        if (*high - *low < kMinimumSwing) return {best_.data(), 0};
    }
    // Normalised correlation at each start: the template has zero mean and
    // unit norm, so only the window's own energy about its mean is needed,
    // kept as running sums.
    double sum = 0, sumSquares = 0;
    const size_t first = from - lead_;
    for (size_t i = 0; i < length; ++i) {
        sum += line[first + i];
        sumSquares += static_cast<double>(line[first + i]) * line[first + i];
    }
    // The dot products, a block of starts at a time.
    const float* t = template_.data();
    float* dots = correlation_.data() + base;
    for (size_t p0 = 0; p0 < positions; p0 += kBlock) {
        // The last block ends at the last start (overlapping the one
        // before) when a whole block fits.
        const size_t at = p0 + kBlock <= positions || positions < kBlock ? p0 : positions - kBlock;
        const float* x = line.data() + first + at;
        if (at + kBlock <= positions) {
            DotBlock(t, x, length, dots + at);
        } else {
            for (size_t p = at; p < positions; ++p) {
                float dot = 0;
                for (size_t i = 0; i < length; ++i) dot += t[i] * x[p - at + i];
                dots[p] = dot;
            }
        }
    }
    for (size_t p = 0; p < positions; ++p) {
        const float* x = line.data() + first + p;
        const double energy = sumSquares - sum * sum / static_cast<double>(length);
        dots[p] = energy > 1e-6 ? static_cast<float>(dots[p] / std::sqrt(energy)) : 0.0f;
        if (p + 1 < positions) {
            const double out = x[0], in = x[length];
            sum += in - out;
            sumSquares += in * in - out * out;
        }
    }
    // The best local maxima, refined to a fraction of a sample by a parabola
    // through the peak and its neighbours.
    found_ = 0;
    const float* correlation = correlation_.data() + base;
    for (size_t p = 0; p < positions; ++p) {
        const float c = correlation[p];
        const float before = p > 0 ? correlation[p - 1] : -2.0f;
        const float after = p + 1 < positions ? correlation[p + 1] : -2.0f;
        if (c < before || c <= after) continue;
        double offset = 0;
        if (p > 0 && p + 1 < positions) {
            const double curvature = before - 2.0 * c + after;
            if (curvature < 0) offset = std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
        }
        StartCandidate candidate{static_cast<double>(from + p) + offset, c};
        size_t at = found_;
        while (at > 0 && best_[at - 1].correlation < candidate.correlation) --at;
        if (at >= kCandidates) continue;
        for (size_t k = std::min(found_, kCandidates - 1); k > at; --k) best_[k] = best_[k - 1];
        best_[at] = candidate;
        found_ = std::min(found_ + 1, kCandidates);
    }
    return {best_.data(), found_};
}

}  // namespace tape
