/*
 * Reads and writes the fixed layout of a teletext sample: a header, then line records of equal
 * size, with numbers stored low byte first. BuildSample and the readers use the same offsets, so a
 * layout change reaches both. ForEachRecord in the header ties the readers together, taking its
 * limit from SampleLineCount and each record from SampleRecordAt.
 */
#include "tools/decoding/samples.h"

#include <algorithm>

namespace teleslice {

namespace {

// Going byte by byte makes the result independent of the host's byte order and of alignment: 34 12
// gives 0x1234. bytes must not exceed 8, or the shift would pass the width of the value.
uint64_t LittleEndian(const uint8_t* p, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= uint64_t{p[i]} << (8 * i);
    return value;
}

void PutLittleEndian(uint8_t* p, uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void BuildSample(std::span<uint8_t, kTeletextSampleSize> sample, const SampleFrame& frame,
                 std::span<const SampleLine> lines) {
    // Clears whatever a reused buffer held, so header bytes not set below and unused records read
    // as 0.
    std::fill(sample.begin(), sample.end(), uint8_t{0});
    uint8_t* p = sample.data();
    PutLittleEndian(p + kSampleVideoStandardOffset, frame.videoStandard, 4);
    PutLittleEndian(p + kSampleSamplingFrequencyOffset, frame.samplingRate, 4);
    PutLittleEndian(p + kSamplePictureNumberOffset, static_cast<uint64_t>(frame.pictureNumber), 8);
    PutLittleEndian(p + kSampleDropCountOffset, static_cast<uint64_t>(frame.dropCount), 8);
    // The clamped count is what gets stored, so the header never announces records that were not
    // written.
    const size_t count = std::min<size_t>(lines.size(), kTeletextMaxLines);
    PutLittleEndian(p + kSampleLineCountOffset, count, 2);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* record = p + kTeletextSampleHeaderSize + i * kTeletextLineRecordSize;
        PutLittleEndian(record + kRecordFieldFlagsOffset, lines[i].fieldFlags, 2);
        PutLittleEndian(record + kRecordLineNumberOffset, lines[i].lineNumber, 2);
        std::copy(lines[i].packet->begin(), lines[i].packet->end(), record + kRecordPacketOffset);
    }
}

int64_t SamplePictureNumber(SampleBytes sample) {
    return static_cast<int64_t>(LittleEndian(sample.data() + kSamplePictureNumberOffset, 8));
}

int64_t SampleDropCount(SampleBytes sample) {
    return static_cast<int64_t>(LittleEndian(sample.data() + kSampleDropCountOffset, 8));
}

// The stored count is input, so it is capped at the whole records that fit after the header;
// looping up to the result stays inside the buffer.
unsigned SampleLineCount(SampleBytes sample) {
    constexpr unsigned kFits = (kTeletextSampleSize - kTeletextSampleHeaderSize) / kTeletextLineRecordSize;
    return std::min<unsigned>(static_cast<unsigned>(LittleEndian(sample.data() + kSampleLineCountOffset, 2)), kFits);
}

// index is not checked and must be below SampleLineCount. The packet is a view into the sample,
// valid only as long as its buffer; PacketOf makes a copy that outlives it.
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
