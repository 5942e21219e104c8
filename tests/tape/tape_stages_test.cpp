// Each stage of the tape decoder on lines whose answer is known: the packet
// found within a quarter sample, the channel's levels fitted, the bits of a
// known channel detected, bytes decided against their true values.
#include "tape/bit_sampler.h"
#include "tape/byte_decider.h"
#include "tape/channel_model.h"
#include "tape/channel_shape.h"
#include "tape/packet_finder.h"
#include "tape/sequence_detector.h"
#include "tape/tape_decoder.h"
#include "teletext/broadcast_data.h"
#include "teletext/coding.h"
#include "tests/tape/tape_test_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 35468950.0;
constexpr uint32_t kSamples = 2048;
constexpr double kSamplesPerBit = kRate / tape::kTeletextBitRate;

std::vector<float> Levels(const std::vector<uint8_t>& samples) { return {samples.begin(), samples.end()}; }

// The channel's edges are not symmetric (falling edges are slower, the
// player sharpens), so where the decoder's model puts a bit's start lies a
// fixed fraction of a sample from where the rise is half way: the start is
// found within a quarter sample of the truth plus that one offset.
TEST(PacketFinder, FindsTheRunInOfAMildTapeLineWithinAQuarterSample) {
    tape_test::TapeTestChannel channel(kRate, kSamples, tape_test::kSeverities[0], 7);
    tape::TapeDecoder decoder(tape::LineFormat{});
    std::vector<double> error;
    for (int n = 0; n < 40; ++n) {
        const auto line = channel.Packet(channel.RandomPacket());
        const tape::TapeLine& t = decoder.Decode(line.samples);
        ASSERT_TRUE(t.locked) << "line " << n;
        error.push_back(t.start - line.start);
        EXPECT_NEAR(t.samplesPerBit, kSamplesPerBit, 0.005) << "line " << n;
    }
    double mean = 0;
    for (double e : error) mean += e / static_cast<double>(error.size());
    EXPECT_LT(std::fabs(mean), 0.75);
    for (size_t n = 0; n < error.size(); ++n) EXPECT_NEAR(error[n], mean, 0.25) << "line " << n;
}

TEST(PacketFinder, BestCandidateLiesWithinABitOfTheTrueStart) {
    tape_test::TapeTestChannel channel(kRate, kSamples, tape_test::kSeverities[2], 8);
    tape::PacketFinder finder(kSamplesPerBit, kSamples, tape::kPriorPulseWidthBits);
    for (int n = 0; n < 40; ++n) {
        const auto line = channel.Packet(channel.RandomPacket());
        const auto levels = Levels(line.samples);
        const auto found = finder.Find(levels);
        ASSERT_FALSE(found.empty());
        EXPECT_GT(found[0].correlation, 0.6);
        bool near = false;
        for (const auto& c : found) near |= std::fabs(c.start - line.start) < kSamplesPerBit;
        EXPECT_TRUE(near) << "line " << n << ": best at " << found[0].start << ", true " << line.start;
    }
}

// The timing loop reads the line where Sample would at the offsets it
// finds, so that a pass need not read it again; here started 0.7 samples
// late against levels read at the true start, so that it has to move.
TEST(BitSampler, TrackedLevelsAreTheSamplersAtTheTrackedTiming) {
    tape_test::TapeTestChannel channel(kRate, kSamples, tape_test::kSeverities[2], 9);
    tape::BitSampler sampler(0.3 * kSamplesPerBit);
    for (int n = 0; n < 10; ++n) {
        const auto line = channel.Packet(channel.RandomPacket());
        const auto x = Levels(line.samples);
        tape::BitTiming timing{};
        tape::BitLevels expected, tracked, sampled;
        sampler.Sample(x, line.start, kSamplesPerBit, timing, expected);
        sampler.TrackTiming(x, line.start + 0.7, kSamplesPerBit, expected, {0.12, 0.003}, timing, tracked);
        EXPECT_GT(std::fabs(timing[tape::kPacketBits - 1]), 0.1) << "line " << n;
        sampler.Sample(x, line.start + 0.7, kSamplesPerBit, timing, sampled);
        for (size_t i = 0; i < tracked.size(); ++i) ASSERT_NEAR(tracked[i], sampled[i], 1e-3) << "line " << n << " look " << i;
    }
}

TEST(ChannelModel, FitsOffsetAndGainFromTheKnownBitsAlone) {
    tape::ChannelModel model(tape::kPriorPulseWidthBits, 4.0, 0.2);
    const tape::ContextLevels shape = model.Shape();
    std::array<uint8_t, tape::kPacketBits> bits{};
    for (int i = 0; i < tape::kKnownBits; ++i) bits[i] = static_cast<uint8_t>(tape::KnownBit(i));
    struct Case { double offset, gain; };
    for (const Case c : {Case{20, 90}, Case{60, 40}, Case{0, 150}}) {
        tape::BitLevels levels{};
        for (int k = 0; k < tape::kPacketBits; ++k)
            for (int p = 0; p < tape::kPhases; ++p)
                levels[k * tape::kPhases + p] =
                    static_cast<float>(c.offset + c.gain * shape[p * tape::kContexts + tape::ContextAt(bits.data(), k)]);
        const double rms = model.KnownRms(levels);
        EXPECT_LT(model.FitKnown(levels), 1e-3);
        EXPECT_DOUBLE_EQ(model.KnownRms(levels), rms);
        EXPECT_NEAR(model.Offset(), c.offset, 1e-3);
        EXPECT_NEAR(model.Gain(), c.gain, 1e-3);
    }
}

TEST(ChannelModel, RefinedContextsFollowTheLineWhereItHasEnoughOfThem) {
    // A channel unlike the shared shape: every context its own level.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(0, 200);
    tape::ContextLevels truth{};
    for (auto& v : truth) v = level(random);
    std::array<uint8_t, tape::kPacketBits> bits{};
    for (int k = 0; k < tape::kPacketBits; ++k) bits[k] = static_cast<uint8_t>(random() & 1);
    tape::BitLevels levels{};
    for (int k = 0; k < tape::kPacketBits; ++k)
        for (int p = 0; p < tape::kPhases; ++p)
            levels[k * tape::kPhases + p] = truth[p * tape::kContexts + tape::ContextAt(bits.data(), k)];
    tape::ChannelModel model(tape::kPriorPulseWidthBits, 4.0, 0.2);
    model.Refine(levels, bits.data());
    std::array<int, tape::kContexts> count{};
    for (int k = 0; k < tape::kPacketBits; ++k) ++count[tape::ContextAt(bits.data(), k)];
    for (int c = 0; c < tape::kContexts; ++c) {
        if (count[c] < 8) continue;
        // With n of its own bits against 4 of the shape's, the line's mean has n / (n + 4) of the say.
        const double tolerance = 200.0 * 4 / (count[c] + 4);
        EXPECT_NEAR(model.Levels()[c], truth[c], tolerance) << "context " << c;
    }
}

TEST(SequenceDetector, DetectsEveryBitOfAKnownNonLinearChannelUnderNoise) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> level(20, 180);
    std::normal_distribution<float> noise(0, 6);
    tape::ContextLevels model{};
    // Levels that rise with the bit itself, so that contexts stay apart.
    for (int p = 0; p < tape::kPhases; ++p)
        for (int c = 0; c < tape::kContexts; ++c)
            model[p * tape::kContexts + c] = ((c >> 2) & 1 ? 110.0f : 30.0f) + 0.3f * (level(random) - 100.0f);
    tape::SequenceDetector detector;
    for (int trial = 0; trial < 20; ++trial) {
        std::array<uint8_t, tape::kPacketBits> bits{};
        for (int k = 0; k < tape::kPacketBits; ++k)
            bits[k] = k < tape::kKnownBits ? static_cast<uint8_t>(tape::KnownBit(k)) : static_cast<uint8_t>(random() & 1);
        tape::BitLevels levels{};
        for (int k = 0; k < tape::kPacketBits; ++k)
            for (int p = 0; p < tape::kPhases; ++p)
                levels[k * tape::kPhases + p] = model[p * tape::kContexts + tape::ContextAt(bits.data(), k)] + noise(random);
        detector.Run(levels, model, 36.0);
        EXPECT_EQ(detector.Bits(), bits) << "trial " << trial;
        for (int k = 0; k < tape::kPacketBits; ++k) EXPECT_EQ(detector.Llr()[k] > 0, bits[k] == 1);
        // The hard-decision run gives the same bits, and softened the same ratios.
        const auto soft = detector.Bits();
        const auto llr = detector.Llr();
        detector.Run(levels, model, 36.0, false);
        EXPECT_EQ(detector.Bits(), soft);
        detector.Soften(36.0);
        EXPECT_EQ(detector.Bits(), soft);
        EXPECT_EQ(detector.Llr(), llr);
    }
}

// Bit log-likelihood ratios for a packet: every bit sure (+-8 nats) except
// those listed, which are weak (+-0.5) and read wrong.
std::array<float, 8 * tape::kPacketBytes> Llrs(const std::array<uint8_t, 42>& packet, std::initializer_list<int> wrong) {
    std::array<float, 8 * tape::kPacketBytes> llr{};
    for (int i = 0; i < 8 * tape::kPacketBytes; ++i) llr[i] = (packet[i / 8] >> (i % 8)) & 1 ? 8.0f : -8.0f;
    for (int i : wrong) llr[i] = llr[i] > 0 ? -0.5f : 0.5f;
    return llr;
}

TEST(ByteDecider, TakesTheMostLikelyAllowedValueOfEachByte) {
    std::array<uint8_t, teleslice::kRowColumns> text{};
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
    const auto row = teleslice::EncodeRowPacket(3, 7, text);
    teleslice::PageHeader header;
    header.magazine = 2;
    header.page = 0x47;
    header.subcode = 0x0123;
    const auto head = teleslice::EncodeHeaderPacket(header, std::span<const uint8_t, 32>(text.data(), 32));
    std::array<uint32_t, teleslice::kTripletsPerPacket> triplets{};
    for (size_t i = 0; i < triplets.size(); ++i) triplets[i] = static_cast<uint32_t>(0x2A5C3 * (i + 1)) & teleslice::kTripletMask;
    const auto enhancement = teleslice::EncodeTripletPacket(1, 26, 0, triplets);
    struct Case {
        const char* what;
        std::array<uint8_t, 42> packet;
        std::initializer_list<int> wrong;  // bits read wrong, weakly
        int corrected;                     // bytes whose value differs from the bits as read
    };
    const Case cases[] = {
        {"a clean row", row, {}, 0},
        {"one wrong bit in a text byte", row, {8 * 5 + 3}, 1},
        {"one wrong bit in each of three text bytes", row, {8 * 2, 8 * 20 + 6, 8 * 41 + 7}, 3},
        {"two wrong bits in an address byte", row, {1, 6}, 1},
        {"two wrong bits in a header's page byte", head, {8 * 2 + 0, 8 * 2 + 5}, 1},
        {"two wrong bits in a triplet", enhancement, {8 * 3 + 2, 8 * 4 + 7}, 2},
    };
    tape::ByteDecider decider;
    for (const Case& c : cases) {
        const auto llr = Llrs(c.packet, c.wrong);
        const tape::PacketDecision& d = decider.Decide(llr.data());
        EXPECT_EQ(d.bytes, c.packet) << c.what;
        EXPECT_TRUE(d.addressValid) << c.what;
        int corrected = 0;
        for (bool b : d.corrected) corrected += b;
        EXPECT_EQ(corrected, c.corrected) << c.what;
    }
}

// Format 1's network, date and time are unchecked bytes, which format 2
// would read as Hamming 8/4 nibbles that mostly "correct": the format
// must not be chosen by how many bytes a code accepts.
TEST(ByteDecider, BroadcastDataKeepsItsFormat) {
    for (const int format : {1, 2}) {
        teleslice::BroadcastData data;
        data.format = format;
        data.network = 0x7E57;
        data.time = teleslice::BroadcastTime{.modifiedJulianDate = 61032, .hour = 18, .minute = 50, .second = 7};
        for (size_t i = 0; i < data.status.size(); ++i) data.status[i] = static_cast<uint8_t>('A' + i);
        const auto packet = teleslice::EncodeBroadcastData(data);
        tape::ByteDecider decider;
        const tape::PacketDecision& d = decider.Decide(Llrs(packet, {}).data());
        EXPECT_EQ(d.bytes, packet) << "format " << format;
        for (bool b : d.corrected) EXPECT_FALSE(b) << "format " << format;
    }
}

TEST(ByteDecider, ReliabilityIsTheMarginOverTheNextAllowedValue) {
    std::array<uint8_t, teleslice::kRowColumns> text{};
    text.fill('a');
    const auto row = teleslice::EncodeRowPacket(1, 1, text);
    auto llr = Llrs(row, {});
    // A text byte with two weak bits (1.0 and 2.0 nats): the next value of
    // odd parity flips both, 3 nats below.
    llr[8 * 10 + 1] = llr[8 * 10 + 1] > 0 ? 1.0f : -1.0f;
    llr[8 * 10 + 4] = llr[8 * 10 + 4] > 0 ? 2.0f : -2.0f;
    // A text byte read with one bit wrong at 0.5 nats and its next weakest
    // at 1.5: its chosen value is 1 nat above the other single flip.
    llr[8 * 11 + 2] = llr[8 * 11 + 2] > 0 ? -0.5f : 0.5f;
    llr[8 * 11 + 6] = llr[8 * 11 + 6] > 0 ? 1.5f : -1.5f;
    tape::ByteDecider decider;
    const tape::PacketDecision& d = decider.Decide(llr.data());
    EXPECT_EQ(d.bytes, row);
    EXPECT_FLOAT_EQ(d.reliability[10], 3.0f);
    EXPECT_FLOAT_EQ(d.reliability[11], 1.0f);
    EXPECT_FLOAT_EQ(d.reliability[12], 16.0f);
}

}  // namespace
