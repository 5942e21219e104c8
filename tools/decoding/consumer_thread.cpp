/*
 * Gathers samples into batches on the calling thread and passes them to the consumer on another.
 * One batch at a time changes hands: HandOver waits until full_ is clear, swaps the vectors and
 * sets it, and Run clears it once the batch is done. Call Finish after the last sample, or a
 * partly filled batch is lost.
 */
#include "tools/decoding/consumer_thread.h"

#include <algorithm>

namespace teleslice {

namespace {

// Samples per hand-over: a thread woken per sample would cost more than
// what it takes off the codec's.
constexpr size_t kBatchSamples = 64;

}  // namespace

ConsumerThread::ConsumerThread(SampleConsumer& consumer) : consumer_(consumer) {
    filling_.reserve(kBatchSamples);
    handed_.reserve(kBatchSamples);
    thread_ = std::thread([this] { Run(); });
}

ConsumerThread::~ConsumerThread() { Stop(); }

void ConsumerThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ConsumerThread::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return full_ || stop_; });
        // full_ decides before stop_ does, so a batch already handed over is still passed on when
        // the thread is told to stop.
        if (!full_) return;
        // While full_ is set, handed_ and error_ belong to this thread, so a slow consumer runs
        // without the lock. After an error later batches are emptied unread, which keeps HandOver
        // from waiting forever.
        lock.unlock();
        try {
            if (!error_)
                for (const Sample& sample : handed_) consumer_.Consume(SampleBytes(sample.data(), kTeletextSampleSize));
        } catch (...) {
            error_ = std::current_exception();
        }
        lock.lock();
        handed_.clear();
        full_ = false;
        changed_.notify_all();
    }
}

void ConsumerThread::HandOver() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_; });
    if (error_) std::rethrow_exception(error_);
    std::swap(filling_, handed_);
    full_ = true;
    changed_.notify_all();
}

void ConsumerThread::Consume(SampleBytes sample) { Take(Sample(sample.begin(), sample.end())); }

void ConsumerThread::Take(std::vector<uint8_t>&& sample) {
    filling_.push_back(std::move(sample));
    if (filling_.size() == kBatchSamples) HandOver();
}

void ConsumerThread::Finish() {
    if (!filling_.empty()) HandOver();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_; });
    }
    Stop();
    if (error_) std::rethrow_exception(error_);
}

}  // namespace teleslice
