/*
 * Checks that a file read ahead of its consumer comes back complete, in order and in blocks of the
 * size asked, whether or not that size divides the file's length. Each test writes a scratch file,
 * opens it and takes blocks with Next(), where an empty block marks the end. The reader is
 * declared after the input file it uses, so it is destroyed first.
 */
#include "tools/capture/read_ahead.h"

#include "tests/cli/program_runner.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    // The product alone repeats every 256 bytes. Adding i / 256 shifts each period by one, so byte
    // 0 is 0 but byte 256 is 1, and blocks handed out in the wrong order do not compare equal.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + i / 256);
    return bytes;
}

TEST(ReadAhead, HandsOutFullBlocksInOrderAndAShortLastOne) {
    ScratchDirectory dir;
    const std::string bytes = Bytes(10 * 1000 + 123);
    WriteFile(dir / "f", bytes);
    InputFile in(dir / "f");
    ReadAhead ahead(in, 1000);
    std::string seen;
    std::vector<size_t> sizes;
    for (auto block = ahead.Next(); !block.empty(); block = ahead.Next()) {
        sizes.push_back(block.size());
        seen.append(reinterpret_cast<const char*>(block.data()), block.size());
    }
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 123}));
    EXPECT_TRUE(ahead.Next().empty());  // and stays at the end
}

TEST(ReadAhead, FileOfWholeBlocksEndsWithAnEmptyOne) {
    ScratchDirectory dir;
    WriteFile(dir / "f", Bytes(3000));
    InputFile in(dir / "f");
    ReadAhead ahead(in, 1000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ahead.Next().size(), 1000u);
    EXPECT_TRUE(ahead.Next().empty());
}

TEST(ReadAhead, StoppingHalfWayDoesNotWaitForTheRest) {
    ScratchDirectory dir;
    WriteFile(dir / "f", Bytes(1 << 20));
    InputFile in(dir / "f");
    {
        // The file holds 256 blocks and only one is taken. A destructor that waited for the rest
        // to be consumed would hang the test here.
        ReadAhead ahead(in, 4096);
        EXPECT_EQ(ahead.Next().size(), 4096u);
    }  // the destructor stops the thread, which is waiting for a free block
    SUCCEED();
}

TEST(ReadAhead, EmptyFileHasNoBlock) {
    ScratchDirectory dir;
    WriteFile(dir / "f", "");
    InputFile in(dir / "f");
    ReadAhead ahead(in, 1000);
    EXPECT_TRUE(ahead.Next().empty());
}

}  // namespace
}  // namespace teleslice
