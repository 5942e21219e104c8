// `teleslice compose` run as a user runs it.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

namespace teleslice::testing {
namespace {

TEST(ComposeCommand, PagesBecomePacketsThatAssembleBack) {
    ScratchDirectory dir;
    WriteFile(dir / "pages.txt", "page 150\nheader Hello\nrow 2 {green}Two\n");
    const auto composed = RunTeleslice({"compose", dir / "pages.txt", "-o", "-"});
    ASSERT_EQ(composed.status, 0) << composed.err;
    // At 42 bytes a packet this is 126 bytes.
    EXPECT_EQ(composed.out.size(), 3u * 42);  // header, row 2, and the time-filling header
    const auto pages = RunTeleslice({"pages", "-", "--input-format", "t42"}, composed.out);
    EXPECT_NE(pages.out.find("P150    Hello"), std::string::npos) << pages.out;
    // The colour code {green} takes up the first column and shows as a space, so the word starts
    // in the second.
    EXPECT_NE(pages.out.find("\n Two   "), std::string::npos) << pages.out;
}

// A mistake in the description must stop the run before any output exists. The bad row is on the
// second line of the file, hence the 2 after the file name.
TEST(ComposeCommand, MistakeNamesFileAndLine) {
    ScratchDirectory dir;
    WriteFile(dir / "bad.txt", "page 100\nrow 0 header is not a row\n");
    const auto result = RunTeleslice({"compose", dir / "bad.txt", "-o", dir / "out.t42"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(dir / "bad.txt" + ":2: rows are numbered 1 to 24"), std::string::npos) << result.err;
    // Neither out.t42 nor a temporary file may be left next to the input.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bad.txt"});
}

}  // namespace
}  // namespace teleslice::testing
