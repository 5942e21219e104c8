// Teletext samples as the consumer of the output stream reads them: the
// 872-byte buffers the driver completes, their header and their records,
// and the interface through which every completed sample is passed on.
#pragma once

#include "slicer/teletext_sample.h"
#include "teletext/coding.h"

#include <cstdint>
#include <span>
#include <vector>

namespace teleslice {

using SampleBytes = std::span<const uint8_t, kTeletextSampleSize>;

// One record of a sample. field is the sample's picture number: the tool
// numbers the fields it sends from 0.
struct SampleRecord {
    int64_t field;
    uint16_t fieldFlags;
    uint16_t lineNumber;
    std::span<const uint8_t, kTeletextPacketSize> packet;
};

int64_t SamplePictureNumber(SampleBytes sample);
int64_t SampleDropCount(SampleBytes sample);
// The line count as stored, but never more than the buffer holds.
unsigned SampleLineCount(SampleBytes sample);
SampleRecord SampleRecordAt(SampleBytes sample, unsigned index);
// The packet of a record, copied out of the sample.
Packet PacketOf(const SampleRecord& record);

template <typename Function>
void ForEachRecord(SampleBytes sample, Function&& function) {
    const unsigned count = SampleLineCount(sample);
    for (unsigned i = 0; i < count; ++i) function(SampleRecordAt(sample, i));
}

class SampleConsumer {
public:
    virtual ~SampleConsumer() = default;
    virtual void Consume(SampleBytes sample) = 0;
    // A sample whose buffer (exactly kTeletextSampleSize bytes) is handed
    // over: a consumer that keeps samples keeps it without a copy. Others
    // read it where it is.
    virtual void Take(std::vector<uint8_t>&& sample) { Consume(SampleBytes(sample.data(), kTeletextSampleSize)); }
};

}  // namespace teleslice
