// `teleslice synth` run as a user runs it, and what decode makes of its captures.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <sstream>

namespace teleslice::testing {
namespace {

std::string Repeated(const std::string& bytes, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += bytes;
    return out;
}

TEST(SynthCommand, EveryPresetRoundTripsThroughTheDriver) {
    struct Case {
        const char* preset;
        size_t linesPerField;
    };
    const std::array<Case, 4> cases = {{{"range-a", 18}, {"27mhz", 18}, {"2048x16", 16}, {"2048x18", 18}}};
    const std::string packets = ReadFile(SamplePacketsPath());
    for (const Case& c : cases) {
        ScratchDirectory dir;
        const auto made = RunTeleslice({"synth", SamplePacketsPath(), "--preset", c.preset, "--repeat", "2", "--noise",
                                        "3", "--rise-time", "1.5", "-o", dir / "c.vbi"});
        ASSERT_EQ(made.status, 0) << made.err;
        const auto decoded = RunTeleslice({"decode", dir / "c.vbi", "--preset", c.preset});
        ASSERT_EQ(decoded.status, 0) << c.preset << decoded.err;
        // The driver's schedule lets no line through in the first 20 fields.
        EXPECT_EQ(decoded.out, Repeated(packets, 2).substr(20 * c.linesPerField * 42)) << c.preset;
        const auto archival = RunTeleslice({"decode", dir / "c.vbi", "--preset", c.preset, "--all-lines"});
        EXPECT_EQ(archival.out, Repeated(packets, 2)) << c.preset;
    }
}

TEST(SynthCommand, SameSeedSameCaptureOtherSeedOtherNoise) {
    ScratchDirectory dir;
    for (const auto& [name, seed] : {std::pair{"a", "7"}, {"b", "7"}, {"c", "8"}})
        ASSERT_EQ(RunTeleslice({"synth", SamplePacketsPath(), "--noise", "5", "--seed", seed, "-o", dir / name}).status, 0);
    EXPECT_EQ(ReadFile(dir / "a"), ReadFile(dir / "b"));
    EXPECT_NE(ReadFile(dir / "a"), ReadFile(dir / "c"));
    EXPECT_EQ(ReadFile(dir / "a").size(), ReadFile(dir / "c").size());
}

TEST(SynthCommand, PacketsGoOnlyOnTheTeletextLinesGiven) {
    ScratchDirectory dir;
    ASSERT_EQ(RunTeleslice({"synth", SamplePacketsPath(), "--teletext-lines", "7-9,20", "-o", dir / "c.vbi"}).status, 0);
    const auto records = RunTeleslice({"decode", dir / "c.vbi", "--all-lines", "--format", "records"});
    ASSERT_EQ(records.status, 0) << records.err;
    const size_t packets = ReadFile(SamplePacketsPath()).size() / 42;
    EXPECT_EQ(ReadFile(dir / "c.vbi").size(), (packets + 3) / 4 * 36000);  // four packets a field
    EXPECT_EQ(records.out.substr(0, 8), "0 7 1 02");  // field 0, line 7, field 1, magazine 1 row 0
    std::istringstream lines(records.out);
    std::string field, line, rest;
    std::set<std::string> used;
    while (lines >> field >> line >> rest >> rest) used.insert(line);
    EXPECT_EQ(used, (std::set<std::string>{"7", "8", "9", "20"}));
}

TEST(SynthCommand, FrameCounterReportsFramesTheCaptureLost) {
    ScratchDirectory dir;
    ASSERT_EQ(RunTeleslice({"synth", SamplePacketsPath(), "--preset", "2048x16", "--repeat", "3", "-o", dir / "c.vbi"}).status, 0);
    std::string capture = ReadFile(dir / "c.vbi");
    constexpr size_t kFrame = 65536;  // 2048 samples × 16 lines × 2 fields
    ASSERT_GE(capture.size(), 6 * kFrame);
    capture.erase(2 * kFrame, 3 * kFrame);  // frames 2, 3 and 4 lost
    WriteFile(dir / "lossy.vbi", capture);
    const auto decoded = RunTeleslice({"decode", dir / "lossy.vbi", "--preset", "2048x16"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.err.find("frames dropped by the capture (frame counter): 3\n"), std::string::npos) << decoded.err;
    const auto ignored = RunTeleslice({"decode", dir / "lossy.vbi", "--preset", "2048x16", "--no-frame-counter"});
    EXPECT_EQ(ignored.err.find("frame counter"), std::string::npos) << ignored.err;
}

// A file whose size is not a whole number of packets is no T42 file: a
// text file drawn would be a capture of noise.
TEST(SynthCommand, RefusesAFileThatIsNotWholePackets) {
    ScratchDirectory dir;
    WriteFile(dir / "notes.txt", "These are notes, not packets.\n");
    const auto result = RunTeleslice({"synth", dir / "notes.txt", "-o", dir / "c.vbi"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "teleslice: " + dir / "notes.txt" +
                              " is not a T42 file: its 30 bytes are not a whole number of 42-byte packets\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"notes.txt"});
    // Whole packets are drawn, whatever they hold.
    WriteFile(dir / "two.t42", std::string(84, 'x'));
    EXPECT_EQ(RunTeleslice({"synth", dir / "two.t42", "-o", dir / "c.vbi"}).status, 0);
}

// The tape channel at a card's geometry and at a .tbc's: every field whole,
// data lines swinging about their mid level, blank lines at the black level
// (levels at 16 bits are 256 times those at 8, about the .tbc's black).
TEST(SynthCommand, VhsChannelDrawsTapeLikeLinesAtEveryGeometry) {
    struct Case {
        std::vector<std::string> options;
        size_t fieldBytes;
        size_t fieldsPerFrame;
        size_t linesPerField;
        size_t teletextLines;  // of each field
        size_t firstTeletextLine;  // index in the field
        size_t sampleBytes;
        double black;  // the black level, in samples
        double scale;  // sample steps per level
    };
    const std::array<Case, 3> cases = {{
        {{"--preset", "2048x16"}, 2048 * 16, 2, 16, 16, 0, 1, 55, 1},
        {{"--sample-bits", "16"}, 2000 * 18 * 2, 1, 18, 18, 0, 2, 16384, 256},  // the stride follows the sample size
        {{"--preset", "tbc", "--severity", "heavy", "--video-lines", "300-310"}, 313 * 1135 * 2, 1, 313, 17, 5, 2, 16384, 256},
    }};
    const size_t packets = ReadFile(SamplePacketsPath()).size() / 42;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        ScratchDirectory dir;
        std::vector<std::string> args = {"synth", SamplePacketsPath(), "--channel", "vhs", "-o", dir / "c"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto made = RunTeleslice(args);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string capture = ReadFile(dir / "c");
        const size_t fields = (packets + c.teletextLines - 1) / c.teletextLines;
        const size_t frames = (fields + c.fieldsPerFrame - 1) / c.fieldsPerFrame;
        EXPECT_EQ(capture.size(), frames * c.fieldsPerFrame * c.fieldBytes);
        // Mean and spread of a line, in levels about black.
        const auto line = [&](size_t index) {
            const size_t bytes = c.fieldBytes / c.linesPerField;
            double sum = 0, squares = 0;
            const size_t samples = bytes / c.sampleBytes;
            for (size_t k = 0; k < samples; ++k) {
                const auto* p = reinterpret_cast<const uint8_t*>(capture.data() + index * bytes + k * c.sampleBytes);
                const double level = ((c.sampleBytes == 2 ? p[0] | p[1] << 8 : p[0]) - c.black) / c.scale;
                sum += level;
                squares += level * level;
            }
            const double mean = sum / samples;
            return std::pair{mean, std::sqrt(squares / samples - mean * mean)};
        };
        const auto [dataMean, dataSpread] = line(c.firstTeletextLine + 1);
        EXPECT_GT(dataMean, 10);  // about 45 levels above black, over the packet and the blanking
        EXPECT_LT(dataMean, 80);
        EXPECT_GT(dataSpread, 25);
        if (c.firstTeletextLine > 0) {
            const auto [blankMean, blankSpread] = line(0);
            EXPECT_LT(std::abs(blankMean), 20);  // the line's offset drift
            EXPECT_LT(blankSpread, 10);          // its noise
        }
    }
}

TEST(SynthCommand, BadSignalOptionsAreUsageErrors) {
    ScratchDirectory dir;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--repeat", "0"}, {"--noise", "-1"}, {"--noise", "nan"}, {"--rise-time", "1e308"},
          {"--run-in-start", "nan"}, {"--run-in-start", "1e300"}, {"--run-in-start", "-1e19"}, {"--black-level", "nan"},
          {"--white-level", "256"}, {"--teletext-lines", "3-4"}, {"--teletext-lines", "x"}, {"--lines", "0"},
          {"--preset", "tbc"}, {"--video-lines", "7"}, {"--channel", "vhs", "--rise-time", "2"},
          {"--channel", "vhs", "--bandwidth", "-1"}, {"--channel", "vhs", "--poles", "9"},
          {"--channel", "vhs", "--video-lines", "7-8"}, {"--channel", "tape"}}) {
        std::vector<std::string> args = {"synth", SamplePacketsPath(), "-o", dir / "c.vbi"};
        args.insert(args.end(), options.begin(), options.end());
        const auto result = RunTeleslice(args);
        EXPECT_EQ(result.status, 2) << options[0] << " " << options[1] << ": " << result.err;
    }
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace teleslice::testing
