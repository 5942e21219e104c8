// A small generator of our own (SplitMix64), so that a seed draws the same
// sequence with every compiler and standard library: the synthesiser's noise
// and test packets, and the tests' random steps.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace synth {

class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1].
    double Uniform() { return (static_cast<double>(Next() >> 11) + 1.0) / 9007199254740992.0; }
    // Standard normal, Box–Muller.
    double Gaussian() {
        const double radius = std::sqrt(-2.0 * std::log(Uniform()));
        return radius * std::cos(2.0 * std::numbers::pi * Uniform());
    }

private:
    uint64_t state_;
};

}  // namespace synth
