// `teleslice squash` run as a user runs it: noisy captures from synth,
// alone and together, T42 files and a mix of both.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace teleslice::testing {
namespace {

// The pages `pages` prints, by their heading's number and subcode, without
// the rest of the heading (how many times each was received) and without
// the subtitle page, whose text changes while the sample runs.
std::map<std::string, std::string> PagesOf(const std::string& text) {
    std::map<std::string, std::string> pages;
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("== page ", 0) == 0) {
            current = line.substr(8, line.find(',') - 8);  // "100 subcode 0000"
            if (current.rfind("888", 0) == 0) current.clear();
            continue;
        }
        if (!current.empty()) pages[current] += line + "\n";
    }
    return pages;
}

std::map<std::string, std::string> PagesOfFile(const std::string& path, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"pages", path};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = RunTeleslice(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return PagesOf(result.out);
}

std::string Synth(const ScratchDirectory& dir, const std::string& name, int noise, int seed, int repeat = 1) {
    const std::string path = dir / name;
    const auto result = RunTeleslice({"synth", SamplePacketsPath(), "-o", path, "--noise", std::to_string(noise),
                                      "--rise-time", "3", "--seed", std::to_string(seed), "--repeat",
                                      std::to_string(repeat)});
    EXPECT_EQ(result.status, 0) << result.err;
    return path;
}

TEST(SquashCommand, NoisyRecordingsSquashToTheCleanPages) {
    const auto clean = PagesOfFile(SamplePacketsPath());
    ASSERT_EQ(clean.size(), 8u);
    struct Case {
        int noise;
        int seeds[3];
    };
    // Noise at which no recording alone gives every page right.
    for (const Case& c : {Case{26, {4, 5, 6}}, Case{28, {4, 5, 6}}}) {
        ScratchDirectory dir;
        std::vector<std::string> captures;
        for (const int seed : c.seeds) {
            captures.push_back(Synth(dir, "n" + std::to_string(seed) + ".vbi", c.noise, seed));
            EXPECT_NE(PagesOfFile(captures.back(), {"--all-lines"}), clean) << c.noise << " " << seed;
        }
        // The second recording as T42, for a mix of kinds.
        const auto decoded = RunTeleslice({"decode", "--all-lines", captures[1], "-o", dir / "n.t42"});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        for (const auto& inputs : {captures, std::vector<std::string>{captures[0], dir / "n.t42", captures[2]}}) {
            std::vector<std::string> args{"squash", "--all-lines", "-o", dir / "squashed.t42"};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const auto result = RunTeleslice(args);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_NE(result.err.find("100/0000: 3 transmissions, "), std::string::npos) << result.err;
            EXPECT_EQ(PagesOfFile(dir / "squashed.t42"), clean) << c.noise << " " << inputs[1];
        }
    }
}

// Worn tapes: the tape channel at its severe setting (noise 12 levels, the
// timebase wandering 1.5 samples), read by the tape decoder. No recording
// alone gives every page right; three squash to the clean pages, with no
// page invented (a subcode misread once is left out by --min-copies 2).
TEST(SquashCommand, TapeRecordingsSquashToTheCleanPages) {
    const auto clean = PagesOfFile(SamplePacketsPath());
    ScratchDirectory dir;
    std::vector<std::string> args{"squash", "--decoder", "tape", "--preset", "bt8x8", "--min-copies", "2",
                                  "-o",     dir / "squashed.t42"};
    for (const int seed : {11, 12, 13}) {
        const std::string path = dir / ("t" + std::to_string(seed) + ".vbi");
        const auto drawn = RunTeleslice({"synth", SamplePacketsPath(), "-o", path, "--channel", "vhs", "--severity",
                                         "severe", "--preset", "bt8x8", "--repeat", "2", "--seed",
                                         std::to_string(seed)});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_NE(PagesOfFile(path, {"--decoder", "tape", "--preset", "bt8x8"}), clean) << seed;
        args.push_back(path);
    }
    const auto result = RunTeleslice(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PagesOfFile(dir / "squashed.t42"), clean);
}

TEST(SquashCommand, OneRecordingSendingEachPageThreeTimes) {
    ScratchDirectory dir;
    const std::string capture = Synth(dir, "r.vbi", 26, 7, 3);
    const auto clean = PagesOfFile(SamplePacketsPath());
    // The pages command mends parity errors from one transmission to the
    // next, but takes a byte that passes by chance; the vote does not.
    EXPECT_NE(PagesOfFile(capture, {"--all-lines"}), clean);
    const auto result = RunTeleslice({"squash", "--all-lines", capture, "-o", dir / "squashed.t42"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(PagesOfFile(dir / "squashed.t42"), clean);
}

TEST(SquashCommand, SummaryAndMinCopies) {
    ScratchDirectory dir;
    WriteFile(dir / "a.txt", "page 100\nheader TELESLICE\nrow 1 often\npage 1A5\nheader TELESLICE\nrow 1 once\n");
    WriteFile(dir / "b.txt", "page 100\nheader TELESLICE\nrow 1 often\n");
    for (const char* name : {"a", "b"})
        ASSERT_EQ(RunTeleslice({"compose", dir / (std::string(name) + ".txt"), "-o", dir / (std::string(name) + ".t42")}).status, 0);
    const auto result =
        RunTeleslice({"squash", dir / "a.t42", dir / "b.t42", dir / "b.t42", "--min-copies", "2", "-o", "-"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "100/0000: 3 transmissions, 0 bytes changed by the vote, 0 doubtful\n"
              "1 subpage from 4 transmissions in 11 packets (0 without a readable address); 0 bytes changed by the "
              "vote, 0 doubtful; 1 subpage seen too few times left out\n");
    // Header and row 1 of page 100.
    EXPECT_EQ(result.out.size(), 2 * 42u);
}

TEST(SquashCommand, MistakesAreReported) {
    ScratchDirectory dir;
    WriteFile(dir / "p.txt", "page 100\nheader TELESLICE\n");
    ASSERT_EQ(RunTeleslice({"compose", dir / "p.txt", "-o", dir / "p.t42"}).status, 0);
    WriteFile(dir / "none.t42", std::string(42 * 3, '\0'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"squash", "-o", dir / "x.t42"}, 2, "CAPTURE|FILE.t42 is required"},
        {{"squash", dir / "p.t42", "--preset", "2048x16", "-o", dir / "x.t42"}, 2, "--preset applies to a capture"},
        {{"squash", "-", "-", "--input-format", "t42", "-o", dir / "x.t42"}, 2, "standard input (-) can be read once only"},
        {{"squash", dir / "none.t42", "-o", dir / "x.t42"}, 1, "no teletext page was found in " + dir / "none.t42"},
        {{"squash", dir / "p.t42", "--min-copies", "2", "-o", dir / "x.t42"}, 1, "no teletext page was seen often enough"},
        {{"squash", dir / "p.t42", "--group-difference", "101", "-o", dir / "x.t42"}, 2, "--group-difference"},
        {{"pages", dir / "p.t42", "--min-copies", "2"}, 2, "--min-copies requires --squash"},
        {{"subtitles", dir / "p.t42", "--group-difference", "10", "-o", dir / "x.srt"}, 2,
         "--group-difference requires --squash"},
    };
    for (const Case& c : cases) {
        const auto result = RunTeleslice(c.args);
        EXPECT_EQ(result.status, c.status) << c.message << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.t42"));
}

}  // namespace
}  // namespace teleslice::testing
