// The synthesiser draws what it promises: bit order, the ideal edge at
// fractional starts, rise time, seeded noise, gain and offset, and frames
// whose header describes their samples.
#include "synth/vbi_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// A rate of exactly 4 samples per bit keeps bit boundaries on whole samples.
constexpr double kFourSamplesPerBit = 4 * synth::kTeletextBitRate;

// Black 10 and white 210 stay clear of both ends of the 8-bit range, so a sample can be matched
// exactly to one level. Tests change single fields of this signal to look at one effect at a time.
synth::LineSignal Plain(double start) {
    synth::LineSignal signal;
    signal.startSample = start;
    signal.blackLevel = 10;
    signal.whiteLevel = 210;
    return signal;
}

// The 360 bits are 45 bytes: two of run-in, one framing code and 42 of packet.
TEST(VbiSynth, LineBitsAreRunInFramingCodeAndPacketLeastSignificantBitFirst) {
    synth::TeletextPacket packet{};
    // 0x5A reads the same in either bit order, so the order is proved by the framing code 0x27 and
    // by the 0x80 in the last byte.
    packet[0] = 0x5A;
    packet[41] = 0x80;
    const std::vector<uint8_t> bits = synth::TeletextLineBits(packet);
    ASSERT_EQ(bits.size(), 360u);
    const std::vector<uint8_t> head(bits.begin(), bits.begin() + 32);
    EXPECT_EQ(head, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1, 0,    // 0x55
                                          1, 0, 1, 0, 1, 0, 1, 0,    // 0x55
                                          1, 1, 1, 0, 0, 1, 0, 0,    // 0x27
                                          0, 1, 0, 1, 1, 0, 1, 0}));  // 0x5A
    EXPECT_EQ(bits[359], 1);  // bit 7 of the last byte comes last
    // Everything after the first packet byte sums to 1, so the bit at index 359 is the only one
    // set there.
    EXPECT_EQ(std::accumulate(bits.begin() + 32, bits.end(), 0), 1);
}

// Bit b covers the samples from start + 4b up to, but not including, start + 4(b + 1). With start
// 4.5 the first bit therefore holds samples 5 to 8, and the third begins at sample 13.
TEST(VbiSynth, IdealEdgeGivesEachSampleTheLevelOfTheBitContainingIt) {
    struct Case {
        double start;
        std::vector<uint8_t> expected;  // samples 0 to 15 for bits 1 0 1, black = 0 and white = 1
    };
    const Case cases[] = {
        {4.0, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}},
        {4.5, {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1}},  // sample 4 precedes the first bit
        {3.999, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}},
        {-2.0, {1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},  // first bit begins before the line
    };
    const std::vector<uint8_t> bits = {1, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start);
        std::vector<uint8_t> line(16);
        synth::DrawBits(line, kFourSamplesPerBit, Plain(c.start), bits);
        std::vector<uint8_t> levels;
        // The 9 marks a sample that is neither black nor white, so a blended level fails the
        // comparison instead of passing for one of them.
        for (uint8_t s : line) levels.push_back(s == 210 ? 1 : s == 10 ? 0 : 9);
        EXPECT_EQ(levels, c.expected);
    }
}

// The four equal bits have no transitions between them, which leaves one rising edge at 8 and one
// falling edge at 8 + 4 * 4 = 24. Half way between the levels is (10 + 210) / 2 = 110, and samples
// 5 and 11 lie equally far from the rising boundary, where the level must have settled.
TEST(VbiSynth, RiseTimeSpreadsEachTransitionSymmetricallyAroundTheBoundary) {
    synth::LineSignal signal = Plain(8.0);
    signal.riseTime = 4.0;
    std::vector<uint8_t> line(40);
    const std::vector<uint8_t> bits = {1, 1, 1, 1};  // one long white pulse, 8..24
    synth::DrawBits(line, kFourSamplesPerBit, signal, bits);
    EXPECT_EQ(line[5], 10);    // before the ramp
    EXPECT_EQ(line[8], 110);   // half way at the boundary
    EXPECT_EQ(line[11], 210);  // after the ramp
    // The end iterator is exclusive, so this covers samples 5 to 11; equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(line.begin() + 5, line.begin() + 12));
    EXPECT_EQ(line[24], 110);
    EXPECT_EQ(line[28], 10);
}

TEST(VbiSynth, NoiseIsSeededAndHasTheRequestedSpread) {
    synth::LineSignal signal = Plain(0);
    // Mid-range black keeps both limits more than 12 standard deviations away; clamping would
    // otherwise narrow the measured spread.
    signal.blackLevel = 128;
    signal.noise = 10;
    signal.seed = 5;
    std::vector<uint8_t> a(20000), b(20000), c(20000);
    synth::DrawBlankLine(a, signal);
    synth::DrawBlankLine(b, signal);
    signal.seed = 6;
    synth::DrawBlankLine(c, signal);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const double mean = std::accumulate(a.begin(), a.end(), 0.0) / a.size();
    double variance = 0;
    for (uint8_t s : a) variance += (s - mean) * (s - mean);
    // With 20000 samples the standard error is about 0.07 for the mean and 0.05 for the spread, so
    // both tolerances leave at least six standard errors. The fixed seed makes the outcome
    // repeatable.
    EXPECT_NEAR(mean, 128, 0.5);
    EXPECT_NEAR(std::sqrt(variance / a.size()), 10, 0.3);
}

// The gain is applied before the offset: 10 * 0.5 + 20 = 25 and 210 * 0.5 + 20 = 125. Results
// outside 0 to 255 must stop at the limit; 420 stored in a byte without clamping would wrap to
// 164.
TEST(VbiSynth, GainAndOffsetScaleTheLevelsAndClampToEightBits) {
    struct Case {
        double gain, offset;
        uint8_t black, white;
    };
    const Case cases[] = {
        {1.0, 0.0, 10, 210},
        {0.5, 20.0, 25, 125},
        {2.0, 0.0, 20, 255},   // 420 clamps
        {1.0, -30.0, 0, 180},  // -20 clamps
    };
    for (const Case& c : cases) {
        synth::LineSignal signal = Plain(0);
        signal.gain = c.gain;
        signal.offset = c.offset;
        std::vector<uint8_t> line(8);
        synth::DrawBits(line, kFourSamplesPerBit, signal, std::vector<uint8_t>{1});
        // The single white bit covers samples 0 to 3, so sample 4 is the first one back at black.
        EXPECT_EQ(line[0], c.white);
        EXPECT_EQ(line[4], c.black);
    }
}

TEST(VbiSynth, PartialPacketStopsAfterTheBitsDrawn) {
    synth::LineSignal signal = Plain(0);
    // Three bits end at sample 12. The full run-in would be white again from sample 16, so a
    // 24-sample line is long enough to show drawing that went on too far.
    signal.bitsDrawn = 3;  // 1 0 1 of the run-in
    std::vector<uint8_t> line(24);
    synth::DrawTeletextLine(line, kFourSamplesPerBit, signal, synth::MakeTestPacket(1));
    EXPECT_EQ(line[8], 210);
    EXPECT_TRUE(std::all_of(line.begin() + 12, line.end(), [](uint8_t s) { return s == 10; }));
}

TEST(VbiSynth, TestPacketsAreReproducibleWithOddParity) {
    EXPECT_EQ(synth::MakeTestPacket(3), synth::MakeTestPacket(3));
    EXPECT_NE(synth::MakeTestPacket(3), synth::MakeTestPacket(4));
    // Odd parity means an odd number of ones in each byte, counted over all eight bits.
    for (uint8_t byte : synth::MakeTestPacket(3)) EXPECT_EQ(std::popcount(byte) % 2, 1);
}

TEST(VbiSynth, FrameDescribesItsSamplesAndCarriesPacketsOnTheChosenLines) {
    synth::FrameLayout layout = synth::DefaultFrameLayout(kRate27MHz);
    // A stride of 1500 over 1440 samples leaves 60 padding bytes per line, which makes stride and
    // line width distinguishable in the checks below.
    layout.strideInBytes = 1500;
    layout.lineCount = 4;
    layout.startLine = 318;
    layout.frameFlags = KS_VBI_FLAG_FIELD2;
    layout.pictureNumber = 77;
    layout.padding = 0xEE;
    synth::LineSignal other = synth::DefaultSignal(kRate27MHz);
    other.startSample = 30;
    const std::vector<synth::LinePacket> packets = {{1, synth::MakeTestPacket(1)},
                                                    {3, synth::MakeTestPacket(3), other}};
    synth::SynthFrame frame = synth::MakeFrame(layout, synth::DefaultSignal(kRate27MHz), packets);

    const KSSTREAM_HEADER& header = *frame.Header();
    EXPECT_EQ(header.DataUsed, 4u * 1500);
    EXPECT_EQ(header.FrameExtent, 4u * 1500);
    EXPECT_EQ(header.Data, frame.Samples().data());
    // The frame information must follow the stream header directly, because
    // ReferenceSlicer::SliceFrame finds it at frame + 1.
    EXPECT_EQ(reinterpret_cast<const void*>(&frame.Info()), reinterpret_cast<const void*>(&header + 1));
    const KS_VBIINFOHEADER& vbi = frame.Info().VBIInfoHeader;
    EXPECT_EQ(vbi.StartLine, 318u);
    // The end line is inclusive: 318 + 4 - 1 = 321.
    EXPECT_EQ(vbi.EndLine, 321u);
    EXPECT_EQ(vbi.SamplingFrequency, 27000000u);
    EXPECT_EQ(vbi.SamplesPerLine, 1440u);
    EXPECT_EQ(vbi.StrideInBytes, 1500u);
    EXPECT_EQ(frame.Info().dwFrameFlags, KS_VBI_FLAG_FIELD2);
    EXPECT_EQ(frame.Info().PictureNumber, 77);

    // Blank lines are black; packet lines rise at their run-in; padding as asked.
    EXPECT_TRUE(std::all_of(frame.Line(0), frame.Line(0) + 1440, [](uint8_t s) { return s == 16; }));
    EXPECT_EQ(frame.Line(1)[19], 16);
    EXPECT_EQ(frame.Line(1)[20], 200);
    EXPECT_EQ(frame.Line(3)[29], 16);
    EXPECT_EQ(frame.Line(3)[30], 200);
    EXPECT_TRUE(std::all_of(frame.Line(2) + 1440, frame.Line(3), [](uint8_t s) { return s == 0xEE; }));
}

// The header holds a raw pointer to the samples. A plain memberwise copy would keep pointing into
// the source frame's buffer, and would dangle once that frame was destroyed.
TEST(VbiSynth, CopiedFramePointsAtItsOwnSamples) {
    const synth::SynthFrame frame =
        synth::MakeFrame(synth::DefaultFrameLayout(kRate35MHz), synth::DefaultSignal(kRate35MHz), {});
    synth::SynthFrame copy = frame;
    EXPECT_EQ(copy.Header()->Data, copy.Samples().data());
    EXPECT_NE(copy.Header()->Data, frame.Header()->Data);
    // After a move the pointer must match the new owner's samples; the moved-from frame is not
    // looked at again.
    synth::SynthFrame moved = std::move(copy);
    EXPECT_EQ(moved.Header()->Data, moved.Samples().data());
}

}  // namespace
