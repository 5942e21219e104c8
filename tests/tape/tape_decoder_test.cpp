// The whole tape decoder: what it accepts, ground truth through the tape
// test channel at the goals' severities, lines without teletext rejected,
// both sample formats alike, and the real VHS capture.
#include "tape/tape_decoder.h"
#include "teletext/coding.h"
#include "tests/tape/tape_test_channel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Each geometry is either accepted, with no message, or refused with a message that must contain
// the given words. The teletext packet with its run-in takes 360 bits at 6.9375 Mbit/s, about 52
// µs: 1440 samples at 27 MHz last 53.3 µs and pass, while 1500 at 35.46895 MHz last only 42.3 µs
// and do not.
TEST(TapeFormat, SaysWhichLimitAGeometryBreaks) {
    struct Case {
        tape::LineFormat format;
        const char* says;  // in the message, or nullptr when the format is fine
    };
    const Case cases[] = {
        {{35468950.0, 2048, tape::SampleFormat::kU8}, nullptr},
        {{27000000.0, 1440, tape::SampleFormat::kU8}, nullptr},
        {{17734475.0, 1135, tape::SampleFormat::kU16LE}, nullptr},
        {{10000000.0, 2048, tape::SampleFormat::kU8}, "too low"},
        {{0.0, 2048, tape::SampleFormat::kU8}, "positive"},
        {{35468950.0, 1500, tape::SampleFormat::kU8}, "cannot hold a packet"},
        // Found by fuzzing: the samples such a rate needs do not fit any
        // integer, and the message must still say it whole.
        {{1e200, 2048, tape::SampleFormat::kU8}, "cannot hold a packet"},
    };
    for (const Case& c : cases) {
        const auto message = tape::CheckFormat(c.format);
        // The message is dereferenced only when the expectation fails, which is just when there is
        // one.
        if (c.says == nullptr) {
            EXPECT_FALSE(message) << *message;
        } else {
            // An assertion, since the search below needs a message to look in; its failure ends
            // the test, leaving later cases unrun.
            ASSERT_TRUE(message) << c.says;
            EXPECT_NE(message->find(c.says), std::string::npos) << *message;
        }
    }
    // The rate must appear in plain digits, not in scientific notation. The table above has
    // already asserted that this geometry yields a message.
    EXPECT_NE(tape::CheckFormat({10000000.0, 2048, tape::SampleFormat::kU8})->find("10000000 Hz"), std::string::npos);
    EXPECT_EQ((tape::LineFormat{17734475.0, 1135, tape::SampleFormat::kU16LE}.BytesPerLine()), 2270u);
}

// How a run of lines came out: each line adds one to exactly one of the four, so they sum to the
// lines decoded.
struct Tally {
    int exact = 0, near = 0, wrong = 0, missed = 0;
};

// Sends random packets through one channel into one decoder and sorts the results by how many
// bytes differ. The same seed draws the same run again, so a failing tally can be repeated.
Tally Decode(const tape_test::ChannelSeverity& severity, int lines, uint32_t seed) {
    const tape::LineFormat format;
    tape_test::TapeTestChannel channel(format.samplingRate, format.samplesPerLine, severity, seed);
    tape::TapeDecoder decoder(format);
    Tally tally;
    for (int n = 0; n < lines; ++n) {
        const auto packet = channel.RandomPacket();
        const tape::TapeLine& t = decoder.Decode(channel.Packet(packet).samples);
        if (!t.locked) {
            // A line without lock has no bytes worth comparing, so it counts here and not as
            // wrong.
            ++tally.missed;
            continue;
        }
        // Counts differing bytes, not bits: a byte with five bad bits adds one. None is exact, one
        // or two are near, three or more are wrong.
        int differ = 0;
        for (int i = 0; i < 42; ++i) differ += t.bytes[i] != packet[i];
        (differ == 0 ? tally.exact : differ < 3 ? tally.near : tally.wrong) += 1;
    }
    return tally;
}

TEST(TapeDecoder, ReadsTheGroundTruthAtEachSeverity) {
    constexpr int kLines = 300;
    struct Goal {
        int severity;
        int exactPercent;  // of packets, at least
    };
    for (const Goal goal : {Goal{0, 99}, Goal{1, 98}, Goal{2, 90}}) {
        const auto& severity = tape_test::kSeverities[goal.severity];
        const Tally t = Decode(severity, kLines, 100 + goal.severity);
        // Multiplying instead of dividing keeps the comparison exact in integers: of 300 packets
        // at least 297, 294 and 270 must be exact. Near and missed lines have no limit of their
        // own, only what this leaves them.
        EXPECT_GE(100 * t.exact, goal.exactPercent * kLines) << severity.name << ": " << t.exact << " exact";
        // Wrong by three bytes or more: at most 1 % (the goal is 0.5 % over
        // a longer run; see bench/tape_quality).
        EXPECT_LE(100 * t.wrong, kLines) << severity.name << ": " << t.wrong << " wrong";
    }
}

// For each severity, 40 rounds of three kinds of line make 120 chances of a false lock, and a
// single one fails the test.
TEST(TapeDecoder, LinesWithoutTeletextGiveNoPacket) {
    const tape::LineFormat format;
    for (const auto& severity : tape_test::kSeverities) {
        tape_test::TapeTestChannel channel(format.samplingRate, format.samplesPerLine, severity, 11);
        tape::TapeDecoder decoder(format);
        int locked = 0;
        for (int n = 0; n < 40; ++n) {
            locked += decoder.Decode(channel.Blank().samples).locked;
            locked += decoder.Decode(channel.Noise().samples).locked;
            locked += decoder.Decode(channel.Video().samples).locked;
        }
        EXPECT_EQ(locked, 0) << severity.name;
    }
}

TEST(TapeDecoder, SixteenBitSamplesReadAsTheirEightBitLevels) {
    const tape::LineFormat narrow;
    tape::LineFormat wide = narrow;
    wide.format = tape::SampleFormat::kU16LE;
    tape_test::TapeTestChannel channel(narrow.samplingRate, narrow.samplesPerLine, tape_test::kSeverities[1], 12);
    tape::TapeDecoder eight(narrow), sixteen(wide);
    // Both decoders see the same ten lines in the same order, so whatever either keeps between
    // lines has the same history.
    for (int n = 0; n < 10; ++n) {
        const auto packet = channel.RandomPacket();
        const auto line = channel.Packet(packet);
        std::vector<uint8_t> samples16;
        for (uint8_t s : line.samples) samples16.insert(samples16.end(), {0, s});  // s * 256, little-endian
        const tape::TapeLine a = eight.Decode(line.samples);
        const tape::TapeLine& b = sixteen.Decode(samples16);
        EXPECT_TRUE(a.locked && b.locked);
        EXPECT_EQ(a.bytes, packet);
        EXPECT_EQ(b.bytes, a.bytes);
        // Scaling by 256 is exact in floating point, so the start may differ only by the few
        // last-place units this comparison allows.
        EXPECT_DOUBLE_EQ(b.start, a.start);
    }
}

// A hundred level samples are far too few for a packet. The expectation checks only the missing
// lock; a read past the vector's end is for a memory checker to catch.
TEST(TapeDecoder, AShortLineGivesNothingAndReadsNothingOutside) {
    tape::TapeDecoder decoder(tape::LineFormat{});
    std::vector<uint8_t> shortLine(100, 50);
    EXPECT_FALSE(decoder.Decode(shortLine).locked);
}

// A file that cannot be opened gives an empty vector rather than an error, so callers must check
// the size.
std::vector<uint8_t> ReadShared(const std::string& name) {
    std::ifstream in(std::string(TELESLICE_SOURCE_DIR) + "/../shared/captures/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real VHS capture: 5 frames of 32 lines of 2048 samples (see its README).
TEST(TapeDecoder, RecoversTheRealVhsCapture) {
    const auto capture = ReadShared("vhs-bt8x8.vbi");
    ASSERT_EQ(capture.size(), 5u * 65536) << "../shared/captures/vhs-bt8x8.vbi beside the source tree";
    tape::TapeDecoder decoder(tape::LineFormat{});
    int valid = 0;
    std::vector<std::string> headers;
    // 327680 bytes at 2048 a line make 160 lines. A line counts as valid only if it locks and its
    // address also decodes.
    for (size_t l = 0; l < capture.size() / 2048; ++l) {
        const tape::TapeLine& t = decoder.Decode({capture.data() + l * 2048, 2048});
        if (!t.locked) continue;
        teleslice::Packet packet;
        std::copy(t.bytes.begin(), t.bytes.end(), packet.begin());
        const auto address = teleslice::DecodeAddress(packet);
        if (!address) continue;
        ++valid;
        if (address->row == 0) {
            std::string text;
            for (size_t i = teleslice::kHeaderTextOffset; i < 42; ++i) text += static_cast<char>(t.bytes[i] & 0x7F);
            headers.push_back(text);
        }
    }
    // As many as the peer decoder's 120 packets; the headers of pages 100 and 346 read right.
    EXPECT_GE(valid, 120);
    // Asserted, because the indexing below needs three headers; the text of the first is not
    // compared.
    ASSERT_EQ(headers.size(), 3u);
    // The literal is split after \x03 because a hex escape takes every hex digit that follows and
    // would swallow the 18. The 29 characters end with the minutes; the rest of the header is not
    // compared.
    EXPECT_EQ(headers[1].substr(0, 29), "CEEFAX 1 100 Wed 25 Dec\x03" "18:29");
    EXPECT_EQ(headers[2].substr(0, 29), "CEEFAX 1 346 Wed 25 Dec\x03" "18:29");
}

}  // namespace
