#include "tape/sequence_detector.h"

#include <algorithm>
#include <limits>

namespace tape {

namespace {

constexpr float kForbidden = std::numeric_limits<float>::infinity();
// The log-likelihood ratio given to a known bit, and the cap on any other:
// far beyond what a byte's decision weighs.
constexpr float kCertainNats = 1e4f;

// The bit step j adds: -1 when either may be, else the bit it must be.
int ForcedBit(int j) {
    if (j < kKnownBits) return KnownBit(j);
    if (j >= kPacketBits) return 0;
    return -1;
}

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
    for (int j = 0; j < kSteps; ++j) {
        const int k = j - kContextSide;
        auto& branch = branch_[j];
        if (k < 0) {
            branch.fill(0.0f);
        } else {
            const float* level = &levels[k * kPhases];
            // In a local array, which nothing else can alias, so that it stays in registers.
            std::array<float, kContexts> sum = power;
            for (int p = 0; p < kPhases; ++p) {
                const float* expected = &model[p * kContexts];
                const float twice = 2.0f * level[p];
                for (int c = 0; c < kContexts; ++c) sum[c] -= twice * expected[c];
            }
            branch = sum;
        }
        const int forced = ForcedBit(j);
        if (forced >= 0)
            for (int c = 1 - forced; c < kContexts; c += 2) branch[c] = kForbidden;
    }
    // Forward: forward_[j + 1][t] is the least error of a path whose last
    // bits after step j are t (bits before the packet are 0). State t comes
    // from t >> 1 by context t, or from (t >> 1) | kStates / 2 by context
    // t | kStates;
    // which one is kept for the hard decisions' trace back.
    forward_[0].fill(kForbidden);
    forward_[0][0] = 0;
    for (int j = 0; j < kSteps; ++j) {
        const auto& now = forward_[j];
        const auto& branch = branch_[j];
        auto& next = forward_[j + 1];
        // Laid out so that the compiler may do all sixteen states in vector registers.
        std::array<float, kStates> low, high;
        for (int t = 0; t < kStates; ++t) {
            low[t] = now[t >> 1] + branch[t];
            high[t] = now[(t >> 1) | kStates / 2] + branch[t | kStates];
        }
        for (int t = 0; t < kStates; ++t) next[t] = std::min(low[t], high[t]);
        uint64_t fromHigh = 0;
        for (int t = 0; t < kStates; ++t) fromHigh |= static_cast<uint64_t>(high[t] < low[t]) << t;
        survivors_[j] = fromHigh;
    }
    if (!soft) {
        // The best path's bits, traced back from its last state.
        int state = 0;
        for (int t = 1; t < kStates; ++t)
            if (forward_[kSteps][t] < forward_[kSteps][state]) state = t;
        for (int j = kSteps - 1; j >= 0; --j) {
            if (j < kPacketBits) bits_[j] = static_cast<uint8_t>(state & 1);
            state = (state >> 1) | (((survivors_[j] >> state) & 1) ? kStates / 2 : 0);
        }
        return;
    }
    // Backward: backward_[j][s] is the least error from state s before step
    // j to the end; the packet may end in any state.
    backward_[kSteps].fill(0.0f);
    for (int j = kSteps - 1; j >= 0; --j) {
        const auto& after = backward_[j + 1];
        const auto& branch = branch_[j];
        auto& now = backward_[j];
        for (int s = 0; s < kStates; ++s) {
            const int c = s << 1;
            now[s] = std::min(branch[c] + after[c & (kStates - 1)], branch[c | 1] + after[(c | 1) & (kStates - 1)]);
        }
    }
    // Each bit: the best path with it 0 against the best with it 1.
    const float toNats = static_cast<float>(0.5 / std::max(noiseVariance, 1e-6));
    for (int j = 0; j < kPacketBits; ++j) {
        const auto& before = forward_[j];
        const auto& branch = branch_[j];
        const auto& after = backward_[j + 1];
        float best0 = kForbidden, best1 = kForbidden;
        for (int s = 0; s < kStates; ++s) {
            const int c = s << 1;
            best0 = std::min(best0, before[s] + branch[c] + after[c & (kStates - 1)]);
            best1 = std::min(best1, before[s] + branch[c | 1] + after[(c | 1) & (kStates - 1)]);
        }
        bits_[j] = best1 < best0 ? 1 : 0;
        // Infinite for a forced bit; the difference of two infinities never
        // arises, as a bit always has one allowed value.
        llr_[j] = std::clamp((best0 - best1) * toNats, -kCertainNats, kCertainNats);
    }
}

}  // namespace tape
