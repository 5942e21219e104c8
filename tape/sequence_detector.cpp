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

void SequenceDetector::Run(const BitLevels& levels, const ContextLevels& model, double noiseVariance) {
    // Branch errors: step j completes the context of bit j - 2.
    for (int j = 0; j < kSteps; ++j) {
        const int k = j - 2;
        auto& branch = branch_[j];
        if (k < 0) {
            branch.fill(0.0f);
            continue;
        }
        for (int c = 0; c < kContexts; ++c) {
            float e = 0;
            for (int p = 0; p < kPhases; ++p) {
                const float d = levels[k * kPhases + p] - model[p * kContexts + c];
                e += d * d;
            }
            branch[c] = e;
        }
    }
    // Forward: forward_[j + 1][s] is the least error of a path whose last
    // four bits after step j are s (bits before the packet are 0).
    forward_[0].fill(kForbidden);
    forward_[0][0] = 0;
    for (int j = 0; j < kSteps; ++j) {
        const int forced = ForcedBit(j);
        auto& next = forward_[j + 1];
        next.fill(kForbidden);
        const auto& now = forward_[j];
        for (int s = 0; s < kStates; ++s) {
            if (now[s] == kForbidden) continue;
            for (int b = 0; b < 2; ++b) {
                if (forced >= 0 && b != forced) continue;
                const int c = s << 1 | b;
                const int t = c & (kStates - 1);
                next[t] = std::min(next[t], now[s] + branch_[j][c]);
            }
        }
    }
    // Backward: backward_[j][s] is the least error from state s before step j to the end.
    backward_[kSteps].fill(0.0f);  // the packet may end in any state
    for (int j = kSteps - 1; j >= 0; --j) {
        const int forced = ForcedBit(j);
        auto& now = backward_[j];
        const auto& after = backward_[j + 1];
        for (int s = 0; s < kStates; ++s) {
            float best = kForbidden;
            for (int b = 0; b < 2; ++b) {
                if (forced >= 0 && b != forced) continue;
                const int c = s << 1 | b;
                best = std::min(best, branch_[j][c] + after[c & (kStates - 1)]);
            }
            now[s] = best;
        }
    }
    // Each bit: the best path with it 0 against the best with it 1.
    const float toNats = static_cast<float>(0.5 / std::max(noiseVariance, 1e-6));
    for (int j = 0; j < kPacketBits; ++j) {
        float best[2] = {kForbidden, kForbidden};
        for (int s = 0; s < kStates; ++s) {
            if (forward_[j][s] == kForbidden) continue;
            for (int b = 0; b < 2; ++b) {
                const int c = s << 1 | b;
                best[b] = std::min(best[b], forward_[j][s] + branch_[j][c] + backward_[j + 1][c & (kStates - 1)]);
            }
        }
        bits_[j] = best[1] < best[0] ? 1 : 0;
        const float llr = (best[0] - best[1]) * toNats;  // infinite for a forced bit
        llr_[j] = std::clamp(llr, -kCertainNats, kCertainNats);
    }
}

}  // namespace tape
