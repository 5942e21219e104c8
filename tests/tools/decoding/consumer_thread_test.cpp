/*
 * Sends numbered samples through a ConsumerThread to a Recorder and reads back what arrived. The
 * picture number written by SampleNumbered is the only thing that tells samples apart, so order
 * and loss both show in Recorder::seen. The recorder is read only once Finish has returned, the
 * error has come out, or the ConsumerThread has been destroyed.
 */
#include "tools/decoding/consumer_thread.h"

#include "tools/errors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace teleslice {
namespace {

// Writes the number low byte first over eight bytes, so 700 (0x2BC) is stored as BC 02 and six
// zeros.
std::array<uint8_t, kTeletextSampleSize> SampleNumbered(int64_t number) {
    std::array<uint8_t, kTeletextSampleSize> sample{};
    for (unsigned i = 0; i < 8; ++i) sample[kSamplePictureNumberOffset + i] = static_cast<uint8_t>(number >> (8 * i));
    return sample;
}

// Records the picture numbers it is given; throws at failAt.
class Recorder final : public SampleConsumer {
public:
    void Consume(SampleBytes sample) override {
        // Throwing before the push_back keeps the failing sample out of seen. The default failAt
        // of -1 matches nothing here, since the tests number samples from 0.
        if (SamplePictureNumber(sample) == failAt) throw InputError("cannot write out: disk full");
        seen.push_back(SamplePictureNumber(sample));
    }
    int64_t failAt = -1;
    std::vector<int64_t> seen;
};

TEST(ConsumerThread, PassesEverySampleOnInOrder) {
    // Covers no samples, both sides of 64, and 1000, which is 15 × 64 + 40 and so leaves a
    // remainder.
    for (const int64_t count : {0, 1, 63, 64, 65, 1000}) {
        Recorder recorder;
        ConsumerThread beside(recorder);
        std::vector<int64_t> sent;
        for (int64_t n = 0; n < count; ++n) {
            beside.Consume(SampleNumbered(n * 7));
            sent.push_back(n * 7);
        }
        beside.Finish();
        EXPECT_EQ(recorder.seen, sent) << count << " samples";
    }
}

TEST(ConsumerThread, TheConsumersErrorReachesTheCaller) {
    Recorder recorder;
    recorder.failAt = 100;
    ConsumerThread beside(recorder);
    // Either a later Consume or Finish may raise the error, so both are inside the expectation.
    EXPECT_THROW(
        {
            for (int64_t n = 0; n < 1000; ++n) beside.Consume(SampleNumbered(n));
            beside.Finish();
        },
        InputError);
    // Nothing after the failing sample was passed on.
    ASSERT_EQ(recorder.seen.size(), 100u);
    EXPECT_EQ(recorder.seen.back(), 99);
}

TEST(ConsumerThread, EndingWithoutFinishDoesNotWait) {
    Recorder recorder;
    {
        ConsumerThread beside(recorder);
        for (int64_t n = 0; n < 10; ++n) beside.Consume(SampleNumbered(n));
    }
    EXPECT_EQ(recorder.seen.size(), 0u);  // fewer than a batch: none was handed over
}

}  // namespace
}  // namespace teleslice
