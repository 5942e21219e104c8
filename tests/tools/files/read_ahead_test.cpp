#include "tools/files/read_ahead.h"

#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace teleslice {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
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

// Pieces are buffers of exactly their size; one taken over by the consumer
// is made anew for the next block, and the bytes still come in order.
TEST(ReadAhead, PiecesAreExactBuffersAndOneTakenOverIsMadeAnew) {
    ScratchDirectory dir;
    const std::string bytes = Bytes(7 * 300 + 45);
    WriteFile(dir / "f", bytes);
    InputFile in(dir / "f");
    ReadAhead ahead(in, 900, 300);
    std::string seen;
    std::vector<size_t> sizes;
    for (size_t used = ahead.NextPieces(); used != 0; used = ahead.NextPieces()) {
        sizes.push_back(used);
        for (size_t i = 0; i * 300 < used; ++i) {
            std::vector<uint8_t>& piece = ahead.Piece(i);
            ASSERT_EQ(piece.size(), 300u);
            EXPECT_EQ(piece.capacity(), 300u);
            const std::vector<uint8_t> taken = std::move(piece);  // as the driver's input request does
            seen.append(reinterpret_cast<const char*>(taken.data()), std::min<size_t>(300, used - i * 300));
        }
    }
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(sizes, (std::vector<size_t>{900, 900, 345}));
    EXPECT_EQ(ahead.NextPieces(), 0u);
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

// A pipe's reads bring what its writer has written so far; blocks are still
// handed out full, and a stop wakes a read waiting for a writer that has
// gone quiet.
TEST(ReadAhead, FromAPipeHandsOutFullBlocks) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string bytes = Bytes(5000);
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size(); at += 700) {
            const size_t n = std::min<size_t>(700, bytes.size() - at);
            EXPECT_EQ(::write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fds[1]);
    });
    InputFile in("/dev/fd/" + std::to_string(fds[0]));
    std::string seen;
    std::vector<size_t> sizes;
    {
        ReadAhead ahead(in, 2000);
        for (auto block = ahead.Next(); !block.empty(); block = ahead.Next()) {
            sizes.push_back(block.size());
            seen.append(reinterpret_cast<const char*>(block.data()), block.size());
        }
    }
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(sizes, (std::vector<size_t>{2000, 2000, 1000}));
}

TEST(ReadAhead, StoppingDoesNotWaitForAQuietPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    {
        InputFile in("/dev/fd/" + std::to_string(fds[0]));
        ReadAhead ahead(in, 4096);
    }  // the thread waits in a read that the writer, still there, never ends
    ::close(fds[0]);
    ::close(fds[1]);
    SUCCEED();
}

}  // namespace
}  // namespace teleslice
