// Passing samples on from a thread of their own: what is done with them
// (counting for the summary, formatting, writing) then runs beside the
// codec instead of between its fields. Samples go over in batches, in order.
#pragma once

#include "tools/decoding/samples.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace teleslice {

class ConsumerThread final : public SampleConsumer {
public:
    explicit ConsumerThread(SampleConsumer& consumer);
    // Without Finish, samples not yet passed on are dropped.
    ~ConsumerThread() override;
    ConsumerThread(const ConsumerThread&) = delete;
    ConsumerThread& operator=(const ConsumerThread&) = delete;

    // An error the consumer threw for an earlier sample is thrown here.
    void Consume(SampleBytes sample) override;
    // The same, the buffer kept as it is rather than copied.
    void Take(std::vector<uint8_t>&& sample) override;
    // Passes on every sample given, then ends the thread; rethrows the
    // consumer's error.
    void Finish();

private:
    using Sample = std::vector<uint8_t>;  // kTeletextSampleSize bytes

    void HandOver();
    void Run();
    void Stop();

    SampleConsumer& consumer_;
    std::vector<Sample> filling_;  // with this thread
    std::vector<Sample> handed_;   // with the consumer's
    bool full_ = false;            // handed_ waits to be passed on
    bool stop_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace teleslice
