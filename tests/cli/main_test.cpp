// The command line itself: help, version, and what bad usage gets.
#include "tests/cli/program_runner.h"

#include <gtest/gtest.h>

namespace teleslice::testing {
namespace {

// Each command is paired with one of its own options; finding that option in the output shows that
// the command's help goes beyond the usage line.
TEST(CommandLine, EveryCommandHasHelp) {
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
    }
    const auto top = RunTeleslice({"--help"});
    EXPECT_EQ(top.status, 0);
    // The general help must name every command but is not held to list their options.
    for (const auto& [command, option] : commands) EXPECT_NE(top.out.find(command), std::string::npos) << command;
}

TEST(CommandLine, VersionNamesTheProgram) {
    const auto version = RunTeleslice({"--version"});
    EXPECT_EQ(version.status, 0);
    // An exact comparison: an extra word or a missing newline on standard output fails it.
    EXPECT_EQ(version.out, std::string("teleslice ") + TELESLICE_VERSION + "\n");
}

TEST(CommandLine, BadUsageExitsWithTwo) {
    // None of the files named here is created. A missing input gives status 1 in the test below,
    // so a 2 also shows that the usage was judged before a missing file could decide the status.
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
    };
    for (const auto& args : cases) {
        const auto result = RunTeleslice(args);
        // args.back() is undefined on an empty vector, so the run without arguments gets a label
        // of its own.
        EXPECT_EQ(result.status, 2) << (args.empty() ? "(none)" : args.back()) << ": " << result.err;
        EXPECT_FALSE(result.err.empty());
    }
}

TEST(CommandLine, MissingInputIsBadInput) {
    for (const char* command : {"decode", "scan", "pages"}) {
        const auto result = RunTeleslice({command, "/nonexistent/capture.vbi"});
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_NE(result.err.find("cannot open /nonexistent/capture.vbi: No such file or directory"), std::string::npos)
            << result.err;
    }
}

}  // namespace
}  // namespace teleslice::testing
