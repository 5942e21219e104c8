// The packet source, as the commands that read packets use it: run as a
// user runs them.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace teleslice::testing {
namespace {

// Options that only a capture uses do nothing to T42 input: refused, so that
// nobody takes the pages (or subtitles) for ones a driver image, every line or
// a geometry made. Every command that reads T42 refuses them alike.
TEST(PacketSource, RefusesCaptureOptionsWithT42Input) {
    const std::string t42 = SamplePacketsPath();
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--driver-image", "teleslice.sys"}, "--driver-image applies to a capture; " + t42 + " is read as T42 (its name"},
        {{"--all-lines"}, "--all-lines applies to a capture"},
        {{"--preset", "27mhz"}, "--preset applies to a capture"},
        {{"--lines", "20"}, "--lines applies to a capture"},
        {{"--no-frame-counter"}, "--no-frame-counter applies to a capture"},
        {{"--shift", "2"}, "--shift applies to a capture"},
        {{"--decoder", "tape"}, "--decoder applies to a capture"},
        {{"--threads", "2"}, "--threads applies to a capture"},
        {{"--input-format", "t42", "--rate", "27000000"}, "--rate applies to a capture; " + t42 + " is read as T42\n"},
    };
    ScratchDirectory dir;
    const std::vector<std::vector<std::string>> commands = {{"pages", t42}, {"subtitles", t42, "-o", dir / "x.srt"}};
    for (const auto& command : commands)
        for (const auto& c : cases) {
            std::vector<std::string> args = command;
            args.insert(args.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(::testing::PrintToString(args));
            const auto result = RunTeleslice(args);
            EXPECT_EQ(result.status, 2);
            EXPECT_TRUE(result.out.empty());
            EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "x.srt"));
        }
}

}  // namespace
}  // namespace teleslice::testing
