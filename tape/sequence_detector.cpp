#include "tape/sequence_detector.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tape {

namespace {

constexpr float kForbidden = std::numeric_limits<float>::infinity();
// The log-likelihood ratio given to a known bit, and the cap on any other:
// far beyond what a byte's decision weighs.
constexpr float kCertainNats = 1e4f;

// The state after the known bits: their last four, the newest lowest.
constexpr int KnownState() {
    int state = 0;
    for (int j = kKnownBits - 4; j < kKnownBits; ++j) state = state << 1 | KnownBit(j);
    return state;
}
constexpr int kKnownState = KnownState();

// One step of the trellis, forward: next[t] = min(now[t >> 1] + branch[t],
// now[(t >> 1) | 8] + branch[t | 16]); returns bit t set where the second
// (the oldest bit 1) is the survivor.
// Backward: now[s] = min(branch[2s] + after[2s & 15], branch[2s + 1] + after[(2s + 1) & 15]).
// Backward and through: that, and the best path through the step whose bit
// is 0, and whose bit is 1: the least before[s] + (branch[2s(+1)] + after[(2s(+1)) & 15]).
// With SSE2 (every x86-64) the sixteen states are four vector registers; the
// plain loops give the same sums in the same order, so the same bits.
constexpr int kStateCount = 16;
static_assert(SequenceDetector::kStates == kStateCount && kContexts == 2 * kStateCount,
              "the steps are written for contexts of two bits either side");

#if defined(__SSE2__)

uint64_t ForwardStep(const float* now, const float* branch, float* next) {
    const __m128 a0 = _mm_loadu_ps(now), a1 = _mm_loadu_ps(now + 4);
    const __m128 b0 = _mm_loadu_ps(now + 8), b1 = _mm_loadu_ps(now + 12);
    // now[t >> 1] for t = 0..15, and now[(t >> 1) | 8].
    const __m128 low[4] = {_mm_unpacklo_ps(a0, a0), _mm_unpackhi_ps(a0, a0), _mm_unpacklo_ps(a1, a1),
                           _mm_unpackhi_ps(a1, a1)};
    const __m128 high[4] = {_mm_unpacklo_ps(b0, b0), _mm_unpackhi_ps(b0, b0), _mm_unpacklo_ps(b1, b1),
                            _mm_unpackhi_ps(b1, b1)};
    __m128i chosen[4];
    for (int i = 0; i < 4; ++i) {
        const __m128 l = _mm_add_ps(low[i], _mm_loadu_ps(branch + 4 * i));
        const __m128 h = _mm_add_ps(high[i], _mm_loadu_ps(branch + kStateCount + 4 * i));
        _mm_storeu_ps(next + 4 * i, _mm_min_ps(h, l));  // h where h < l, else l
        chosen[i] = _mm_castps_si128(_mm_cmplt_ps(h, l));
    }
    // The sixteen masks packed to bytes, in state order, then one bit each.
    const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(chosen[0], chosen[1]), _mm_packs_epi32(chosen[2], chosen[3]));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(packed)));
}

// Even and odd elements of the eight floats at p.
inline __m128 Evens(const float* p) { return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0)); }
inline __m128 Odds(const float* p) { return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1)); }

void BackwardStep(const float* after, const float* branch, float* now) {
    const __m128 afterEven[2] = {Evens(after), Evens(after + 8)};
    const __m128 afterOdd[2] = {Odds(after), Odds(after + 8)};
    for (int i = 0; i < 4; ++i) {
        const __m128 zero = _mm_add_ps(Evens(branch + 8 * i), afterEven[i & 1]);
        const __m128 one = _mm_add_ps(Odds(branch + 8 * i), afterOdd[i & 1]);
        _mm_storeu_ps(now + 4 * i, _mm_min_ps(one, zero));
    }
}

inline float Least(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

// Both at once: the step backward, and the best paths through it from
// before[s], the sums of the branch and what follows shared.
void BackwardThroughStep(const float* before, const float* after, const float* branch, float* now, float& best0,
                         float& best1) {
    const __m128 afterEven[2] = {Evens(after), Evens(after + 8)};
    const __m128 afterOdd[2] = {Odds(after), Odds(after + 8)};
    __m128 through0 = _mm_set1_ps(kForbidden), through1 = through0;
    for (int i = 0; i < 4; ++i) {
        const __m128 zero = _mm_add_ps(Evens(branch + 8 * i), afterEven[i & 1]);
        const __m128 one = _mm_add_ps(Odds(branch + 8 * i), afterOdd[i & 1]);
        _mm_storeu_ps(now + 4 * i, _mm_min_ps(one, zero));
        const __m128 b = _mm_loadu_ps(before + 4 * i);
        through0 = _mm_min_ps(through0, _mm_add_ps(b, zero));
        through1 = _mm_min_ps(through1, _mm_add_ps(b, one));
    }
    best0 = Least(through0);
    best1 = Least(through1);
}

#else

uint64_t ForwardStep(const float* now, const float* branch, float* next) {
    uint64_t fromHigh = 0;
    for (int t = 0; t < kStateCount; ++t) {
        const float low = now[t >> 1] + branch[t], high = now[(t >> 1) | kStateCount / 2] + branch[t | kStateCount];
        next[t] = std::min(low, high);
        fromHigh |= static_cast<uint64_t>(high < low) << t;
    }
    return fromHigh;
}

void BackwardStep(const float* after, const float* branch, float* now) {
    for (int s = 0; s < kStateCount; ++s) {
        const int c = s << 1;
        now[s] = std::min(branch[c] + after[c & (kStateCount - 1)], branch[c | 1] + after[(c | 1) & (kStateCount - 1)]);
    }
}

void BackwardThroughStep(const float* before, const float* after, const float* branch, float* now, float& best0,
                         float& best1) {
    best0 = best1 = kForbidden;
    for (int s = 0; s < kStateCount; ++s) {
        const int c = s << 1;
        const float zero = branch[c] + after[c & (kStateCount - 1)];
        const float one = branch[c | 1] + after[(c | 1) & (kStateCount - 1)];
        now[s] = std::min(zero, one);
        best0 = std::min(best0, before[s] + zero);
        best1 = std::min(best1, before[s] + one);
    }
}

#endif

// Branch errors of `steps` successive bits: branch[j * kContexts + c] =
// power[c] - sum over phases of 2 level * model. With SSE2 a step's levels
// broadcast once and its 32 contexts in eight vectors (the real capture:
// 93 instructions a step; 120 with eight contexts' model held in registers
// through all the steps and the levels broadcast again for each eight; the
// plain loop, which gives the same sums in the same order, more again).
#if defined(__SSE2__)
void Branches(const float* levels, const float* model, const float* power, int steps, float* branch) {
    for (int j = 0; j < steps; ++j) {
        __m128 twice[kPhases];
        for (int p = 0; p < kPhases; ++p) twice[p] = _mm_set1_ps(2.0f * levels[j * kPhases + p]);
        for (int c = 0; c < kContexts; c += 4) {
            __m128 sum = _mm_loadu_ps(power + c);
            for (int p = 0; p < kPhases; ++p)
                sum = _mm_sub_ps(sum, _mm_mul_ps(twice[p], _mm_loadu_ps(model + p * kContexts + c)));
            _mm_storeu_ps(branch + j * kContexts + c, sum);
        }
    }
}
#else
void Branches(const float* levels, const float* model, const float* power, int steps, float* branch) {
    for (int j = 0; j < steps; ++j) {
        float* sum = branch + j * kContexts;
        for (int c = 0; c < kContexts; ++c) sum[c] = power[c];
        for (int p = 0; p < kPhases; ++p) {
            const float twice = 2.0f * levels[j * kPhases + p];
            for (int c = 0; c < kContexts; ++c) sum[c] -= twice * model[p * kContexts + c];
        }
    }
}
#endif

}  // namespace

void SequenceDetector::Run(const BitLevels& levels, const ContextLevels& model, double noiseVariance, bool soft) {
    // Branch errors: step j adds bit j and completes the context of bit
    // j - kContextSide; a context whose newest bit a forced bit contradicts is
    // forbidden. The squared error sum (x - m)^2 less the sum of x^2, which
    // is the same for every context of a step and so changes no comparison:
    // sum m^2 - 2 x m.
    std::array<float, kContexts> power{};
    for (int p = 0; p < kPhases; ++p)
        for (int c = 0; c < kContexts; ++c) power[c] += model[p * kContexts + c] * model[p * kContexts + c];
    // The steps that add the known bits lead through one path only: the
    // trellis starts after them, in the state of their last bits, and
    // their branches are not needed (the real capture: 7 % of the detector's
    // work). The path's error so far is the same for every path after, so
    // it is left out.
    Branches(&levels[(kKnownBits - kContextSide) * kPhases], model.data(), power.data(), kSteps - kKnownBits,
             branch_[kKnownBits].data());
    for (int j = kPacketBits; j < kSteps; ++j)  // the blanking after the packet: bits 0
        for (int c = 1; c < kContexts; c += 2) branch_[j][c] = kForbidden;
    // Forward: forward_[j + 1][t] is the least error of a path whose last
    // bits after step j are t (bits before the packet are 0). State t comes
    // from t >> 1 by context t, or from (t >> 1) | kStates / 2 by context
    // t | kStates;
    // which one is kept for the hard decisions' trace back.
    forward_[kKnownBits].fill(kForbidden);
    forward_[kKnownBits][kKnownState] = 0;
    for (int j = kKnownBits; j < kSteps; ++j) {
        const auto& now = forward_[j];
        const auto& branch = branch_[j];
        auto& next = forward_[j + 1];
        survivors_[j] = ForwardStep(now.data(), branch.data(), next.data());
    }
    if (soft) {
        Soften(noiseVariance);
        return;
    }
    {
        // The best path's bits, traced back from its last state.
        int state = 0;
        for (int t = 1; t < kStates; ++t)
            if (forward_[kSteps][t] < forward_[kSteps][state]) state = t;
        for (int j = kSteps - 1; j >= kKnownBits; --j) {
            if (j < kPacketBits) bits_[j] = static_cast<uint8_t>(state & 1);
            state = (state >> 1) | (((survivors_[j] >> state) & 1) ? kStates / 2 : 0);
        }
        for (int j = 0; j < kKnownBits; ++j) bits_[j] = static_cast<uint8_t>(KnownBit(j));
    }
}

void SequenceDetector::Soften(double noiseVariance) {
    // Backward: backward_[j][s] is the least error from state s before step
    // j to the end; the packet may end in any state. With it, each bit: the
    // best path with it 0 against the best with it 1 (the same sums of a
    // branch and what follows serve both: the real capture's soft runs
    // 20 % cheaper than with a pass of their own).
    backward_[kSteps].fill(0.0f);
    for (int j = kSteps - 1; j >= kPacketBits; --j) BackwardStep(backward_[j + 1].data(), branch_[j].data(), backward_[j].data());
    const float toNats = static_cast<float>(0.5 / std::max(noiseVariance, 1e-6));
    for (int j = kPacketBits - 1; j >= kKnownBits; --j) {
        float best0, best1;
        BackwardThroughStep(forward_[j].data(), backward_[j + 1].data(), branch_[j].data(), backward_[j].data(), best0,
                            best1);
        bits_[j] = best1 < best0 ? 1 : 0;
        // Infinite for a forced bit; the difference of two infinities never
        // arises, as a bit always has one allowed value.
        llr_[j] = std::clamp((best0 - best1) * toNats, -kCertainNats, kCertainNats);
    }
    for (int j = 0; j < kKnownBits; ++j) {
        bits_[j] = static_cast<uint8_t>(KnownBit(j));
        llr_[j] = bits_[j] ? kCertainNats : -kCertainNats;
    }
}

}  // namespace tape
