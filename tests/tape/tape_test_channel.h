// A small tape-like channel for the tape decoder's ground truth: bits
// through a Gaussian low-pass a little wider than VHS luminance, an echo
// that pulls the level under black after a one (clipped at 0, as tapes
// clip), a mild compression of the whites, level drift from line to line,
// a timebase that wanders along the line, and white noise. Drawn at any
// geometry, with the true start of every packet known.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tape_test {

struct ChannelSeverity {
    const char* name;
    double noiseSigma;     // levels rms, per sample
    double wanderSamples;  // peak timebase offset along the line, samples
};

// The three channels of the goals.
constexpr std::array<ChannelSeverity, 4> kSeverities = {{
    {"mild", 2.0, 0.0},
    {"heavy", 6.0, 0.5},
    {"severe", 12.0, 1.5},
    {"still", 12.0, 0.0},
}};

struct TestLine {
    std::vector<uint8_t> samples;
    double start = 0;  // samples: where the run-in's first bit begins
};

class TapeTestChannel {
public:
    TapeTestChannel(double samplingRate, uint32_t samplesPerLine, ChannelSeverity severity, uint32_t seed);

    // A line carrying the packet (42 bytes after the framing code).
    TestLine Packet(const std::array<uint8_t, 42>& packet);
    // Lines carrying no teletext.
    TestLine Blank();
    TestLine Noise();
    TestLine Video();

    // A random packet a service could send: a header or a text row with
    // random display bytes, now and then a packet 26, 27 or 8/30.
    std::array<uint8_t, 42> RandomPacket();

private:
    double samplesPerBit_;
    uint32_t samplesPerLine_;
    ChannelSeverity severity_;
    std::mt19937 random_;
};

}  // namespace tape_test
