#include "tools/io.h"

#include "tests/cli/program_runner.h"
#include "tools/errors.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

TEST(OutputFile, AppearsOnlyWhenCommitted) {
    ScratchDirectory dir;
    {
        OutputFile out(dir / "out");
        out.Write("hello");
        EXPECT_EQ(dir.Entries().size(), 1u);  // the temporary file beside the target
        EXPECT_NE(dir.Entries()[0], "out");
        out.Commit();
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out"});
    EXPECT_EQ(ReadFile(dir / "out"), "hello");
}

TEST(OutputFile, AbandonedOutputLeavesTheTargetAsItWas) {
    ScratchDirectory dir;
    WriteFile(dir / "out", "old");
    {
        OutputFile out(dir / "out");
        out.Write(std::string(3 << 20, 'x'));  // more than one buffer, so some reached the file
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out"});
    EXPECT_EQ(ReadFile(dir / "out"), "old");
}

TEST(OutputFile, DirectoryOrMissingParentIsAnError) {
    ScratchDirectory dir;
    EXPECT_THROW(OutputFile(dir.Path().string()), InputError);
    EXPECT_THROW(OutputFile(dir / "missing/out"), InputError);
}

TEST(OutputFile, FullDeviceFailsOnWrite) {
    // /dev/full can be opened but fails writes with ENOSPC. The single byte passes through Write
    // without an exception, and the error must come out of Commit.
    OutputFile out("/dev/full");
    out.Write("x");
    EXPECT_THROW(out.Commit(), InputError);
}

TEST(InputFile, ReadsInBlocksAndKnowsItsSize) {
    ScratchDirectory dir;
    WriteFile(dir / "in", "0123456789");
    InputFile in(dir / "in");
    EXPECT_EQ(in.Size(), 10u);
    uint8_t buffer[4];
    EXPECT_EQ(in.Read(buffer, 4), 4u);
    EXPECT_EQ(in.Read(buffer, 4), 4u);
    // Ten bytes in blocks of four give 4, 4 and a short 2; after that 0 marks the end and is no
    // error.
    EXPECT_EQ(in.Read(buffer, 4), 2u);
    EXPECT_EQ(in.Read(buffer, 4), 0u);
    EXPECT_THROW(InputFile(dir / "missing"), InputError);
    EXPECT_THROW(InputFile(dir.Path().string()), InputError);
}

}  // namespace
}  // namespace teleslice
