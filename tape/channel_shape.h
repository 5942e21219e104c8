// The shape a band-limited channel gives the bits before anything is learnt
// of it: non-return-to-zero bits through a Gaussian low-pass. Both the
// packet finder's template and the channel model's first expectation come
// from it.
#pragma once

namespace tape {

// Width (standard deviation, in bit periods) of the Gaussian impulse
// response. A VHS luminance channel passes about 3 MHz, which alone would
// be 0.31 bit; the recordings smear each bit over about three bit periods,
// so the shape is taken wider. Only the first lines and the finder's
// template see it unchanged: 0.35, 0.45 and 0.6 read the real capture alike
// (120 packets, 88.3 % of bytes as the peer's) and the severe ground truth
// within the run's spread (98.2, 97.6 and 97.7 % exact, the test channel of
// the time).
constexpr double kPriorPulseWidthBits = 0.45;

// Level, 0 (all bits 0) to 1 (all bits 1), that the bits bits[0..count)
// (bit i spanning [i, i+1) bit periods; bits outside are 0) show at time t
// bit periods through the Gaussian of width widthBits.
double BandLimitedLevel(const int* bits, int count, double t, double widthBits);

}  // namespace tape
