// Reading a capture ahead, on a thread of its own, while the codec works on
// the block before: the copy out of the page cache, or out of a pipe whose
// writer then keeps writing, runs beside the decoding instead of inside it.
// A read that waits for a pipe's writer is woken when the reader is stopped.
#pragma once

#include "tools/files/io.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace teleslice {

class ReadAhead {
public:
    // Blocks of blockBytes, all full but the last. With pieceBytes (a
    // divisor of blockBytes), each block is read into pieces of that size,
    // every one a buffer of exactly its size that the consumer may take over:
    // a field then reaches the driver's input request without a copy of its
    // own, and a read past its end is still one past a buffer's end.
    ReadAhead(InputFile& input, size_t blockBytes, size_t pieceBytes = 0);
    // Stops reading (also a read waiting for a pipe's writer) and waits for
    // the thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block, valid until the next call; empty at the end of the
    // file. A read error is rethrown here.
    std::span<const uint8_t> Next();
    // The same with pieces: the bytes of the next block (0 at the end), read
    // into Piece(0), Piece(1), ... of it, each valid until the next call.
    // The consumer may move a piece's bytes away; the reader makes it anew.
    size_t NextPieces();
    std::vector<uint8_t>& Piece(size_t i) { return slots_[next_ ^ 1].pieces[i]; }

private:
    struct Slot {
        std::vector<uint8_t> bytes;                // without pieces
        std::vector<std::vector<uint8_t>> pieces;  // with them
        size_t used = 0;
        bool full = false;  // read, not yet handed out and given back
        std::exception_ptr error;
    };

    void Run();

    size_t Fill(Slot& slot, bool& stopped);
    Slot* Take();  // the next full slot, handed out; null at the end

    InputFile& input_;
    size_t blockBytes_;
    size_t pieceBytes_;
    std::array<Slot, 2> slots_;
    size_t next_ = 0;              // the slot the consumer takes next
    bool handedOut_ = false;       // the slot before next_ is with the consumer
    bool ended_ = false;           // the consumer saw the last block
    bool stop_ = false;
    int stopFds_[2] = {-1, -1};  // a pipe: written to wake a read that waits for a writer
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace teleslice
