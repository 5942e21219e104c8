// Random choices for tests that walk many steps: the synthesiser's seeded
// generator, so a seed draws the same steps everywhere.
#pragma once

#include "synth/random.h"

#include <cstddef>
#include <cstdint>

class Random : public synth::SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }
    bool Percent(uint32_t percent) { return Below(100) < percent; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
};
