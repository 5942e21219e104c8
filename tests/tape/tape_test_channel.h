// The tape decoder's ground truth: lines drawn by the synthesiser's tape
// channel at the named severities (with their true starts), lines of
// band-limited noise, and random packets a service could send.
#pragma once

#include "synth/tape_channel.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tape_test {

struct ChannelSeverity {
    const char* name;
    synth::TapeSeverity severity;
    double wanderSamples;  // the preset's peak timebase wander, samples
};

// The three channels of the goals.
constexpr std::array<ChannelSeverity, 3> kSeverities = {{
    {"mild", synth::TapeSeverity::Mild, 0.15},
    {"heavy", synth::TapeSeverity::Heavy, 0.5},
    {"severe", synth::TapeSeverity::Severe, 1.5},
}};

struct TestLine {
    std::vector<uint8_t> samples;
    double start = 0;  // samples: where the run-in's first bit begins on the line (wander included)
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
    // random display bytes, now and then a packet 26.
    std::array<uint8_t, 42> RandomPacket();

private:
    synth::TapeLineDrawer drawer_;
    double start_;  // the run-in's nominal start
    uint64_t seed_;
    std::mt19937 random_;
};

}  // namespace tape_test
