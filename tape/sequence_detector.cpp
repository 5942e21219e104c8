#include "tape/sequence_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tape {

namespace {

// Where the processor can be asked at run time, the passes are built twice,
// for AVX2 (whose three-operand forms spare the copies of SSE2's two) and
// for any, and the loader takes the one the processor runs.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define TAPE_PASS __attribute__((target_clones("avx2", "default")))
#define TAPE_AVX2 1
#else
#define TAPE_PASS
#endif
#if defined(__GNUC__)
#define TAPE_STEP inline __attribute__((always_inline))
#else
#define TAPE_STEP inline
#endif

// The metrics saturate here; a context a forced bit contradicts costs it.
constexpr int kSaturated = std::numeric_limits<int16_t>::max();
constexpr int16_t kForbidden = kSaturated;
// The log-likelihood ratio given to a known bit, and the cap on any other:
// far beyond what a byte's decision weighs.
constexpr float kCertainNats = 1e4f;
// Levels and the model's levels are read in sixteenths of a level (the
// squared errors so in 256ths), and held within 512 levels, so that twice a
// model level is 16 bits and three phases' squared differences stay within
// 32. Severe ground truth: in quarters 94.64 % exact, in sixteenths 94.91 %,
// in floats 94.82 %; the decisions differ at all only where paths all but tie.
constexpr int kQuarters = 16;
constexpr int kQuarterLimit = 8191;
// The unit of the metrics: at most this fraction of the noise variance.
constexpr int kUnitsPerVariance = 16;

// Where a context's branch is kept among a step's: those whose newest bit is
// 0 first, so that a backward step reads them without shuffling.
constexpr int Slot(int c) { return (c & 1) * (kContexts / 2) + (c >> 1); }

// The state after the known bits: their last four, the newest lowest.
constexpr int KnownState() {
    int state = 0;
    for (int j = kKnownBits - 4; j < kKnownBits; ++j) state = state << 1 | KnownBit(j);
    return state;
}
constexpr int kKnownState = KnownState();

inline int16_t Quarters(float level) {
    float q = level * kQuarters;
    if (!(q >= -kQuarterLimit)) q = -kQuarterLimit;  // not a number too, as the vector form reads it
    if (q > kQuarterLimit) q = kQuarterLimit;
    return static_cast<int16_t>(std::nearbyint(q));
}

// n levels in quarters. With SSE2 eight at a time, rounded to nearest even
// as the plain loop rounds them.
#if defined(__SSE2__)
void ToQuarters(const float* levels, size_t n, int16_t* quarters) {
    const __m128 scale = _mm_set1_ps(kQuarters), high = _mm_set1_ps(kQuarterLimit), low = _mm_set1_ps(-kQuarterLimit);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(levels + i), scale), low), high);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(levels + i + 4), scale), low), high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(quarters + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
    for (; i < n; ++i) quarters[i] = Quarters(levels[i]);
}
#else
void ToQuarters(const float* levels, size_t n, int16_t* quarters) {
    for (size_t i = 0; i < n; ++i) quarters[i] = Quarters(levels[i]);
}
#endif

[[maybe_unused]] inline int SaturatedSum(int a, int b) { return std::min(a + b, kSaturated); }

// One step of the trellis, forward: next[t] = min(now[t >> 1] + branch[t],
// now[(t >> 1) | 8] + branch[t | 16]), less the least of now; returns bit t
// set where the second (the oldest bit 1) is the survivor.
// Backward: now[s] = min(branch[2s] + after[2s & 15], branch[2s + 1] + after[(2s + 1) & 15]), less the least
// of after (off the chain of steps, as forward).
// Backward and through: that, and the best path through the step whose bit
// is 0, and whose bit is 1: the least before[s] + (branch[2s(+1)] + after[(2s(+1)) & 15]).
// Every sum saturates. With SSE2 (every x86-64) the sixteen states are two
// vector registers; the plain loops give the same integers.
constexpr int kStateCount = 16;
static_assert(SequenceDetector::kStates == kStateCount && kContexts == 2 * kStateCount,
              "the steps are written for contexts of two bits either side");

#if defined(__SSE2__)

// The least of eight, in every element.
inline __m128i Least(__m128i v) {
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_min_epi16(v, _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
}

// The states in a and b (0..7, 8..15), stepped in place; less the least of
// them before the step rather than after, which leaves the same differences
// and takes the least off the chain of steps (the real capture: the decoder
// 1770 -> 1889 fields/s, the instructions the same).
TAPE_STEP uint64_t ForwardStep(__m128i& a, __m128i& b, const int16_t* branch) {
    const __m128i before = Least(_mm_min_epi16(a, b));
    // now[t >> 1] for t = 0..15, and now[(t >> 1) | 8].
    const __m128i low[2] = {_mm_unpacklo_epi16(a, a), _mm_unpackhi_epi16(a, a)};
    const __m128i high[2] = {_mm_unpacklo_epi16(b, b), _mm_unpackhi_epi16(b, b)};
    // The branches of contexts t and t | 16, from their slots.
    const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(branch));
    const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(branch + 8));
    const __m128i o0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(branch + 16));
    const __m128i o1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(branch + 24));
    const __m128i lowBranch[2] = {_mm_unpacklo_epi16(e0, o0), _mm_unpackhi_epi16(e0, o0)};
    const __m128i highBranch[2] = {_mm_unpacklo_epi16(e1, o1), _mm_unpackhi_epi16(e1, o1)};
    __m128i best[2], chosen[2];
    for (int i = 0; i < 2; ++i) {
        const __m128i l = _mm_adds_epi16(low[i], lowBranch[i]);
        const __m128i h = _mm_adds_epi16(high[i], highBranch[i]);
        best[i] = _mm_min_epi16(h, l);  // h where h < l, else l
        chosen[i] = _mm_cmpgt_epi16(l, h);
    }
    a = _mm_sub_epi16(best[0], before);
    b = _mm_sub_epi16(best[1], before);
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(chosen[0], chosen[1]))));
}

// Even and odd elements of the sixteen at p.
inline __m128i Evens(const int16_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
inline __m128i Odds(const int16_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

inline __m128i Branch(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

TAPE_STEP void BackwardStep(const int16_t* after, const int16_t* branch, int16_t* now) {
    const __m128i afterEven = Evens(after), afterOdd = Odds(after);
    __m128i best[2];
    for (int i = 0; i < 2; ++i)
        best[i] = _mm_min_epi16(_mm_adds_epi16(Branch(branch + 16 + 8 * i), afterOdd),
                                _mm_adds_epi16(Branch(branch + 8 * i), afterEven));
    const __m128i least = Least(_mm_min_epi16(afterEven, afterOdd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(now), _mm_sub_epi16(best[0], least));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(now + 8), _mm_sub_epi16(best[1], least));
}

// Both at once: the step backward, and the best paths through it from
// before[s], the sums of the branch and what follows shared.
TAPE_STEP void BackwardThroughStep(const int16_t* before, const int16_t* after, const int16_t* branch, int16_t* now, int& best0,
                         int& best1) {
    const __m128i afterEven = Evens(after), afterOdd = Odds(after);
    __m128i best[2], through0 = _mm_set1_epi16(kSaturated), through1 = through0;
    for (int i = 0; i < 2; ++i) {
        const __m128i zero = _mm_adds_epi16(Branch(branch + 8 * i), afterEven);
        const __m128i one = _mm_adds_epi16(Branch(branch + 16 + 8 * i), afterOdd);
        best[i] = _mm_min_epi16(one, zero);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + 8 * i));
        through0 = _mm_min_epi16(through0, _mm_adds_epi16(b, zero));
        through1 = _mm_min_epi16(through1, _mm_adds_epi16(b, one));
    }
    const __m128i least = Least(_mm_min_epi16(afterEven, afterOdd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(now), _mm_sub_epi16(best[0], least));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(now + 8), _mm_sub_epi16(best[1], least));
    best0 = static_cast<int16_t>(_mm_cvtsi128_si32(Least(through0)));
    best1 = static_cast<int16_t>(_mm_cvtsi128_si32(Least(through1)));
}

#else

TAPE_STEP uint64_t ForwardStep(const int16_t* now, const int16_t* branch, int16_t* next) {
    uint64_t fromHigh = 0;
    int least = kSaturated;
    for (int t = 0; t < kStateCount; ++t) least = std::min<int>(least, now[t]);
    for (int t = 0; t < kStateCount; ++t) {
        const int low = SaturatedSum(now[t >> 1], branch[Slot(t)]);
        const int high = SaturatedSum(now[(t >> 1) | kStateCount / 2], branch[Slot(t | kStateCount)]);
        next[t] = static_cast<int16_t>(std::min(low, high) - least);
        fromHigh |= static_cast<uint64_t>(high < low) << t;
    }
    return fromHigh;
}

TAPE_STEP void BackwardStep(const int16_t* after, const int16_t* branch, int16_t* now) {
    int least = kSaturated;
    for (int s = 0; s < kStateCount; ++s) least = std::min<int>(least, after[s]);
    for (int s = 0; s < kStateCount; ++s) {
        const int c = s << 1;
        now[s] = static_cast<int16_t>(std::min(SaturatedSum(branch[Slot(c)], after[c & (kStateCount - 1)]),
                                               SaturatedSum(branch[Slot(c | 1)], after[(c | 1) & (kStateCount - 1)])) -
                                      least);
    }
}

TAPE_STEP void BackwardThroughStep(const int16_t* before, const int16_t* after, const int16_t* branch, int16_t* now, int& best0,
                         int& best1) {
    best0 = best1 = kSaturated;
    int least = kSaturated;
    for (int s = 0; s < kStateCount; ++s) least = std::min<int>(least, after[s]);
    for (int s = 0; s < kStateCount; ++s) {
        const int c = s << 1;
        const int zero = SaturatedSum(branch[Slot(c)], after[c & (kStateCount - 1)]);
        const int one = SaturatedSum(branch[Slot(c | 1)], after[(c | 1) & (kStateCount - 1)]);
        now[s] = static_cast<int16_t>(std::min(zero, one) - least);
        best0 = std::min(best0, SaturatedSum(before[s], zero));
        best1 = std::min(best1, SaturatedSum(before[s], one));
    }
}

#endif

// The model in sixteenths, as the branches read it, by slot k: twice its
// first two phases' levels side by side at pairs[2k], twice its third and a
// 0 at thirds[2k]; and its levels' squares, summed over the phases.
struct QuarterModel {
    std::array<int16_t, 2 * kContexts> pairs{}, thirds{};
    std::array<int32_t, kContexts> power{};
};
static_assert(kPhases == 3, "the branches are written for three phases");

// Branch errors of `steps` successive bits, each level in quarters:
// branch[j * kContexts + Slot(c)] = (sum over phases of (level - model)^2) >> shift,
// saturated. With SSE2 a context's three products are two multiply-adds.
#if defined(TAPE_AVX2)
// With AVX2 eight contexts at a time (the real capture: the branches' 57
// instructions a step down to 36).
__attribute__((target("avx2"))) void BranchesAvx2(const int16_t* levels, const QuarterModel& model, int shift,
                                                  int steps, int16_t* branch) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int j = 0; j < steps; ++j) {
        const int16_t* x = levels + j * kPhases;
        const __m256i first = _mm256_set1_epi32(static_cast<int>(static_cast<uint16_t>(x[0]) |
                                                                 static_cast<uint32_t>(static_cast<uint16_t>(x[1])) << 16));
        const __m256i third = _mm256_set1_epi32(static_cast<uint16_t>(x[2]));
        const __m256i square = _mm256_set1_epi32(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        __m256i sums[kContexts / 8];
        for (int g = 0; g < kContexts / 8; ++g) {
            const __m256i twiceDot = _mm256_add_epi32(
                _mm256_madd_epi16(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&model.pairs[16 * g]))),
                _mm256_madd_epi16(third, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&model.thirds[16 * g]))));
            const __m256i sum = _mm256_sub_epi32(
                _mm256_add_epi32(square, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&model.power[8 * g]))),
                twiceDot);
            sums[g] = _mm256_sra_epi32(sum, count);
        }
        // Packing works within each half: slots 0-3 8-11 4-7 12-15, put back in order.
        for (int g = 0; g < kContexts / 16; ++g)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(branch + j * kContexts + 16 * g),
                                _mm256_permute4x64_epi64(_mm256_packs_epi32(sums[2 * g], sums[2 * g + 1]),
                                                         _MM_SHUFFLE(3, 1, 2, 0)));
    }
}
#endif

#if defined(__SSE2__)
void Branches(const int16_t* levels, const QuarterModel& model, int shift, int steps, int16_t* branch) {
#if defined(TAPE_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        BranchesAvx2(levels, model, shift, steps, branch);
        return;
    }
#endif
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int j = 0; j < steps; ++j) {
        const int16_t* x = levels + j * kPhases;
        const __m128i first = _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(x[0]) |
                                                              static_cast<uint32_t>(static_cast<uint16_t>(x[1])) << 16));
        const __m128i third = _mm_set1_epi32(static_cast<uint16_t>(x[2]));
        const __m128i square = _mm_set1_epi32(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        __m128i sums[kContexts / 4];
        for (int g = 0; g < kContexts / 4; ++g) {
            const __m128i twiceDot = _mm_add_epi32(
                _mm_madd_epi16(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.pairs[8 * g]))),
                _mm_madd_epi16(third, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.thirds[8 * g]))));
            const __m128i sum = _mm_sub_epi32(
                _mm_add_epi32(square, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.power[4 * g]))),
                twiceDot);
            sums[g] = _mm_sra_epi32(sum, count);
        }
        for (int g = 0; g < kContexts / 8; ++g)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(branch + j * kContexts + 8 * g),
                             _mm_packs_epi32(sums[2 * g], sums[2 * g + 1]));
    }
}
#else
void Branches(const int16_t* levels, const QuarterModel& model, int shift, int steps, int16_t* branch) {
    for (int j = 0; j < steps; ++j) {
        const int16_t* x = levels + j * kPhases;
        const int square = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        for (int c = 0; c < kContexts; ++c) {
            const int twiceDot = x[0] * model.pairs[2 * c] + x[1] * model.pairs[2 * c + 1] + x[2] * model.thirds[2 * c];
            branch[j * kContexts + c] = static_cast<int16_t>(std::min((square + model.power[c] - twiceDot) >> shift, kSaturated));
        }
    }
}
#endif

// The forward pass over steps [from, to): forward[j + 1] from forward[j],
// and each step's survivors.
TAPE_PASS void ForwardPass(std::array<int16_t, kStateCount>* forward, const std::array<int16_t, kContexts>* branch,
                           uint64_t* survivors, int from, int to) {
#if defined(__SSE2__)
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(forward[from].data()));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(forward[from].data() + 8));
    for (int j = from; j < to; ++j) {
        survivors[j] = ForwardStep(a, b, branch[j].data());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(forward[j + 1].data()), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(forward[j + 1].data() + 8), b);
    }
#else
    for (int j = from; j < to; ++j) survivors[j] = ForwardStep(forward[j].data(), branch[j].data(), forward[j + 1].data());
#endif
}

// The backward pass over steps [from, to), and through the steps [from,
// through) the best paths with each bit 0 and 1.
TAPE_PASS void BackwardPass(const std::array<int16_t, kStateCount>* forward, std::array<int16_t, kStateCount>* backward,
                            const std::array<int16_t, kContexts>* branch, int from, int through, int to, int* best0,
                            int* best1) {
    for (int j = to - 1; j >= through; --j) BackwardStep(backward[j + 1].data(), branch[j].data(), backward[j].data());
    for (int j = through - 1; j >= from; --j)
        BackwardThroughStep(forward[j].data(), backward[j + 1].data(), branch[j].data(), backward[j].data(), best0[j],
                            best1[j]);
}

}  // namespace

void SequenceDetector::Run(const BitLevels& levels, const ContextLevels& model, double noiseVariance, bool soft) {
    // Branch errors: step j adds bit j and completes the context of bit
    // j - kContextSide; a context whose newest bit a forced bit contradicts is
    // forbidden. The squared errors in sixteenths of a level squared,
    // shifted down to a unit of at most a sixteenth of the noise variance
    // (and more than a thirty-second), so that 16 bits hold a step's
    // spread of a thousand nats and more.
    QuarterModel quarters;
    std::array<int16_t, kPhases * kContexts> modelQuarters;
    ToQuarters(model.data(), modelQuarters.size(), modelQuarters.data());
    for (int c = 0; c < kContexts; ++c) {
        int power = 0;
        for (int p = 0; p < kPhases; ++p) {
            const int16_t m = modelQuarters[p * kContexts + c];
            (p < 2 ? quarters.pairs[2 * Slot(c) + p] : quarters.thirds[2 * Slot(c)]) = static_cast<int16_t>(2 * m);
            power += m * m;
        }
        quarters.power[Slot(c)] = power;
    }
    int shift = 0;
    const double units = noiseVariance * (kQuarters * kQuarters) / kUnitsPerVariance;
    while (shift < 24 && static_cast<double>(2 << shift) <= units) ++shift;
    unit_ = static_cast<float>(static_cast<double>(1 << shift) / (kQuarters * kQuarters));
    // The steps that add the known bits lead through one path only: the
    // trellis starts after them, in the state of their last bits, and
    // their branches are not needed (the real capture: 7 % of the detector's
    // work). The path's error so far is the same for every path after, so
    // it is left out.
    constexpr int kFirst = kKnownBits - kContextSide;
    std::array<int16_t, (kPacketBits - kFirst) * kPhases> levelQuarters;
    ToQuarters(&levels[kFirst * kPhases], levelQuarters.size(), levelQuarters.data());
    Branches(levelQuarters.data(), quarters, shift, kSteps - kKnownBits, branch_[kKnownBits].data());
    for (int j = kPacketBits; j < kSteps; ++j)  // the blanking after the packet: bits 0
        for (int c = 1; c < kContexts; c += 2) branch_[j][Slot(c)] = kForbidden;
    // Forward: forward_[j + 1][t] is the least error of a path whose last
    // bits after step j are t (bits before the packet are 0), less the least
    // of them. State t comes from t >> 1 by context t, or from
    // (t >> 1) | kStates / 2 by context t | kStates;
    // which one is kept for the hard decisions' trace back.
    forward_[kKnownBits].fill(kForbidden);
    forward_[kKnownBits][kKnownState] = 0;
    ForwardPass(forward_.data(), branch_.data(), survivors_.data(), kKnownBits, kSteps);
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
    // j to the end, less the least of them; the packet may end in any state.
    // With it, each bit: the best path with it 0 against the best with it 1
    // (the same sums of a branch and what follows serve both: the real
    // capture's soft runs 20 % cheaper than with a pass of their own).
    backward_[kSteps].fill(0);
    std::array<int, kPacketBits> best0, best1;
    BackwardPass(forward_.data(), backward_.data(), branch_.data(), kKnownBits, kPacketBits, kSteps, best0.data(),
                 best1.data());
    const float toNats = static_cast<float>(0.5 / std::max(noiseVariance, 1e-6)) * unit_;
    for (int j = kKnownBits; j < kPacketBits; ++j) {
        bits_[j] = best1[j] < best0[j] ? 1 : 0;
        llr_[j] = std::clamp(static_cast<float>(best0[j] - best1[j]) * toNats, -kCertainNats, kCertainNats);
    }
    for (int j = 0; j < kKnownBits; ++j) {
        bits_[j] = static_cast<uint8_t>(KnownBit(j));
        llr_[j] = bits_[j] ? kCertainNats : -kCertainNats;
    }
}

}  // namespace tape
