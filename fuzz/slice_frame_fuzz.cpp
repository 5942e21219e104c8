// SliceFrame on frames whose description may lie about everything: strides,
// line ranges, sampling rates, DataUsed, output lengths. Several frames per
// input, so the line schedule and the difference buffer carry state between
// them. The frame data and the output are allocated exactly as large as
// they claim to be, so any access past them is a sanitizer report.
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads fields off the front of the fuzzer's bytes; zeros once they run out.
struct Reader {
    const uint8_t* data;
    size_t size;
    template <typename T>
    T Take() {
        T value{};
        size_t n = sizeof(T) < size ? sizeof(T) : size;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

constexpr size_t kMaxFrameBytes = 64 * 1024;  // wider than 18 lines × 2400 bytes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    if (in.Take<uint8_t>() & 1) ResetLineSchedule();
    for (int frame = 0; frame < 4 && in.size > 0; ++frame) {
        KS_VBI_FRAME_INFO info = in.Take<KS_VBI_FRAME_INFO>();
        size_t dataUsed = in.Take<uint16_t>() % (kMaxFrameBytes + 1);
        size_t outputLength = in.Take<uint16_t>() % (2 * kTeletextSampleSize);

        // Sample bytes: the rest of the input, repeated to fill the frame.
        std::vector<uint8_t> samples(dataUsed);
        for (size_t i = 0; i < dataUsed; ++i) samples[i] = in.size ? in.data[i % in.size] : 0;

        struct alignas(8) FrameWithInfo {
            KSSTREAM_HEADER header;
            KS_VBI_FRAME_INFO info;
        } frameRecord{};
        frameRecord.header.Size = sizeof(KSSTREAM_HEADER);
        frameRecord.header.Data = dataUsed ? samples.data() : nullptr;
        frameRecord.header.DataUsed = static_cast<ULONG>(dataUsed);
        frameRecord.header.FrameExtent = static_cast<ULONG>(dataUsed);
        frameRecord.info = info;

        std::vector<uint8_t> output(outputLength);
        ULONG records = SliceFrame(&frameRecord.header, outputLength ? output.data() : nullptr,
                                   static_cast<ULONG>(outputLength));
        if (records > kTeletextMaxLines) __builtin_trap();
        if (records && kTeletextSampleHeaderSize + records * kTeletextLineRecordSize > outputLength)
            __builtin_trap();

        size_t consumed = in.size < 64 ? in.size : 64;
        in.data += consumed;
        in.size -= consumed;
    }
    return 0;
}
