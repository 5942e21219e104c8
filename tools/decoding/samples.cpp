#include "tools/decoding/samples.h"

#include <algorithm>

namespace teleslice {

namespace {

uint64_t LittleEndian(const uint8_t* p, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= uint64_t{p[i]} << (8 * i);
    return value;
}

}  // namespace

int64_t SamplePictureNumber(SampleBytes sample) {
    return static_cast<int64_t>(LittleEndian(sample.data() + kSamplePictureNumberOffset, 8));
}

int64_t SampleDropCount(SampleBytes sample) {
    return static_cast<int64_t>(LittleEndian(sample.data() + kSampleDropCountOffset, 8));
}

unsigned SampleLineCount(SampleBytes sample) {
    constexpr unsigned kFits = (kTeletextSampleSize - kTeletextSampleHeaderSize) / kTeletextLineRecordSize;
    return std::min<unsigned>(static_cast<unsigned>(LittleEndian(sample.data() + kSampleLineCountOffset, 2)), kFits);
}

SampleRecord SampleRecordAt(SampleBytes sample, unsigned index) {
    const uint8_t* record = sample.data() + kTeletextSampleHeaderSize + size_t{index} * kTeletextLineRecordSize;
    return SampleRecord{
        .field = SamplePictureNumber(sample),
        .fieldFlags = static_cast<uint16_t>(LittleEndian(record + kRecordFieldFlagsOffset, 2)),
        .lineNumber = static_cast<uint16_t>(LittleEndian(record + kRecordLineNumberOffset, 2)),
        .packet = std::span<const uint8_t, kTeletextPacketSize>(record + kRecordPacketOffset, kTeletextPacketSize),
    };
}

Packet PacketOf(const SampleRecord& record) {
    Packet packet;
    std::copy(record.packet.begin(), record.packet.end(), packet.begin());
    return packet;
}

}  // namespace teleslice
