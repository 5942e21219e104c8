#include "tape/channel_shape.h"

#include <cmath>

namespace tape {

double BandLimitedLevel(const int* bits, int count, double t, double widthBits) {
    const double scale = 1.0 / (widthBits * std::sqrt(2.0));
    double level = 0;
    for (int i = 0; i < count; ++i) {
        if (!bits[i]) continue;
        // The share of the Gaussian around t that falls within bit i.
        level += 0.5 * (std::erf((t - i) * scale) - std::erf((t - i - 1) * scale));
    }
    return level;
}

}  // namespace tape
