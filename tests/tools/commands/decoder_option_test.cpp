// --decoder tape on the commands that read captures, run as a user runs
// them: tape-like captures drawn by synth from known packets come back as
// those packets, through any number of threads; the summary, the doubtful
// marks and scan's report; the options it refuses; and the real VHS capture.
#include "tests/tools/program_runner.h"

#include "slicer/teletext_sample.h"
#include "teletext/coding.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace teleslice::testing {
namespace {

constexpr size_t kPacket = 42;

std::vector<std::string> PacketsOf(const std::string& t42) {
    std::vector<std::string> packets;
    for (size_t i = 0; i + kPacket <= t42.size(); i += kPacket) packets.push_back(t42.substr(i, kPacket));
    return packets;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A tape-like capture of the first packets of the bundled sample's pages,
// drawn at a preset (synth takes the preset's teletext lines), and the
// packets drawn.
struct TapeCapture {
    std::string path;
    std::string packets;
};

TapeCapture DrawTape(const ScratchDirectory& dir, const std::string& preset, size_t packets,
                     const std::vector<std::string>& extra = {}) {
    const std::string t42 = ReadFile(SamplePacketsPath()).substr(0, packets * kPacket);
    WriteFile(dir / "drawn.t42", t42);
    std::vector<std::string> args = {"synth", dir / "drawn.t42", "--channel", "vhs", "--preset", preset,
                                     "-o",    dir / (preset + ".vbi")};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = RunTeleslice(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return {dir / (preset + ".vbi"), t42};
}

// Packets of out the same as drawn: every one there, in order, and (the
// decoder's own tests hold it to its exactness) at most one in fifty, and
// at least one, not exactly.
void ExpectDrawnPackets(const std::string& out, const std::string& drawn) {
    const auto got = PacketsOf(out);
    const auto want = PacketsOf(drawn);
    ASSERT_EQ(got.size(), want.size());
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
    EXPECT_LE(wrong, std::max<size_t>(1, want.size() / 50)) << wrong << " of " << want.size() << " not exact";
}

TEST(DecoderOption, TapeDecodesTheDrawnPacketsOfEightAndSixteenBitCaptures) {
    const struct {
        std::string preset;
        size_t packets;
        uint32_t linesPerField;
    } cases[] = {
        {"2048x16", 64, 16},  // 8-bit, 2 frames of 2 fields; the frame counter's bytes in the last line
        {"tbc", 51, 17},      // 16-bit, lines 6-22 of 313-line fields
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        ScratchDirectory dir;
        const TapeCapture capture = DrawTape(dir, c.preset, c.packets);
        const auto result = RunTeleslice({"decode", "--decoder", "tape", "--preset", c.preset, capture.path});
        ASSERT_EQ(result.status, 0) << result.err;
        ExpectDrawnPackets(result.out, capture.packets);
        const size_t fields = (c.packets + c.linesPerField - 1) / c.linesPerField;
        EXPECT_NE(result.err.find(fmt::format("fields read: {}\nlines locked: {} of {} decoded\npackets: {}\n", fields,
                                              c.packets, fields * c.linesPerField, c.packets)),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("\nbytes corrected: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\nbytes doubtful: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\nhamming errors: 0 uncorrectable"), std::string::npos) << result.err;
    }
}

// Fields go to the workers in groups; the packets and the summary are the
// same bytes for any number of them, over many groups and a last one cut short.
TEST(DecoderOption, TapeThreadsGiveTheSameBytes) {
    ScratchDirectory dir;
    const TapeCapture capture = DrawTape(dir, "2048x16", 16 * 23 + 5);
    std::optional<ProgramResult> one;
    for (const std::string threads : {"1", "2", "5", "0"}) {
        SCOPED_TRACE(threads);
        auto result = RunTeleslice(
            {"decode", "--decoder", "tape", "--preset", "2048x16", "--format", "records", "--threads", threads, capture.path});
        ASSERT_EQ(result.status, 0) << result.err;
        if (!one) {
            one = result;
            continue;
        }
        EXPECT_EQ(result.out, one->out);
        EXPECT_EQ(result.err, one->err);
    }
}

// Records end in a mark per byte and text names the doubtful bytes; both
// mark as many as the summary counts. The real tape leaves some doubtful.
TEST(DecoderOption, TapeMarksDoubtfulBytesInRecordsAndText) {
    const std::string capture = SourcePath("../shared/captures/vhs-bt8x8.vbi");
    const std::vector<std::string> decode = {"decode", "--decoder", "tape", "--preset", "2048x16", capture};
    auto args = decode;
    args.insert(args.end(), {"--format", "records"});
    const auto records = RunTeleslice(args);
    ASSERT_EQ(records.status, 0) << records.err;
    size_t marked = 0;
    for (const std::string& line : LinesOf(records.out)) {
        const size_t marks = line.rfind(' ');
        ASSERT_NE(marks, std::string::npos);
        const std::string mask = line.substr(marks + 1);
        ASSERT_EQ(mask.size(), kPacket) << line;
        EXPECT_EQ(mask.find_first_not_of(".?"), std::string::npos) << line;
        marked += static_cast<size_t>(std::count(mask.begin(), mask.end(), '?'));
    }
    const size_t at = records.err.find("bytes doubtful: ");
    ASSERT_NE(at, std::string::npos) << records.err;
    EXPECT_EQ(std::stoul(records.err.substr(at + 16)), marked);
    EXPECT_GT(marked, 0u) << "the real capture is expected to leave some bytes doubtful";

    args = decode;
    args.insert(args.end(), {"--format", "text"});
    const auto text = RunTeleslice(args);
    ASSERT_EQ(text.status, 0) << text.err;
    size_t listed = 0;
    for (const std::string& line : LinesOf(text.out)) {
        const size_t list = line.find("  doubtful bytes: ");
        if (list == std::string::npos) continue;
        std::istringstream in(line.substr(list + 18));
        for (std::string run; in >> run;) {
            const size_t dash = run.find('-');
            const size_t first = std::stoul(run.substr(0, dash));
            const size_t last = dash == std::string::npos ? first : std::stoul(run.substr(dash + 1));
            ASSERT_LE(first, last);
            ASSERT_LT(last, kPacket);
            listed += last - first + 1;
        }
    }
    EXPECT_EQ(listed, marked);
}

// Samples built from the tape decoder's packets: one a field with packets,
// as the driver lays them out, their records the packets decode writes as T42.
TEST(DecoderOption, TapeSamplesCarryThePacketsOfTheirField) {
    ScratchDirectory dir;
    const TapeCapture capture = DrawTape(dir, "2048x16", 40);
    const std::vector<std::string> decode = {"decode", "--decoder", "tape", "--preset", "2048x16", capture.path};
    const auto t42 = RunTeleslice(decode);
    auto args = decode;
    args.insert(args.end(), {"--format", "samples"});
    const auto samples = RunTeleslice(args);
    ASSERT_EQ(samples.status, 0) << samples.err;
    ASSERT_EQ(samples.out.size(), 3u * kTeletextSampleSize);  // 40 packets on 16 lines a field
    std::string packets;
    for (size_t s = 0; s < 3; ++s) {
        const auto* sample = reinterpret_cast<const uint8_t*>(samples.out.data()) + s * kTeletextSampleSize;
        EXPECT_EQ(sample[kSamplePictureNumberOffset], s);
        EXPECT_EQ(sample[kSampleSamplingFrequencyOffset] | sample[kSampleSamplingFrequencyOffset + 1] << 8 |
                      sample[kSampleSamplingFrequencyOffset + 2] << 16 | sample[kSampleSamplingFrequencyOffset + 3] << 24,
                  35468950);
        const unsigned lines = sample[kSampleLineCountOffset];
        EXPECT_EQ(lines, s < 2 ? 16u : 8u);
        for (unsigned i = 0; i < lines; ++i) {
            const uint8_t* record = sample + kTeletextSampleHeaderSize + i * kTeletextLineRecordSize;
            EXPECT_EQ(record[kRecordLineNumberOffset], 7 + i);
            EXPECT_EQ(record[kRecordFieldFlagsOffset], s % 2 + 1);
            packets.append(reinterpret_cast<const char*>(record + kRecordPacketOffset), kPacket);
        }
    }
    EXPECT_EQ(packets, t42.out);
}

TEST(DecoderOption, TapeScanTellsWherePacketsStartAndHowSure) {
    ScratchDirectory dir;
    // Lines 7-22 of 2 fields, the last 8 lines blank.
    const TapeCapture capture = DrawTape(dir, "2048x16", 24, {"--run-in-start", "120", "--start-jitter", "0"});
    const auto result = RunTeleslice({"scan", "--decoder", "tape", "--preset", "2048x16", capture.path});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = LinesOf(result.out);
    ASSERT_GE(lines.size(), 3u + 16);
    EXPECT_EQ(lines[0], "2 fields scanned by the tape decoder");
    for (uint32_t number = 7; number <= 22; ++number) {
        SCOPED_TRACE(number);
        std::istringstream in(lines[3 + number - 7]);
        uint32_t shown = 0;
        uint64_t locked = 0;
        in >> shown >> locked;
        EXPECT_EQ(shown, number);
        EXPECT_EQ(locked, number <= 14 ? 2u : 1u);
        double median = 0;
        char comma = 0;
        in >> median >> comma;
        EXPECT_NEAR(median, 120, 2);  // the wander of the mild channel
        std::string range;
        double confidence = 0;
        in >> range >> confidence;
        EXPECT_GE(confidence, 0.75);
    }
    EXPECT_NE(result.out.find("24 packets, "), std::string::npos) << result.out;
}

// Through the same sink as the codec's: pages from a tape-like capture.
TEST(DecoderOption, TapePagesReadTheDrawnPages) {
    ScratchDirectory dir;
    const TapeCapture capture = DrawTape(dir, "2048x16", 338);
    const auto tape = RunTeleslice({"pages", "--decoder", "tape", "--preset", "2048x16", capture.path, "--page", "100"});
    ASSERT_EQ(tape.status, 0) << tape.err;
    const auto t42 = RunTeleslice({"pages", SamplePacketsPath(), "--page", "100"});
    ASSERT_EQ(t42.status, 0) << t42.err;
    // The page itself; the broadcast service data before it is one packet
    // 8/30, which the one-in-fifty of ExpectDrawnPackets may take.
    const auto page = [](const std::string& out) { return out.substr(std::min(out.find("== page 100"), out.size())); };
    EXPECT_EQ(page(tape.out), page(t42.out));
    EXPECT_NE(page(t42.out), "");
}

TEST(DecoderOption, RefusesWhatDoesNotApply) {
    ScratchDirectory dir;
    const TapeCapture capture = DrawTape(dir, "2048x16", 16);
    const std::string t42 = SamplePacketsPath();
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"decode", "--decoder", "tape", "--all-lines", capture.path},
         "--all-lines slices every line through the codec; the tape decoder (--decoder tape)"},
        {{"pages", "--decoder", "tape", "--driver-image", "teleslice.sys", capture.path},
         "--driver-image names the driver the codec decodes through; the tape decoder"},
        {{"pages", "--decoder", "tape", t42}, "--decoder applies to a capture; " + t42 + " is read as T42"},
        {{"subtitles", "--decoder", "codec", t42, "-o", dir / "x.srt"}, "--decoder applies to a capture"},
        {{"pages", "--threads", "2", t42}, "--threads applies to a capture"},
        {{"scan", "--threads", "2", capture.path}, "scan decodes nothing unless with --decoder tape"},
        {{"decode", "--decoder", "tape", "--preset", "2048x16", "--lines", "20", "--format", "samples", capture.path},
         "a sample holds the packets of at most 18 lines"},
        {{"decode", "--decoder", "vhs", capture.path}, "--decoder: vhs not in {codec,tape}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = RunTeleslice(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.out.empty());
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.srt"));
    // Lines a decoder cannot read are bad input, as a geometry the driver
    // refuses is.
    const struct {
        std::vector<std::string> args;
        std::string named;
    } unreadable[] = {
        {{"decode", "--decoder", "tape", "--rate", "10000000", capture.path},
         "the tape decoder cannot read these lines: a sampling rate of 10000000 Hz"},
        {{"scan", "--decoder", "tape", "--samples-per-line", "300", capture.path},
         "the tape decoder cannot read these lines: a line of 300 samples cannot hold a packet"},
        // The codec refuses 16-bit samples, and says who reads them.
        {{"decode", "--preset", "tbc", capture.path}, "the tape decoder (--decoder tape) reads them"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = RunTeleslice(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    }
}

// Read with the wrong geometry a tape still locks a line now and then: the
// decoder says that so few lines suggest the geometry, and does not with the
// right one.
TEST(DecoderOption, FewLinesLockedSuggestTheGeometry) {
    const std::string real = SourcePath("../shared/captures/vhs-bt8x8.vbi");
    ScratchDirectory dir;
    const auto wrong = RunTeleslice({"decode", "--decoder", "tape", real, "-o", dir / "x.t42"});
    EXPECT_NE(wrong.err.find("the tape decoder locked to only "), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("check the capture geometry (--preset"), std::string::npos) << wrong.err;
    const auto right = RunTeleslice({"decode", "--decoder", "tape", "--preset", "bt8x8", real, "-o", dir / "y.t42"});
    EXPECT_EQ(right.err.find("check the capture geometry"), std::string::npos) << right.err;
}

// The real VHS recording, which the codec reads nothing of: the tape decoder
// gives a packet with a valid address on every one of its 120 teletext lines.
TEST(DecoderOption, TapeReadsTheRealVhsCapture) {
    const auto result = RunTeleslice(
        {"decode", "--decoder", "tape", "--preset", "2048x16", SourcePath("../shared/captures/vhs-bt8x8.vbi")});
    ASSERT_EQ(result.status, 0) << result.err;
    size_t valid = 0;
    for (const std::string& bytes : PacketsOf(result.out)) {
        Packet packet;
        std::copy(bytes.begin(), bytes.end(), packet.begin());
        valid += DecodeAddress(packet).has_value();
    }
    EXPECT_GE(valid, 120u);
    EXPECT_NE(result.err.find("lines locked: 120 of 160 decoded\n"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace teleslice::testing
