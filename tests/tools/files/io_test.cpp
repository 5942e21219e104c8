/*
 * Checks how output files come into being and how input files are read, by looking at the
 * directory and the bytes left behind. An output is constructed, written and then committed; the
 * tests stop after different steps and compare the directory's entries and the target's content.
 * Cases that end the process or give up its user run in a forked child, whose exit status carries
 * the verdict back to the test.
 */
#include "tools/files/io.h"

#include "tests/tools/program_runner.h"
#include "tools/errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(OutputFile, ReplacedFileKeepsItsMode) {
    ScratchDirectory dir;
    WriteFile(dir / "out", "old");
    ::chmod((dir / "out").c_str(), 0640);
    WriteWholeFile(dir / "out", "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    // The mask drops the file type bits: a regular file of this mode has st_mode 0100640, and 0640
    // remains.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir / "out"), "new");
}

// Runs body in a child process and returns how it ended: its exit status, or
// 128 + the signal that ended it.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    // _exit ends the child here, so it never goes on to run the rest of the parent's tests.
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by SIGINT, signal 2, gives 130; one whose body returned 3 gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OutputFile, AFileItsUserMayNotWriteIsRefused) {
    // The directory lets anyone replace the file; the file's mode lets no
    // one but root write it, so the child runs as nobody.
    ScratchDirectory dir;
    ::chmod(dir.Path().c_str(), 0777);
    WriteFile(dir / "out", "old");
    ::chmod((dir / "out").c_str(), 0444);
    const int ended = InChild([&] {
        // The group goes first, since a process that has given up root may no longer change it.
        // The child's codes are 0 for the expected refusal, 1 for a file that opened, 2 for
        // another message and 3 for a user that could not be changed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
        try {
            OutputFile out(dir / "out");
            return 1;
        } catch (const InputError& error) {
            return std::strstr(error.what(), "Permission denied") != nullptr ? 0 : 2;
        }
    });
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(ReadFile(dir / "out"), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out"});
}

TEST(OutputFile, ProgramEndedBySignalLeavesNoTemporaryFile) {
    ScratchDirectory dir;
    WriteFile(dir / "out", "old");
    for (const int signal : {SIGINT, SIGTERM}) {
        const int ended = InChild([&] {
            OutputFile out(dir / "out");
            // The signal comes while the output is still open and uncommitted, so its destructor
            // has no chance to run. The 1 is returned only if the signal did not end the child.
            out.Write(std::string(3 << 20, 'x'));
            ::raise(signal);
            return 1;
        });
        EXPECT_EQ(ended, 128 + signal);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out"});
    }
    EXPECT_EQ(ReadFile(dir / "out"), "old");
}

TEST(OutputFile, FullDeviceFailsOnWrite) {
    OutputFile out("/dev/full");
    // One byte is accepted here without an error; the full device shows itself when Commit is
    // called.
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
    EXPECT_EQ(in.Read(buffer, 4), 2u);
    EXPECT_EQ(in.Read(buffer, 4), 0u);
    EXPECT_THROW(InputFile(dir / "missing"), InputError);
    EXPECT_THROW(InputFile(dir.Path().string()), InputError);
}

}  // namespace
}  // namespace teleslice
