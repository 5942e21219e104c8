// `teleslice decode` run as a user runs it.
#include "tests/tools/program_runner.h"

#include "slicer/teletext_sample.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace teleslice::testing {
namespace {

constexpr size_t kPacket = 42;
constexpr size_t kSampleLines = 18;   // lines per field of the sample (range A)
constexpr size_t kFieldBytes = 36000;  // 2000 samples × 18 lines
// After the driver resets its line schedule no line is decoded for 20 fields.
constexpr size_t kFieldsUnscheduled = 20;

std::string Repeated(const std::string& bytes, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += bytes;
    return out;
}

// What the driver gives for the sample: the packets sent, except those of
// the fields in which the schedule lets no line through.
std::string SampleThroughDriver() {
    // The cut is 20 fields × 18 lines × 42 bytes = 15120 bytes. It holds only while each line of
    // those first fields carries a packet.
    return Repeated(ReadFile(SamplePacketsPath()), TELESLICE_SAMPLE_REPEAT).substr(kFieldsUnscheduled * kSampleLines * kPacket);
}

// Whole fields only: the division drops any remainder.
size_t SampleFields() { return ReadFile(SampleCapturePath()).size() / kFieldBytes; }

// Pins the packets and the main lines of the summary for the bundled sample. The counts and
// service data are literals, so a change to the sample means changing them here too.
TEST(DecodeCommand, SampleDecodesToItsKnownPackets) {
    ScratchDirectory dir;
    const auto result = RunTeleslice({"decode", SampleCapturePath(), "-o", dir / "out.t42"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(dir / "out.t42"), SampleThroughDriver());
    EXPECT_NE(result.err.find(fmt::format("fields read: {}\n", SampleFields())), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("parity errors: 0\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("packets per magazine: 1:175 2:29 3:589 8:6611\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("fields dropped for a short tail: 0\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("broadcast service data (8/30): 2 packets\n"
                              "  network: NI 7E57 (2 packets)\n"
                              "  initial page: 100\n"
                              "  time: 2025-12-23 18:50:00 UTC, local time 19:50:00 (+01:00)\n"
                              "  status: TELESLICE sample\n"),
              std::string::npos)
        << result.err;
}

// Standard input may be a regular file or a pipe, and the packets must not depend on which it is.
TEST(DecodeCommand, ReadsStandardInputAndWritesStandardOutput) {
    for (const bool throughPipe : {false, true}) {
        const auto result = RunTeleslice({"decode", "-"}, ReadFile(SampleCapturePath()), throughPipe);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, SampleThroughDriver()) << (throughPipe ? "pipe" : "file");
    }
}

// The same bytes are decoded once from a pipe and once from a named file, and the two runs are
// compared with each other instead of with stored packets.
TEST(DecodeCommand, PipedCaptureLongerThanOneReadWithATail) {
    // Through a pipe the capture is read in blocks of whole fields; make it
    // span several, and end in a part field.
    std::string capture;
    while (capture.size() < 10u << 20) capture += ReadFile(SampleCapturePath());
    // Far less than the 36000 bytes of a field, so the tail is a single part field that gives no
    // packet.
    capture += std::string(100, '\x10');
    const auto piped = RunTeleslice({"decode", "-", "--all-lines"}, capture, true);
    ASSERT_EQ(piped.status, 0) << piped.err;
    ScratchDirectory dir;
    WriteFile(dir / "c.vbi", capture);
    const auto mapped = RunTeleslice({"decode", dir / "c.vbi", "--all-lines"});
    EXPECT_EQ(piped.out, mapped.out);
    EXPECT_NE(piped.err.find("warning: standard input ends 100 bytes into a field of 36000 bytes"), std::string::npos)
        << piped.err;
    // The summaries after the warning line agree.
    const auto summary = [](const std::string& err) { return err.substr(err.find('\n') + 1); };
    // The first line is left out because the warning names the input, which is standard input in
    // one run and a path in the other.
    EXPECT_EQ(summary(piped.err), summary(mapped.err));
}

// Archival mode slices in worker processes; the samples and the summary are
// the same bytes for any number of them, whatever the capture's length
// against their batches, its tail or its shift, from a file or a pipe.
TEST(DecodeCommand, AllLinesGivesTheSameBytesForAnyNumberOfWorkers) {
    ScratchDirectory dir;
    // Three samples and half a field, so that there is a tail to drop whatever the number of
    // workers.
    const std::string capture = Repeated(ReadFile(SampleCapturePath()), 3) + std::string(kFieldBytes / 2, '\x10');
    WriteFile(dir / "c.vbi", capture);
    struct Case {
        std::vector<std::string> options;
        bool throughPipe;
    };
    const Case cases[] = {
        {{}, false},
        {{}, true},
        {{"--shift", "3"}, false},
        {{"--preset", "2048x18", "--samples-per-line", "2000"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"decode", c.throughPipe ? "-" : dir / "c.vbi", "--all-lines", "--format", "samples"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The capture is handed over as standard input in each case, but it is the input only
        // where the arguments name "-".
        const auto run = [&](const std::string& threads) {
            std::vector<std::string> withThreads = args;
            withThreads.insert(withThreads.end(), {"--threads", threads});
            return RunTeleslice(withThreads, capture, c.throughPipe);
        };
        // The run with one worker is the reference for the others.
        const auto one = run("1");
        ASSERT_EQ(one.status, 0) << one.err;
        // Without this, runs that wrote nothing at all would compare as equal.
        ASSERT_FALSE(one.out.empty());
        for (const char* threads : {"2", "3", "8"}) {
            const auto many = run(threads);
            const std::string what = fmt::format("{} workers, {}{}", threads, c.throughPipe ? "pipe" : "file",
                                                 c.options.empty() ? "" : ", " + c.options[0]);
            EXPECT_EQ(many.status, 0) << what << ": " << many.err;
            // Compared inside EXPECT_TRUE so that a failure prints the label and not the whole
            // binary output.
            EXPECT_TRUE(many.out == one.out) << what;
            // The summary has to match too, so it cannot mention the number of workers.
            EXPECT_EQ(many.err, one.err) << what;
        }
    }
}

// Takes the raw output buffers apart by their offsets, checks the header of each and the field
// flags of its records, then joins the packets and compares them with the plain T42 result.
TEST(DecodeCommand, SamplesAreTheOutputBuffersAsReceived) {
    const auto result = RunTeleslice({"decode", SampleCapturePath(), "--format", "samples"});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.out.size() % kTeletextSampleSize, 0u);
    const size_t samples = result.out.size() / kTeletextSampleSize;
    // One buffer for each field the schedule lets through.
    EXPECT_EQ(samples, SampleFields() - kFieldsUnscheduled);
    const std::string expected = SampleThroughDriver();
    std::string packets;
    for (size_t s = 0; s < samples; ++s) {
        const auto* sample = reinterpret_cast<const uint8_t*>(result.out.data() + s * kTeletextSampleSize);
        const unsigned count = sample[kSampleLineCountOffset];
        // Reads a 32-bit little-endian value byte by byte, which needs no alignment and works on
        // any host.
        const auto word = [sample](size_t offset) {
            return static_cast<uint32_t>(sample[offset + 3] << 24 | sample[offset + 2] << 16 | sample[offset + 1] << 8 |
                                         sample[offset]);
        };
        // Numbering counts the skipped fields: the first buffer is for field 20, not field 0.
        EXPECT_EQ(word(kSamplePictureNumberOffset), kFieldsUnscheduled + s);  // the field's index, low half
        EXPECT_EQ(word(kSampleSamplingFrequencyOffset), 35468950u);
        for (unsigned i = 0; i < count; ++i) {
            const auto* record = sample + kTeletextSampleHeaderSize + i * kTeletextLineRecordSize;
            // Flags follow the parity of the field's index: field 20 is even and gives 1, field 21
            // gives 2.
            EXPECT_EQ(record[kRecordFieldFlagsOffset], (kFieldsUnscheduled + s) % 2 ? 2 : 1);
            packets.append(reinterpret_cast<const char*>(record + kRecordPacketOffset), kPacket);
        }
        // Every read brings a zero-filled buffer: what no record uses stays zero.
        const size_t used = kTeletextSampleHeaderSize + count * kTeletextLineRecordSize;
        // The tail begins after the last record in use, so it covers the unused record slots as
        // well as whatever follows them.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sample) + used, kTeletextSampleSize - used),
                  std::string(kTeletextSampleSize - used, '\0'));
    }
    // Joined in buffer and record order, so a lost, repeated or swapped packet shows up here.
    EXPECT_EQ(packets, expected);
}

// A record is the field index, the line number, the field flags and the packet in hex, separated
// by spaces.
TEST(DecodeCommand, RecordsAreOneLineOfNumbersPerPacket) {
    const auto result = RunTeleslice({"decode", SampleCapturePath(), "--format", "records"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string expected = SampleThroughDriver();
    std::string firstHex;
    // The cast keeps bytes of 0x80 and above from being formatted as negative numbers where char
    // is signed.
    for (size_t i = 0; i < kPacket; ++i)
        firstHex += fmt::format("{:02x}", static_cast<uint8_t>(expected[i]));
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "20 5 1 " + firstHex);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), static_cast<long>(expected.size() / kPacket));
}

TEST(DecodeCommand, FixedFieldFlagsReachTheRecordsMasked) {
    // Frame flags 0x13 (field 1 and 2 bits plus a tuner change) give records
    // whose field-flags word is 3.
    const auto result = RunTeleslice({"decode", SampleCapturePath(), "--format", "records", "--field-flags", "0x13"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Each record is four words, so reading by words stays in step. The set keeps the distinct
    // flags: a single "3" means that no record differed, and that there was at least one.
    std::istringstream lines(result.out);
    std::string field, line, flags, hex;
    std::set<std::string> seen;
    while (lines >> field >> line >> flags >> hex) seen.insert(flags);
    EXPECT_EQ(seen, std::set<std::string>{"3"});
}

TEST(DecodeCommand, TextShowsAddressesAndRows) {
    const auto result = RunTeleslice({"decode", SampleCapturePath(), "--format", "text"});
    ASSERT_EQ(result.status, 0) << result.err;
    // One line of text per packet, so a packet that cannot be shown in detail still has to take a
    // line.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), static_cast<long>(SampleThroughDriver().size() / kPacket));
    // The rows searched for cover the different kinds of packet: a page header, a display row, a
    // row of links and the broadcast service data.
    EXPECT_NE(result.out.find("  1/00  P101 0000 erase  |TELESLICE 101  Tue 23 Dec 19:50 |\n"), std::string::npos);
    EXPECT_NE(result.out.find("  1/05  | by our own codec driver, run here      |\n"), std::string::npos);
    EXPECT_NE(result.out.find("  1/27  links: yellow 103/0002, cyan 100, index 100\n"), std::string::npos);
    EXPECT_NE(result.out.find("  8/30  broadcast service data, format 1, NI 7E57, initial page 100, 2025-12-23 "
                              "18:50:00 UTC, local time 19:50:00 (+01:00), status |TELESLICE sample    |\n"),
              std::string::npos);
}

TEST(DecodeCommand, AllLinesDecodesTheFieldsTheScheduleSkips) {
    const auto result = RunTeleslice({"decode", SampleCapturePath(), "--all-lines"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Nothing is cut from the front here, unlike in SampleThroughDriver: with --all-lines the
    // first 20 fields give their packets too.
    EXPECT_EQ(result.out, Repeated(ReadFile(SamplePacketsPath()), TELESLICE_SAMPLE_REPEAT));
}

// synth's packets and decode's differ by the fields the driver's schedule
// passes over after the stream opens: the summary says how many.
TEST(DecodeCommand, SummarySaysHowManyFieldsTheDriverPassedOver) {
    ScratchDirectory dir;
    // Five fields are fewer than the 20 the schedule skips, so the count reported must stop at the
    // 5 that were read.
    WriteFile(dir / "five.vbi", ReadFile(SampleCapturePath()).substr(0, 5 * kFieldBytes));
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> line;  // none: no such line
    } cases[] = {
        {{"decode", SampleCapturePath()}, fmt::format("{}", kFieldsUnscheduled)},
        {{"decode", dir / "five.vbi"}, "5"},
        {{"decode", "--all-lines", SampleCapturePath()}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", dir / "out.t42"});
        // The status is not checked, because the five-field capture gives no packet and so counts
        // as bad input. The summary is printed all the same.
        const auto result = RunTeleslice(args);
        SCOPED_TRACE(args.back());
        // The search with a count puts a line break before this text, so it must start a line of
        // the summary. Without a count the text may not appear anywhere.
        const std::string said = "fields the driver passed over as its stream opened: ";
        if (c.line)
            EXPECT_NE(result.err.find(fmt::format("\n{}{} (its line schedule skips the first {})\n", said, *c.line,
                                                  kFieldsUnscheduled)),
                      std::string::npos)
                << result.err;
        else
            EXPECT_EQ(result.err.find(said), std::string::npos) << result.err;
    }
}

TEST(DecodeCommand, TruncatedCaptureIsDecodedToItsLastWholeField) {
    ScratchDirectory dir;
    const std::string capture = ReadFile(SampleCapturePath());
    // 30 × 36000 + 1234 = 1081234 bytes, which leaves 1234 bytes of a thirty-first field.
    WriteFile(dir / "cut.vbi", capture.substr(0, 30 * kFieldBytes + 1234));
    const auto result = RunTeleslice({"decode", dir / "cut.vbi", "--all-lines"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Thirty fields of 18 packets are 22680 bytes. --all-lines keeps the skipped fields from
    // taking 20 of the thirty away.
    EXPECT_EQ(result.out, Repeated(ReadFile(SamplePacketsPath()), TELESLICE_SAMPLE_REPEAT).substr(0, 30 * kSampleLines * kPacket));
    EXPECT_NE(result.err.find("warning: " + (dir / "cut.vbi") + " ends 1234 bytes into a field of 36000 bytes; "
                              "decoded its 30 whole fields"),
              std::string::npos)
        << result.err;
    // The lost tail is reported twice, as a warning and as a line of the summary.
    EXPECT_NE(result.err.find("fields dropped for a short tail: 1 (1234 of 36000 bytes)"), std::string::npos);
}

TEST(DecodeCommand, RefusedGeometryNamesTheLimit) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    const std::array<Case, 4> cases = {{
        {{"--samples-per-line", "2400"}, "samples per line 2400 is outside 1440..2270"},
        {{"--start-line", "6"}, "last line 23 (start line 6 + 18 lines - 1) is above 22"},
        {{"--start-line", "4", "--lines", "10"}, "start line 4 is below 5"},
        {{"--standard", "ntsc-m"}, "video standard ntsc-m (0x1) is not one the codec takes"},
    }};
    for (const Case& c : cases) {
        // A new directory for each case, so that an output left by one cannot be blamed on
        // another.
        ScratchDirectory dir;
        std::vector<std::string> args = {"decode", SampleCapturePath(), "-o", dir / "out.t42"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = RunTeleslice(args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("STATUS_INVALID_PARAMETER"), std::string::npos) << result.err;
        EXPECT_TRUE(dir.Entries().empty());  // no output, not even an empty one
    }
}

TEST(DecodeCommand, SixteenBitSamplesAreRefusedByEveryCommandOfTheCodec) {
    ScratchDirectory dir;
    // Sixteen-bit samples are asked for in two ways, through the tbc preset and directly with
    // --sample-bits, and the refusal must be the same for both.
    const std::vector<std::vector<std::string>> commands = {
        {"decode", "--preset", "tbc"},
        {"decode", "--all-lines", "--sample-bits", "16"},
        {"scan", "--preset", "tbc"},
        {"pages", "--input-format", "capture", "--preset", "tbc"},
        {"subtitles", "--input-format", "capture", "--preset", "tbc", "-o", dir / "out.srt"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args = command;
        // The capture goes straight after the command's name, ahead of the options.
        args.insert(args.begin() + 1, SampleCapturePath());
        const auto result = RunTeleslice(args);
        EXPECT_EQ(result.status, 1) << command[0];
        EXPECT_NE(result.err.find("the codec reads 8-bit samples only, and this capture's are 16-bit"), std::string::npos)
            << result.err;
    }
    // The subtitles command is the one here that names an output file, and it must not have
    // created it.
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(DecodeCommand, UnwritableOutputIsAnErrorThatSaysSo) {
    ScratchDirectory dir;
    // Three kinds of failure: a parent directory that does not exist, a path that is itself a
    // directory, and a device that opens but fails each write as if the disk were full.
    const std::array<std::pair<std::string, const char*>, 3> cases = {{
        {dir / "missing/out.t42", "No such file or directory"},
        {dir.Path().string(), "it is a directory"},
        {"/dev/full", "No space left on device"},
    }};
    for (const auto& [output, reason] : cases) {
        const auto result = RunTeleslice({"decode", SampleCapturePath(), "-o", output});
        EXPECT_EQ(result.status, 1) << output;
        EXPECT_NE(result.err.find("cannot write " + output + ": " + reason), std::string::npos) << result.err;
    }
    EXPECT_TRUE(dir.Entries().empty());  // no temporary file left behind
}

// An input that is not empty but gives no packet (text, or a capture read
// with the wrong geometry) is bad input: the warnings say why, the summary
// what was read, and the output is not written.
TEST(DecodeCommand, NoPacketFromAnInputIsBadInput) {
    ScratchDirectory dir;
    std::string notes;
    while (notes.size() < 30 * kFieldBytes) notes += "These are notes, not a capture.\n";
    // The line is 32 bytes long, so 33750 of them fill exactly 30 fields and no tail warning gets
    // in the way. Thirty is also more than the 20 the schedule skips, so some fields do reach the
    // slicer.
    WriteFile(dir / "notes.txt", notes);
    // An earlier result under the output's name, which the failed runs below must leave as it is.
    WriteFile(dir / "out.t42", "previous");
    const struct {
        std::vector<std::string> args;
        std::string warning;
    } cases[] = {
        {{"decode", dir / "notes.txt"}, "no teletext packet came out of " + (dir / "notes.txt") + "'s 30 fields"},
        {{"decode", SampleCapturePath(), "--preset", "27mhz"}, "check the capture geometry (scan finds where"},
        {{"decode", "--all-lines", dir / "notes.txt"}, "check the capture geometry"},
    };
    for (const auto& c : cases) {
        // Each input is tried with standard output and with a file, since the closing message
        // differs between them.
        for (const std::string output : {std::string("-"), dir / "out.t42"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-o", output});
            SCOPED_TRACE(args[1] + " -o " + output);
            const auto result = RunTeleslice(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("teleslice: warning: no teletext packet came out"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("\npackets: 0\n"), std::string::npos) << result.err;
            // The input is the second argument, or the third where --all-lines stands before it.
            const std::string input = args[1] == "--all-lines" ? args[2] : args[1];
            // Only a named file is said to be left unwritten; for standard output the message ends
            // after the input's name.
            EXPECT_NE(result.err.find("teleslice: no teletext packet came out of " + input +
                                      (output == "-" ? "\n" : "; " + output + " is not written\n")),
                      std::string::npos)
                << result.err;
            // Empty in both cases: with "-" there were no packets to write, and with a file
            // nothing belongs on standard output.
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(ReadFile(dir / "out.t42"), "previous");
        }
    }
    // The same two files as before the runs, so no temporary file stays behind.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"notes.txt", "out.t42"}));
}

TEST(DecodeCommand, FailedRunLeavesAnExistingOutputAlone) {
    ScratchDirectory dir;
    WriteFile(dir / "out.t42", "previous");
    // The input does not exist, so the run fails before there is anything to put in the output.
    const auto result = RunTeleslice({"decode", dir / "missing.vbi", "-o", dir / "out.t42"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot open " + (dir / "missing.vbi")), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(dir / "out.t42"), "previous");
    // The directory listing shows that no temporary file was left beside the old output.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.t42"});
}

}  // namespace
}  // namespace teleslice::testing
