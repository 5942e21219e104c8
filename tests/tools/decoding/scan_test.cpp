/*
 * Draws synthetic teletext lines and checks two measurements made on them or for them. FindRunIn
 * returns the sample where a line's run-in starts, or nothing when there is none;
 * MeasureCodecWindow returns the range of run-in starts the codec can decode for a geometry. The
 * tests cover both sampling rates, noise, softened edges and signals that must not be mistaken for
 * a run-in.
 */
#include "tools/decoding/scan.h"

#include "synth/vbi_synth.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

// The noise seed comes from the start position (3.5 gives 35), so a case draws the same noise on
// every run while cases with different starts differ.
std::vector<uint8_t> Line(uint32_t rate, size_t samples, double start, double noise, double riseTime) {
    synth::LineSignal signal = synth::DefaultSignal(rate);
    signal.startSample = start;
    signal.noise = noise;
    signal.riseTime = riseTime;
    signal.seed = static_cast<uint64_t>(start * 10);
    std::vector<uint8_t> line(samples);
    synth::DrawTeletextLine(line, rate, signal, synth::MakeTestPacket(3));
    return line;
}

TEST(FindRunIn, FindsTheStartWithinASampleAtBothRates) {
    struct Case {
        uint32_t rate;
        size_t samples;
        double start;
        double noise;
        double riseTime;
    };
    const std::array<Case, 7> cases = {{
        {35468950, 2000, 150, 0, 0},
        {35468950, 2000, 100.4, 0, 2},
        {35468950, 2048, 37.7, 6, 3},
        {35468950, 2000, 400, 10, 2},
        {27000000, 1440, 20, 0, 0},
        {27000000, 1440, 3.5, 4, 1.5},
        {27000000, 1440, 250, 8, 2},
    }};
    for (const Case& c : cases) {
        const auto line = Line(c.rate, c.samples, c.start, c.noise, c.riseTime);
        const auto found = FindRunIn(line, synth::SamplesPerBit(c.rate));
        ASSERT_TRUE(found) << c.start;
        EXPECT_NEAR(*found, c.start, 1.0) << c.rate << " " << c.start;
    }
}

// Noise without a signal and a line with no variation at all are separate cases: the second has no
// swing to compare against.
TEST(FindRunIn, BlankOrFlatLineHasNone) {
    synth::LineSignal signal = synth::DefaultSignal(35468950);
    signal.noise = 6;
    std::vector<uint8_t> line(2000);
    synth::DrawBlankLine(line, signal);
    EXPECT_EQ(FindRunIn(line, synth::SamplesPerBit(35468950)), std::nullopt);
    std::vector<uint8_t> flat(2000, 128);
    EXPECT_EQ(FindRunIn(flat, synth::SamplesPerBit(35468950)), std::nullopt);
}

TEST(FindRunIn, ASquareWaveOfAnotherRateIsNoRunIn) {
    std::vector<uint8_t> line(2000, 16);
    // A run-in alternates every bit, about 5.1 samples at this rate (35468950 / 6937500). This
    // wave holds each level for 20, so strong swings alone must not be enough to match.
    for (size_t k = 0; k < line.size(); ++k) line[k] = (k / 20) % 2 ? 200 : 16;  // 20 samples per half period
    EXPECT_EQ(FindRunIn(line, synth::SamplesPerBit(35468950)), std::nullopt);
}

TEST(MeasureCodecWindow, CoversWhereTheCodecDecodes) {
    // The codec decodes a run-in at 150 at 35.47 MHz (2000 samples), not one
    // at 100 (found too late) nor at 200 (its last bits fall off the line);
    // at 27 MHz one at 20.
    const CodecWindow wide = MeasureCodecWindow(FindPreset("range-a")->geometry);
    EXPECT_TRUE(wide.Contains(150));
    EXPECT_FALSE(wide.Contains(100));
    EXPECT_FALSE(wide.Contains(200));
    const CodecWindow narrow = MeasureCodecWindow(FindPreset("27mhz")->geometry);
    EXPECT_TRUE(narrow.Contains(20));
    // Longer lines leave room for later run-ins.
    const CodecWindow longer = MeasureCodecWindow(FindPreset("2048x18")->geometry);
    // The extra samples are at the end of the line, so the latest usable start moves later while
    // the earliest stays where it was.
    EXPECT_GT(longer.last, wide.last);
    EXPECT_EQ(longer.first, wide.first);
}

}  // namespace
}  // namespace teleslice
