// SliceFrame on frames whose description may lie about everything: strides,
// line ranges, sampling rates, DataUsed, output lengths; and on lines that
// carry teletext drawn at fuzzer-chosen positions, levels and noise, so the
// bit loop and the re-synchronisation run on every path. Several frames per
// input, so the line schedule and the difference buffer carry state between
// them.
//
// Checked: the literal reference slicer gives the same count, the same
// output bytes, the same schedule and the same difference row after every
// frame; nothing outside the header and the records is written (bytes 34 to
// 39 and everything past the last record keep their poison); a frame refused
// by the argument checks leaves the output untouched. The frame data and the
// output are allocated exactly as large as they are said to be, so any
// access past them is a sanitizer report.
#include "fuzz/fuzz_input.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "tests/support/reference_slicer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using fuzzing::Check;
using fuzzing::ExactBuffer;
using fuzzing::FuzzInput;

namespace {

constexpr size_t kMaxFrameBytes = 48 * 1024;  // wider than 18 lines × 2400 bytes
constexpr int kMaxFrames = 4;

// Samples per teletext bit in 1/256 sample: 35.46895 / 6.9375 = 5.1126,
// 27 / 6.9375 = 3.8919.
constexpr uint32_t kBitWidth35MHz = 1309;
constexpr uint32_t kBitWidth27MHz = 996;

// A cheap generator for noise and packet bytes; the fuzzer picks the seeds.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Draws a teletext line (run-in 0x55 0x55, framing code 0x27, 42 bytes)
// as NRZ with uniform noise: integer arithmetic only, cheap enough for
// millions of frames.
void DrawTeletextLine(std::span<uint8_t> line, FuzzInput& in, bool at27MHz) {
    const uint32_t start = in.Take<uint8_t>() + (at27MHz ? 0u : 80u);  // first bit, samples
    const uint8_t black = in.Take<uint8_t>();
    const uint8_t white = in.Take<uint8_t>();
    const uint32_t noise = in.Take<uint8_t>() % 24;  // peak noise, levels
    Lcg random{in.Take<uint32_t>()};
    const uint32_t bitsDrawn = 24 + in.Take<uint8_t>() * 2u;  // up to 534: whole lines and cut ones

    uint8_t bytes[45] = {0x55, 0x55, 0x27};
    for (size_t i = 3; i < sizeof(bytes); ++i) bytes[i] = static_cast<uint8_t>(random.Next());
    const uint32_t width = at27MHz ? kBitWidth27MHz : kBitWidth35MHz;
    const uint32_t bits = std::min<uint32_t>(bitsDrawn, 8 * sizeof(bytes));
    uint32_t bit = 0;       // bit under sample k, once k reaches start
    uint32_t intoBit = 0;   // 1/256 samples from the bit's start
    for (size_t k = 0; k < line.size(); ++k) {
        int level = black;
        if (k >= start && bit < bits) {
            if ((bytes[bit / 8] >> (bit % 8)) & 1) level = white;
            intoBit += 256;
            while (intoBit >= width) {
                intoBit -= width;
                ++bit;
            }
        }
        if (noise != 0) level += static_cast<int>(random.Next() % (2 * noise + 1)) - static_cast<int>(noise);
        line[k] = static_cast<uint8_t>(std::clamp(level, 0, 255));
    }
}

// Fills the frame's samples line by line: raw fuzzer bytes, a flat level,
// or a drawn teletext line; whatever lies past the described lines is raw.
void FillSamples(std::span<uint8_t> samples, ULONG stride, ULONG lines, bool at27MHz, FuzzInput& in) {
    in.FillRepeating(samples);
    if (stride == 0) return;
    for (ULONG i = 0; i < lines && i < kLineScheduleLines; ++i) {
        const size_t begin = size_t{i} * stride;
        if (begin >= samples.size()) break;
        const size_t length = std::min<size_t>(stride, samples.size() - begin);
        std::span<uint8_t> line = samples.subspan(begin, length);
        switch (in.Take<uint8_t>() % 4) {
        case 0:  // raw bytes, as filled
            break;
        case 1:
            std::fill(line.begin(), line.end(), in.Take<uint8_t>());
            break;
        default:
            DrawTeletextLine(line, in, at27MHz);
            break;
        }
    }
}

// The schedule and difference row an input starts from: every run is
// reproducible from its input alone.
void SetInitialState(FuzzInput& in, ReferenceSlicer& reference) {
    switch (in.Take<uint8_t>() % 4) {
    case 0:  // as at load
        std::fill(std::begin(LineSchedule), std::end(LineSchedule), 0);
        break;
    case 1:
        ResetLineSchedule();
        break;
    case 2:  // every line decoded
        std::fill(std::begin(LineSchedule), std::end(LineSchedule), kScheduleCarriesTeletext);
        break;
    default:
        for (LONG& counter : LineSchedule) {
            const int8_t b = in.Take<int8_t>();
            counter = b < 0 ? kScheduleCarriesTeletext : b % 3;
        }
        break;
    }
    const LONG row = in.Take<int8_t>();
    std::fill(std::begin(DifferenceBuffer), std::end(DifferenceBuffer), row);
    std::copy(std::begin(LineSchedule), std::end(LineSchedule), reference.schedule.begin());
    std::copy(std::begin(DifferenceBuffer), std::end(DifferenceBuffer), reference.difference.begin());
}

struct alignas(8) FrameRecord {
    KSSTREAM_HEADER header;
    KS_VBI_FRAME_INFO info;
};

bool Unchanged(const uint8_t* bytes, size_t from, size_t to, uint8_t poison) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != poison) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    ReferenceSlicer reference;
    SetInitialState(in, reference);

    const int frames = 1 + in.Take<uint8_t>() % kMaxFrames;
    for (int frame = 0; frame < frames; ++frame) {
        const uint8_t shape = in.Take<uint8_t>();
        FrameRecord record{};
        record.info = in.Take<KS_VBI_FRAME_INFO>();
        KS_VBIINFOHEADER& vbi = record.info.VBIInfoHeader;
        // Plausible shapes often enough that the lines get decoded; the raw
        // fields otherwise, lies included.
        if (shape & 0x01) vbi.SamplingFrequency = (shape & 0x02) ? kRate27MHz : kRate35MHz;
        if (shape & 0x04) vbi.StrideInBytes = 1 + in.Take<uint16_t>() % 2600;
        if (shape & 0x08) vbi.EndLine = vbi.StartLine + in.Take<uint8_t>() % 21 - 1;
        const ULONG lines = static_cast<USHORT>(static_cast<USHORT>(vbi.EndLine - vbi.StartLine) + 1);
        const uint64_t described = uint64_t{vbi.StrideInBytes} * std::min<ULONG>(lines, kLineScheduleLines);

        uint64_t dataUsed = in.Take<uint32_t>();
        if (shape & 0x10) dataUsed = described - std::min<uint64_t>(described, (shape & 0x20) ? in.Take<uint16_t>() % 512 : 0);
        dataUsed = std::min<uint64_t>(dataUsed, kMaxFrameBytes);
        ExactBuffer samples(dataUsed);
        FillSamples(samples.span(), vbi.StrideInBytes, lines, vbi.SamplingFrequency == kRate27MHz, in);

        record.header.Size = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
        record.header.Data = (dataUsed == 0 && (shape & 0x40)) ? nullptr : samples.data();
        record.header.DataUsed = static_cast<ULONG>(dataUsed);
        record.header.FrameExtent = static_cast<ULONG>(dataUsed);

        size_t outputLength = (shape & 0x80) ? kTeletextSampleSize : in.Take<uint16_t>() % (2 * kTeletextSampleSize + 1);
        const uint8_t poison = in.Take<uint8_t>();
        const bool nullOutput = outputLength == 0 && in.Flag();
        ExactBuffer output(outputLength, poison);
        ExactBuffer expected(outputLength, poison);

        const ULONG records = SliceFrame(&record.header, nullOutput ? nullptr : output.data(),
                                         static_cast<ULONG>(outputLength));
        const ULONG expectedRecords = reference.SliceFrame(&record.header, nullOutput ? nullptr : expected.data(),
                                                           static_cast<ULONG>(outputLength));

        Check(records == expectedRecords, "record count differs from the reference slicer");
        Check(std::memcmp(output.data(), expected.data(), outputLength) == 0,
              "output bytes differ from the reference slicer");
        Check(std::equal(std::begin(LineSchedule), std::end(LineSchedule), reference.schedule.begin()),
              "line schedule differs from the reference slicer");
        Check(std::equal(std::begin(DifferenceBuffer), std::end(DifferenceBuffer), reference.difference.begin()),
              "difference row differs from the reference slicer");

        Check(records <= kTeletextMaxLines, "more records than a frame has lines");
        const bool refused = record.header.Data == nullptr || lines == 0 || vbi.StrideInBytes == 0 || nullOutput ||
                             outputLength < kTeletextSampleHeaderSize;
        if (refused) {
            Check(records == 0, "a refused frame yielded records");
            Check(Unchanged(output.data(), 0, outputLength, poison), "a refused frame wrote the output");
            continue;
        }
        const size_t used = kTeletextSampleHeaderSize + size_t{records} * kTeletextLineRecordSize;
        Check(used <= outputLength, "records written past the output's length");
        Check(Unchanged(output.data(), 34, 40, poison), "reserved header bytes 34 to 39 were written");
        Check(Unchanged(output.data(), used, outputLength, poison), "bytes past the last record were written");
        USHORT lineCount;
        std::memcpy(&lineCount, output.data() + kSampleLineCountOffset, sizeof(lineCount));
        Check(lineCount == records, "line count field differs from the records returned");
    }
    return 0;
}
