// The tape channel's ground truth: without its impairments it draws the NRZ
// levels, its bandwidth is a −3 dB frequency, its noise and wander are what
// was asked, clipping holds, and a seed draws the same line every time.
#include "synth/tape_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kCardRate = kRate35MHz;  // 35.46895 MHz, 2048 samples: bt8x8 and cx88
constexpr double kTbcRate = 17734475.0;         // 4fsc PAL, 1135 samples

// Every impairment off: what is left is NRZ between black and white.
synth::TapeChannel Clean() {
    synth::TapeChannel channel;
    channel.bandwidthMHz = 0.0;
    channel.peaking = 0.0;
    channel.fallSlowdown = 0.0;
    channel.nonLinearity = 0.0;
    channel.noiseLevels = 0.0;
    channel.startJitterSamples = 0.0;
    channel.gainDrift = 0.0;
    channel.offsetDriftLevels = 0.0;
    return channel;
}

std::vector<uint8_t> TestBits() { return synth::TeletextLineBits(synth::MakeTestPacket(7)); }

// The NRZ level at position t of bits starting at start (black outside them).
double Nrz(const synth::TapeChannel& c, std::span<const uint8_t> bits, double start, double rate, double t) {
    const double b = std::floor((t - start) / synth::SamplesPerBit(rate));
    const bool white = b >= 0 && b < static_cast<double>(bits.size()) && bits[static_cast<size_t>(b)];
    return white ? c.whiteLevel : c.blackLevel;
}

uint16_t Sample16(std::span<const uint8_t> line, size_t k) { return uint16_t(line[2 * k] | line[2 * k + 1] << 8); }

TEST(TapeChannel, WithoutImpairmentsItDrawsTheNrzLevelsAt8And16Bits) {
    struct Case {
        const char* name;
        double bandwidthMHz;
        double rate;
        size_t samples;
        int bits;
        double tolerance;  // levels
        double guard;      // samples: those nearer an edge are not compared
    };
    const Case cases[] = {
        {"ideal edges, 8 bits", 0.0, kCardRate, 2048, 8, 0.0, 0.0},
        {"ideal edges, 16 bits", 0.0, kTbcRate, 1135, 16, 0.0, 0.0},
        // A low-pass far above the bit rate, settled 0.05 sample after an edge.
        {"huge bandwidth, 8 bits", 2000.0, kCardRate, 2048, 8, 0.5, 0.05},
    };
    const std::vector<uint8_t> bits = TestBits();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        synth::TapeChannel channel = Clean();
        channel.bandwidthMHz = c.bandwidthMHz;
        const synth::TapeLineDrawer drawer(channel, {.samplingRate = c.rate, .samplesPerLine = c.samples, .sampleBits = c.bits});
        const double start = 100.3;
        const double period = synth::SamplesPerBit(c.rate);
        std::vector<uint8_t> line(drawer.Format().LineBytes());
        const synth::TapeLine truth = drawer.DrawBits(line, start, bits, 1);
        EXPECT_EQ(truth.startSample, start);
        size_t whites = 0;
        for (size_t k = 0; k < c.samples; ++k) {
            const double level = Nrz(channel, bits, start, c.rate, static_cast<double>(k));
            const double phase = std::fmod(static_cast<double>(k) - start + 10 * period, period);
            if (std::min(phase, period - phase) < c.guard) continue;
            whites += level == channel.whiteLevel;
            if (c.bits == 16) {
                const double expected = synth::kTapeBlack16 + synth::kTapeScale16 * (level - channel.blackLevel);
                ASSERT_NEAR(Sample16(line, k), expected, c.tolerance * synth::kTapeScale16) << "sample " << k;
            } else {
                ASSERT_NEAR(line[k], level, c.tolerance) << "sample " << k;
            }
        }
        EXPECT_GT(whites, 100u);
    }
}

// A run-in of 1010... at the bit rate is a square wave at 3.47 MHz: its
// fundamental comes out scaled by the low-pass's gain there, and the gain of
// an order-n Butterworth at f is 1 / √(1 + (f / bandwidth)^2n).
TEST(TapeChannel, BandwidthIsTheLowPassMinus3DecibelFrequency) {
    for (int poles : {3, 4}) {
        SCOPED_TRACE(testing::Message() << poles << " poles");
        synth::TapeChannel channel = Clean();
        channel.bandwidthMHz = 3.0;
        channel.poles = poles;
        const synth::TapeLineDrawer drawer(channel, {.samplingRate = kCardRate, .samplesPerLine = 2048});
        std::vector<uint8_t> bits;
        for (int b = 0; b < 300; ++b) bits.push_back(b % 2 == 0);
        const std::vector<double> levels = drawer.BitLevels(100.0, bits, 1);
        // Far from both ends of the run, the ripple is the fundamental (the
        // third harmonic, at 10.4 MHz, comes out below 1 % of it).
        const auto [low, high] = std::minmax_element(levels.begin() + 600, levels.begin() + 1400);
        const double f = synth::kTeletextBitRate / 2 / 3e6;
        const double gain = 1.0 / std::sqrt(1.0 + std::pow(f, 2 * poles));
        const double fundamental = 4 / std::numbers::pi * (channel.whiteLevel - channel.blackLevel) / 2;
        EXPECT_NEAR((*high - *low) / 2, fundamental * gain, 0.03 * fundamental * gain);
        EXPECT_NEAR(*high + *low, channel.whiteLevel + channel.blackLevel, 1.0);  // centred on the mid level
    }
}

TEST(TapeChannel, EachSeverityHasTheNoiseItNames) {
    struct Case {
        synth::TapeSeverity severity;
        double noise;   // σ, levels
        double wander;  // samples
    };
    const Case cases[] = {
        {synth::TapeSeverity::Mild, 2.0, 0.15},
        {synth::TapeSeverity::Heavy, 6.0, 0.5},
        {synth::TapeSeverity::Severe, 12.0, 1.5},
    };
    for (const Case& c : cases) {
        const synth::TapeChannel channel = synth::TapePreset(c.severity);
        SCOPED_TRACE(synth::TapeSeverityName(c.severity));
        EXPECT_EQ(synth::ParseTapeSeverity(synth::TapeSeverityName(c.severity)), c.severity);
        EXPECT_EQ(channel.wanderSamples, c.wander);
        const synth::TapeLineDrawer drawer(channel, {.samplingRate = kCardRate, .samplesPerLine = 2048});
        // Blank lines: each line's offset moves its mean, not its spread.
        double squares = 0;
        size_t count = 0;
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            std::vector<uint8_t> line(2048);
            const synth::TapeLine truth = drawer.DrawBlankLine(line, seed);
            const double mean = channel.blackLevel + truth.offsetLevels;
            for (uint8_t s : line) squares += (s - mean) * (s - mean);
            count += line.size();
        }
        // Rounding to whole levels adds 1/12 of a level squared.
        EXPECT_NEAR(std::sqrt(squares / count - 1.0 / 12), c.noise, 0.03 * c.noise);
    }
    EXPECT_EQ(synth::ParseTapeSeverity("worst"), std::nullopt);
}

TEST(TapeChannel, WanderStaysWithinItsAmplitudeAndMovesTheSamplesByItsTimingOffset) {
    synth::TapeChannel channel = Clean();
    channel.wanderSamples = 1.5;
    channel.startJitterSamples = 10.0;
    const synth::TapeLineDrawer drawer(channel, {.samplingRate = kCardRate, .samplesPerLine = 2048});
    const std::vector<uint8_t> bits = TestBits();
    double largest = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        std::vector<uint8_t> line(2048);
        const synth::TapeLine truth = drawer.DrawBits(line, 100.0, bits, seed);
        EXPECT_LE(std::abs(truth.startSample - 100.0), 10.0);
        for (size_t k = 0; k < line.size(); ++k) {
            const double offset = truth.TimingOffset(static_cast<double>(k));
            ASSERT_LE(std::abs(offset), 1.5);
            largest = std::max(largest, std::abs(offset));
            const double moved = static_cast<double>(k) - offset;
            ASSERT_EQ(line[k], Nrz(channel, bits, truth.startSample, kCardRate, moved)) << "seed " << seed << " sample " << k;
        }
    }
    EXPECT_GT(largest, 1.0);
}

TEST(TapeChannel, NothingComesOutBelowTheBlackClipOrOutsideTheSampleRange) {
    struct Case {
        int bits;
        double clip;  // levels
        double white;
        uint32_t lowest;   // the sample of the clip level
        uint32_t highest;  // the largest sample
    };
    const Case cases[] = {
        {8, 0.0, 400.0, 0, 255},
        {8, 30.0, 400.0, 30, 255},
        {16, 30.0, 400.0, uint32_t(synth::kTapeBlack16 + synth::kTapeScale16 * (30 - 55)), 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, clip " << c.clip);
        synth::TapeChannel channel = synth::TapePreset(synth::TapeSeverity::Severe);
        channel.blackLevel = 55;
        channel.whiteLevel = c.white;  // overshoots and undershoots far beyond both ends
        channel.clipLevel = c.clip;
        const synth::TapeLineDrawer drawer(channel, {.samplingRate = kCardRate, .samplesPerLine = 2048, .sampleBits = c.bits});
        std::vector<uint8_t> line(drawer.Format().LineBytes());
        drawer.DrawTeletextLine(line, 100.0, synth::MakeTestPacket(3), 5);
        uint32_t low = 65535, high = 0;
        for (size_t k = 0; k < 2048; ++k) {
            const uint32_t s = c.bits == 16 ? Sample16(line, k) : line[k];
            low = std::min(low, s);
            high = std::max(high, s);
        }
        EXPECT_EQ(low, c.lowest);
        EXPECT_EQ(high, c.highest);
    }
}

TEST(TapeChannel, TheSameSeedDrawsTheSameLine) {
    const synth::TapeLineDrawer drawer(synth::TapePreset(synth::TapeSeverity::Heavy),
                                       {.samplingRate = kCardRate, .samplesPerLine = 2048});
    std::vector<uint8_t> a(2048), b(2048), other(2048);
    using Draw = synth::TapeLine (*)(const synth::TapeLineDrawer&, std::span<uint8_t>, uint64_t);
    const Draw draws[] = {
        [](const synth::TapeLineDrawer& d, std::span<uint8_t> l, uint64_t s) {
            return d.DrawTeletextLine(l, 100.0, synth::MakeTestPacket(11), s);
        },
        [](const synth::TapeLineDrawer& d, std::span<uint8_t> l, uint64_t s) { return d.DrawBlankLine(l, s); },
        [](const synth::TapeLineDrawer& d, std::span<uint8_t> l, uint64_t s) { return d.DrawVideoLine(l, s); },
    };
    for (Draw draw : draws) {
        const synth::TapeLine first = draw(drawer, a, 42);
        const synth::TapeLine second = draw(drawer, b, 42);
        draw(drawer, other, 43);
        EXPECT_EQ(a, b);
        EXPECT_EQ(first.startSample, second.startSample);
        EXPECT_EQ(first.offsetLevels, second.offsetLevels);
        EXPECT_NE(a, other);
    }
}

TEST(TapeChannel, DefaultRunInStartLeavesThePacketInsideTheLine) {
    struct Case {
        double rate;
        size_t samples;
        double expected;  // samples
    };
    const Case cases[] = {
        {kCardRate, 2048, 100.0},                   // where the real bt8x8 capture has it
        // 12 µs after the sync would end the packet at the end of the line:
        // both are brought forward to leave room for the jitter.
        {kTbcRate, 1135, 1135 - 360 * kTbcRate / synth::kTeletextBitRate - 10.0 - 4.0},
        {27e6, 1440, 1440 - 360 * 27e6 / synth::kTeletextBitRate - 10.0 - 4.0},
    };
    const synth::TapeChannel channel;
    for (const Case& c : cases) {
        const double start = synth::DefaultTapeRunInStart({.samplingRate = c.rate, .samplesPerLine = c.samples}, channel);
        EXPECT_NEAR(start, c.expected, 1e-6) << c.rate;
        EXPECT_LE(start + channel.startJitterSamples + 360 * synth::SamplesPerBit(c.rate), double(c.samples));
    }
}

}  // namespace
