#include "tools/capture/read_ahead.h"

#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace teleslice {

ReadAhead::ReadAhead(InputFile& input, size_t blockBytes, size_t blocks)
    : input_(input), blockBytes_(blockBytes), slots_(std::max<size_t>(blocks, 2)) {
    for (Slot& slot : slots_) slot.bytes.resize(blockBytes);
    freeSlots_ = slots_.size();
    // With many small blocks, the thread is woken once half of them are
    // free again, not for every one.
    resumeAt_ = std::max<size_t>(1, slots_.size() / 2);
    if (!input.Size() && ::pipe2(stopFds_, O_CLOEXEC) != 0)
        throw InputError(fmt::format("cannot read {}: {}", input.Name(), std::strerror(errno)));
    thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    freed_.notify_all();
    if (stopFds_[1] >= 0) {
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
    for (size_t s = 0;; s = (s + 1) % slots_.size()) {
        Slot& slot = slots_[s];
        {
            std::unique_lock lock(mutex_);
            if (slot.full) {
                readerWaits_ = true;
                freed_.wait(lock, [&] { return stop_ || freeSlots_ >= resumeAt_; });
                readerWaits_ = false;
            }
            if (stop_) return;
        }
        if (slot.bytes.size() != blockBytes_) slot.bytes.resize(blockBytes_);
        size_t used = 0;
        bool stopped = false;
        std::exception_ptr error;
        try {
            used = input_.ReadUnlessStopped(slot.bytes.data(), slot.bytes.size(), stopFds_[0], stopped);
        } catch (...) {
            error = std::current_exception();
        }
        if (stopped) return;
        {
            std::lock_guard lock(mutex_);
            slot.used = used;
            slot.error = error;
            slot.full = true;
            --freeSlots_;
        }
        filled_.notify_one();
        if (error || used < slot.bytes.size()) return;  // the end: nothing more to read
    }
}

std::span<const uint8_t> ReadAhead::Next() {
    std::unique_lock lock(mutex_);
    if (handedOut_) {
        // The consumer is done with it.
        slots_[(next_ + slots_.size() - 1) % slots_.size()].full = false;
        handedOut_ = false;
        ++freeSlots_;
        if (readerWaits_ && freeSlots_ == resumeAt_) freed_.notify_one();
    }
    if (ended_) return {};
    Slot& slot = slots_[next_];
    filled_.wait(lock, [&] { return slot.full; });
    if (slot.error) {
        ended_ = true;
        std::rethrow_exception(slot.error);
    }
    if (slot.used < blockBytes_) ended_ = true;
    next_ = (next_ + 1) % slots_.size();
    handedOut_ = true;
    return std::span<const uint8_t>(slot.bytes.data(), slot.used);
}

std::vector<uint8_t>* ReadAhead::Storage() {
    // The slot handed out is the consumer's alone until the next call to
    // Next, which gives it back under the lock.
    if (!handedOut_) return nullptr;
    Slot& slot = slots_[(next_ + slots_.size() - 1) % slots_.size()];
    return slot.used == slot.bytes.size() ? &slot.bytes : nullptr;
}

}  // namespace teleslice
