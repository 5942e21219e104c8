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

// A sample as the driver lays one out, for packets that did not come out of
// it (the tape decoder's): the header of the frame they came in (no tuner
// change, so channel and country 0; the reserved bytes 0) and one record per
// packet. Records beyond what a sample holds (kTeletextMaxLines) are not
// written; the caller keeps within it.
struct SampleFrame {
    uint32_t videoStandard = 0;
    uint32_t samplingRate = 0;  // Hz
    int64_t pictureNumber = 0;
    int64_t dropCount = 0;
};
struct SampleLine {
    uint16_t fieldFlags;
    uint16_t lineNumber;
    const Packet* packet;
};
void BuildSample(std::span<uint8_t, kTeletextSampleSize> sample, const SampleFrame& frame,
                 std::span<const SampleLine> lines);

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
