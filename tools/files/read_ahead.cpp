/*
 * A worker thread fills two slots in turn through Run and Fill, while the consumer takes them in
 * the same order through Take, which Next and NextPieces wrap. A slot's full flag, guarded by
 * mutex_, says whose it is: the thread writes a slot only while it is not full, and the consumer
 * gets it only once it is. Asking for a block gives back the one before it. A short block or a
 * read error ends both sides.
 */
#include "tools/files/read_ahead.h"

#include "tools/errors.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace teleslice {

ReadAhead::ReadAhead(InputFile& input, size_t blockBytes, size_t pieceBytes)
    : input_(input), blockBytes_(blockBytes), pieceBytes_(pieceBytes) {
    for (Slot& slot : slots_) {
        if (pieceBytes_ == 0)
            slot.bytes.resize(blockBytes);
        else
            slot.pieces.resize(blockBytes / pieceBytes_);
    }
    // Without the pipe stopFds_[0] stays -1, and ReadUnlessStopped then reads without polling.
    if (!input.Size() && ::pipe2(stopFds_, O_CLOEXEC) != 0)
        throw InputError(fmt::format("cannot read {}: {}", input.Name(), std::strerror(errno)));
    thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (stopFds_[1] >= 0) {
        // Nobody reads this byte, so the pipe stays readable and a read that begins to poll only
        // after the write stops too.
        const char wake = 1;
        while (::write(stopFds_[1], &wake, 1) < 0 && errno == EINTR) {
        }
    }
    thread_.join();
    for (const int fd : stopFds_)
        if (fd >= 0) ::close(fd);
}

void ReadAhead::Run() {
    // The slots are filled in turn; slot s is written only while it is not full.
    for (size_t s = 0;; s ^= 1) {
        Slot& slot = slots_[s];
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || !slot.full; });
            if (stop_) return;
        }
        size_t used = 0;
        bool stopped = false;
        std::exception_ptr error;
        try {
            used = Fill(slot, stopped);
        } catch (...) {
            error = std::current_exception();
        }
        // The slot stays not full here; only the destructor causes this, when no consumer should
        // be waiting in Take.
        if (stopped) return;
        {
            std::lock_guard lock(mutex_);
            slot.used = used;
            slot.error = error;
            slot.full = true;
        }
        changed_.notify_all();
        if (error || used < blockBytes_) return;  // the end: nothing more to read
    }
}

std::span<const uint8_t> ReadAhead::Next() {
    const Slot* slot = Take();
    if (slot == nullptr) return {};
    return std::span<const uint8_t>(slot->bytes.data(), slot->used);
}

size_t ReadAhead::NextPieces() {
    const Slot* slot = Take();
    return slot == nullptr ? 0 : slot->used;
}

ReadAhead::Slot* ReadAhead::Take() {
    std::unique_lock lock(mutex_);
    if (handedOut_) {
        slots_[next_ ^ 1].full = false;  // the consumer is done with it
        handedOut_ = false;
        changed_.notify_all();
    }
    if (ended_) return nullptr;
    Slot& slot = slots_[next_];
    changed_.wait(lock, [&] { return slot.full; });
    if (slot.error) {
        ended_ = true;
        std::rethrow_exception(slot.error);
    }
    // A file of exactly two blocks yields a third with used 0, which callers see as the end.
    if (slot.used < blockBytes_) ended_ = true;
    next_ ^= 1;
    handedOut_ = true;
    return &slot;
}

size_t ReadAhead::Fill(Slot& slot, bool& stopped) {
    if (pieceBytes_ == 0) return input_.ReadUnlessStopped(slot.bytes.data(), slot.bytes.size(), stopFds_[0], stopped);
    size_t used = 0;
    for (std::vector<uint8_t>& piece : slot.pieces) {
        // Taken over by the consumer, or never made: a fresh buffer of the
        // exact size.
        if (piece.size() != pieceBytes_) piece = std::vector<uint8_t>(pieceBytes_);
        const size_t n = input_.ReadUnlessStopped(piece.data(), pieceBytes_, stopFds_[0], stopped);
        used += n;
        if (stopped || n < pieceBytes_) break;
    }
    return used;
}

}  // namespace teleslice
