// The command line itself: help, version, and what bad usage gets.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace teleslice::testing {
namespace {

TEST(CommandLine, EveryCommandHasHelp) {
    // Pairs a command with one option that its own help has to mention, so a help text belonging
    // to another command would not do.
    const std::array<std::pair<const char*, const char*>, 5> commands = {{
        {"decode", "--all-lines"},
        {"scan", "--shift"},
        {"synth", "--run-in-start"},
        {"pages", "--html"},
        {"compose", "--output"},
    }};
    for (const auto& [command, option] : commands) {
        const auto help = RunTeleslice({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find(std::string("Usage: teleslice ") + command), std::string::npos) << help.out;
        EXPECT_NE(help.out.find(option), std::string::npos) << command;
        // True installed as well as in the source tree: no path of either.
        for (const char* path : {"sample/", "build/", "share/teleslice"})
            EXPECT_EQ(help.out.find(path), std::string::npos) << command << " names " << path;
    }
    // The general help has to name the same commands.
    const auto top = RunTeleslice({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const auto& [command, option] : commands) EXPECT_NE(top.out.find(command), std::string::npos) << command;
}

TEST(CommandLine, VersionNamesTheProgram) {
    const auto version = RunTeleslice({"--version"});
    EXPECT_EQ(version.status, 0);
    // Compares the whole output, so an extra line or a missing newline fails as well.
    EXPECT_EQ(version.out, std::string("teleslice ") + TELESLICE_VERSION + "\n");
}

TEST(CommandLine, BadUsageExitsWithTwo) {
    // Status 2 stands for a wrong command line and 1 for bad input. The test creates none of the
    // files named here, so these arguments have to be refused before a missing input could turn
    // the status into 1.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"decode"},
        {"decode", "x.vbi", "--format", "pdf"},
        {"decode", "x.vbi", "--preset", "4096x32"},
        {"decode", "x.vbi", "--rate", "fast"},
        {"decode", "x.vbi", "--standard", "pal-z"},
        {"decode", "x.vbi", "--field-flags", "sometimes"},
        {"decode", "x.vbi", "--stride", "100"},
        {"decode", "x.vbi", "--shift", "5000"},
        {"synth", "x.t42"},
        {"pages", "x.t42", "--page", "1000"},
        {"pages", "x.t42", "--html", "pages", "-o", "pages.txt"},  // one or the other
    };
    for (const auto& args : cases) {
        const auto result = RunTeleslice(args);
        // back() may not be called on an empty vector, so the case without arguments is shown as
        // "(none)".
        EXPECT_EQ(result.status, 2) << (args.empty() ? "(none)" : args.back()) << ": " << result.err;
        EXPECT_FALSE(result.err.empty());
    }
}

// Every message starts with the program's name, whether the command line
// parser, a command or a warning writes it; a quoted line of the input is
// indented under its message.
TEST(CommandLine, EveryMessageStartsWithTheProgramsName) {
    ScratchDirectory dir;
    WriteFile(dir / "bad.txt", "page 100\nrow 25 x\n");
    // Ten whole pieces of 42 bytes and 5 bytes more, 425 in all, so the file ends inside a packet
    // and the command has something to warn about.
    WriteFile(dir / "tail.t42", ReadFile(SamplePacketsPath()).substr(0, 42 * 10 + 5));
    const struct {
        std::vector<std::string> args;
        const char* first;  // the first line of standard error
    } cases[] = {
        {{"pages"}, "teleslice: CAPTURE|FILE.t42 is required"},
        {{"synth", "-o", dir / "x.vbi"}, "teleslice: PACKETS.t42 is required"},
        {{"decode", "a.vbi", "b.vbi"}, "teleslice: the following argument was not expected: b.vbi"},
        {{"pages", "x.t42", "--region", "x"}, "teleslice: --region: 'x' is not a region (see --help)"},
        {{"decode", "x.vbi", "--threads", "999"}, "teleslice: --threads: "},
        {{"decod"}, "teleslice: 'decod' is not a command"},
        {{"pages", "x.t42", "--page", "999"}, "teleslice: '999' is not a page number"},
        {{"pages", dir / "missing.t42"}, "teleslice: cannot open "},
        {{"compose", dir / "bad.txt", "-o", dir / "x.t42"}, "teleslice: "},
        {{"pages", dir / "tail.t42"}, "teleslice: warning: "},
    };
    for (const auto& c : cases) {
        const auto result = RunTeleslice(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // rfind from position 0 can match nowhere but at the start, which makes it a prefix test.
        // The cases may therefore give just the beginning of a message, such as "teleslice: cannot
        // open ", and leave out the scratch path.
        EXPECT_EQ(result.err.rfind(c.first, 0), 0u) << result.err;
        std::istringstream lines(result.err);
        // Goes through the lines after the first too. A line passes if it has the program's name
        // in front, is indented by four spaces as a quotation, or is the fixed hint about --help;
        // anything else is reported with its text.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("teleslice: ", 0) == 0 || line.rfind("    ", 0) == 0 ||
                line == "Run with --help for more information.")
                continue;
            ADD_FAILURE() << "a line of its own form: " << line;
        }
    }
    // compose quotes the line it refuses, not a template of a right one.
    const auto compose = RunTeleslice({"compose", dir / "bad.txt", "-o", dir / "x.t42"});
    // The slash binds tighter than the plus, so the scratch path is joined before the rest of the
    // message is added around it. The 2 after the path is the line number in bad.txt.
    EXPECT_EQ(compose.err, "teleslice: " + dir / "bad.txt" + ":2: rows are numbered 1 to 24\n    row 25 x\n");
}

TEST(CommandLine, RefusedValuesSayWhatIsValid) {
    // These messages are looked for anywhere in standard error, as the valid values come after the
    // words that name the refused one.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"decode", "x.vbi", "--standard", "ntsc-433"}, "give one of ntsc-m, ntsc-m-j, ntsc-443, pal-b, "},
        {{"pages", "x.t42", "--page", "999"}, "the magazine 1 to 8 and the page 00 to FF in it (100 to 8FF)"},
        {{"subtitles", "x.t42", "--page", "999", "-o", "x.srt"}, "the magazine 1 to 8 and the page 00 to FF in it"},
    };
    for (const auto& c : cases) {
        const auto result = RunTeleslice(c.args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(CommandLine, AWordThatIsNoCommandIsNamed) {
    // The file after the wrong word does not matter: the word itself is refused, with status 2
    // rather than the 1 of a file that cannot be opened.
    const auto result = RunTeleslice({"decod", "x.vbi"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("'decod' is not a command; the commands are decode, scan, synth, pages, subtitles, squash, compose"),
              std::string::npos)
        << result.err;
}

TEST(CommandLine, MissingInputIsBadInput) {
    for (const char* command : {"decode", "scan", "pages"}) {
        // The command line is well formed here, so the failure belongs to the input and gives
        // status 1. The end of the message is the system's own text for a file that does not
        // exist.
        const auto result = RunTeleslice({command, "/nonexistent/capture.vbi"});
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_NE(result.err.find("cannot open /nonexistent/capture.vbi: No such file or directory"), std::string::npos)
            << result.err;
    }
}

// An empty input, a file or standard input, is bad input: a message that
// says so and no output, rather than an empty file and a summary of zeros.
TEST(CommandLine, EmptyInputIsBadInputToEveryCommand) {
    ScratchDirectory dir;
    WriteFile(dir / "empty", "");
    const struct {
        std::vector<std::string> args;  // the input goes after the command
        const char* says;
    } cases[] = {
        {{"decode", "-o", dir / "out.t42"}, "is empty: there is no field to decode"},
        {{"decode", "--all-lines", "-o", dir / "out.t42"}, "is empty: there is no field to decode"},
        {{"decode", "--decoder", "tape", "-o", dir / "out.t42"}, "is empty: there is no field to decode"},
        {{"pages", "--decoder", "tape"}, "is empty: there is no field to decode"},
        {{"scan"}, "is empty: there is no field to scan"},
        {{"pages", "--input-format", "capture"}, "is empty: there is no field to decode"},
        {{"pages", "--input-format", "t42"}, "is empty: there is no packet to read"},
        {{"subtitles", "--input-format", "t42", "-o", dir / "out.srt"}, "is empty: there is no packet to read"},
        {{"synth", "-o", dir / "out.vbi"}, "is empty: there is no packet to draw"},
        {{"compose", "-o", dir / "out.t42"}, "there is nothing to compose"},
    };
    for (const auto& c : cases) {
        // The same emptiness arrives in three ways: as a named file, as an empty file on standard
        // input, and as a pipe closed without a byte. A pipe has no size to ask for, so there the
        // end shows only by reading.
        for (const char* input : {"file", "standard input", "pipe"}) {
            std::vector<std::string> args = c.args;
            const bool file = input == std::string("file");
            // Position 1 is just after the command's name and before its options: {"scan"} becomes
            // {"scan", "-"} for standard input.
            args.insert(args.begin() + 1, file ? dir / "empty" : "-");
            SCOPED_TRACE(args[0] + " " + input);
            // For the named file nothing is passed as input. The other two pass an empty string,
            // which is not the same as no input, and the last argument picks the pipe over the
            // file.
            const auto result = RunTeleslice(args, file ? std::nullopt : std::optional<std::string>(""),
                                             input == std::string("pipe"));
            EXPECT_EQ(result.status, 1) << result.err;
            // The message has to name the source as the user knows it, the file's path or
            // "standard input" in place of "-".
            EXPECT_NE(result.err.find(std::string("teleslice: ") + (file ? dir / "empty" : "standard input")),
                      std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
            // The input is still the sole entry, so the refused run left neither an output file
            // nor a temporary one. This also gives the next round a fresh directory.
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"empty"});
        }
    }
}

// Binary output to a terminal is refused, as compressors refuse it: noise
// there, and bytes a terminal may take as its control codes. Text goes.
TEST(CommandLine, BinaryOutputToATerminalIsRefused) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;  // on standard error; nullptr: output on the terminal instead
    } cases[] = {
        {{"decode", SampleCapturePath()}, 2, "T42 packets would go to standard output, a terminal; give -o FILE to "
                                            "write a file, or --format text for one readable line each"},
        {{"decode", SampleCapturePath(), "--format", "samples"}, 2, "or --format text"},
        {{"decode", SampleCapturePath(), "--format", "t42", "-o", "-"}, 2, "give -o FILE"},
        {{"synth", SamplePacketsPath(), "-o", "-"}, 2, "a raw VBI capture would go to standard output, a terminal; "
                                                       "give -o FILE to write a file\n"},
        {{"compose", SourcePath("sample/pages.txt"), "-o", "-"}, 2, "T42 packets would go to standard output"},
        {{"squash", SamplePacketsPath(), "-o", "-"}, 2, "T42 packets would go to standard output"},
        {{"decode", SampleCapturePath(), "--format", "text"}, 0, nullptr},
        {{"decode", SampleCapturePath(), "--format", "records"}, 0, nullptr},
        {{"pages", SamplePacketsPath(), "--page", "100"}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // Only standard output is the terminal. Standard error still goes to a file, so a refusal
        // can be told apart from bytes that reached the terminal.
        const auto result = RunTelesliceOnTerminal(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.says) {
            EXPECT_EQ(result.err.rfind("teleslice: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_FALSE(result.out.empty());
        }
    }
}

TEST(CommandLine, EveryCommandSaysWhenStandardOutputCannotBeWritten) {
    const std::vector<std::vector<std::string>> cases = {
        {"decode", SampleCapturePath()},
        {"scan", SampleCapturePath()},
        {"synth", SamplePacketsPath(), "-o", "-"},
        {"pages", SamplePacketsPath()},
        {"compose", SourcePath("sample/pages.txt"), "-o", "-"},
        {"--help"},
        {"--version"},
    };
    for (const auto& args : cases) {
        // /dev/full opens like an ordinary file and then fails every write for lack of space. A
        // command that ignored the result of its last write or flush would end with 0 here.
        const auto result = RunTeleslice(args, std::nullopt, false, "/dev/full");
        EXPECT_EQ(result.status, 1) << args[0] << ": " << result.err;
        EXPECT_NE(result.err.find("cannot write standard output"), std::string::npos) << args[0] << ": " << result.err;
    }
}

// Random bytes of awkward sizes, and files that are almost right, through
// every command that reads one: each ends with status 0 or 1.
std::string RandomBytes(size_t size, uint32_t seed) {
    // The generator's sequence for a given seed is fixed by the C++ standard, so a failing input
    // can be made again by running the test again.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST(CommandLine, NoInputFileCrashesAnyCommand) {
    ScratchDirectory dir;
    std::vector<std::string> inputs;
    // The sizes lie around the boundaries of packets: nothing, one byte, one byte short of 42,
    // exactly seven times 42 (294), and then larger ones, the last with 17 bytes left over
    // (108017).
    const std::array<size_t, 6> sizes = {0, 1, 41, 42 * 7, 36000, 36000 * 3 + 17};
    for (size_t i = 0; i < sizes.size(); ++i) {
        inputs.push_back(dir / ("random-" + std::to_string(i)));
        // The index serves as the seed, so each file has its own bytes and not just a longer run
        // of the same ones.
        WriteFile(inputs.back(), RandomBytes(sizes[i], static_cast<uint32_t>(i)));
    }
    // A real capture with every tenth byte broken, and T42 files of it.
    std::string damaged = ReadFile(SampleCapturePath());
    // An exclusive or with a value other than zero changes the byte whatever it was, so each one
    // picked is really damaged. The bytes between stay as they were, which takes the decoder
    // further than pure noise might.
    for (size_t i = 0; i < damaged.size(); i += 10) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    inputs.push_back(dir / "damaged.vbi");
    WriteFile(inputs.back(), damaged);
    inputs.push_back(dir / "random.t42");
    // 500 times 42 bytes and 3 more, 21003 in all: many packets of noise and then an incomplete
    // one.
    WriteFile(inputs.back(), RandomBytes(42 * 500 + 3, 99));

    // Besides the plain commands, these set very small line sizes, down to one line of one sample,
    // and shifts in both directions, where arithmetic on positions is most easily wrong.
    const std::vector<std::vector<std::string>> commands = {
        {"decode"},
        {"decode", "--all-lines", "--format", "text"},
        {"decode", "--preset", "2048x16", "--format", "records"},
        {"decode", "--preset", "27mhz", "--shift", "-30"},
        {"decode", "--all-lines", "--samples-per-line", "100", "--lines", "2"},
        {"decode", "--all-lines", "--samples-per-line", "1", "--lines", "1", "--format", "samples"},
        {"scan"},
        {"scan", "--samples-per-line", "3", "--lines", "1", "--shift", "2"},
        {"pages"},
        {"pages", "--input-format", "t42"},
        {"pages", "--input-format", "capture", "--all-lines", "--html", dir / "html"},  // T42 input refuses --all-lines
        {"compose", "-o", dir / "composed.t42"},
        {"synth", "-o", dir / "synth.vbi"},
    };
    // Each of the 13 commands meets each of the 8 inputs, 104 runs. Their output names differ from
    // the input names, so a run cannot spoil the input of a later one.
    for (const auto& command : commands) {
        for (const std::string& input : inputs) {
            std::vector<std::string> args = command;
            args.insert(args.begin() + 1, input);
            const auto result = RunTeleslice(args);
            // A crash shows as 128 plus its signal, for example 139 for a segmentation fault.
            // Status 2 fails too, because it would mean the command line was refused and the input
            // never tried.
            EXPECT_TRUE(result.status == 0 || result.status == 1)
                << command[0] << " " << input << " exited " << result.status << ": " << result.err;
        }
    }
}

}  // namespace
}  // namespace teleslice::testing
