// Test signals for the slicer: VBI lines carrying teletext packets, drawn as
// a capture device samples them, and whole input frames of such lines with
// their stream header and frame information. Used by tests, the
// command-line tool and the benchmarks.
#pragma once

#include "platform/vbi_media.h"
#include "slicer/sampling.h"
#include "slicer/teletext_sample.h"
#include "streams/formats.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace synth {

constexpr double kTeletextBitRate = 6937500.0;  // bit/s of World System Teletext (625 lines)
constexpr size_t kPacketBytes = kTeletextPacketSize;  // after the framing code
constexpr size_t kLineBits = 8 * (3 + kPacketBytes);  // run-in 0x55 0x55, framing 0x27, packet

using TeletextPacket = std::array<uint8_t, kPacketBytes>;

// How a line is drawn. The waveform is NRZ: bit b occupies the interval
// [startSample + b·T, startSample + (b+1)·T) with T = rate / 6.9375 MHz
// samples. With riseTime 0 (the ideal edge) sample k takes the level of the
// bit whose interval contains position k, and black outside all bits.
// Each stored sample is gain · (level + noise) + offset, rounded to the
// nearest integer and clamped to 0..255.
struct LineSignal {
    double startSample = 150.0;  // where the first bit's interval begins, samples (may be fractional)
    double blackLevel = 16.0;    // level of a 0 bit and of the blank line
    double whiteLevel = 200.0;   // level of a 1 bit
    double riseTime = 0.0;       // samples from one level to the other (raised cosine); 0: ideal edge
    double noise = 0.0;          // standard deviation of white Gaussian noise, in levels
    uint64_t seed = 1;           // of the noise; the same seed draws the same noise
    double gain = 1.0;
    double offset = 0.0;
    size_t bitsDrawn = kLineBits;  // draw only the first bits of the line (a partial packet)
};

// The default signal for a rate: run-in at sample 150 at 35.46895 MHz,
// at sample 20 at 27 MHz, both well inside what the slicer decodes.
LineSignal DefaultSignal(ULONG samplingFrequency);

// Samples per bit at the given rate: 5.1126 at 35.46895 MHz, 3.8919 at 27 MHz.
double SamplesPerBit(double samplingFrequency);

// The 360 bits of a teletext line in transmission order (0 or 1 each):
// 0x55 0x55 0x27 and the packet, every byte least significant bit first.
std::vector<uint8_t> TeletextLineBits(const TeletextPacket& packet);

// Draws bits (0 or 1 each) as NRZ into line at the given rate.
void DrawBits(std::span<uint8_t> line, double samplingFrequency, const LineSignal& signal,
              std::span<const uint8_t> bits);

// Draws a teletext line carrying packet.
void DrawTeletextLine(std::span<uint8_t> line, double samplingFrequency, const LineSignal& signal,
                      const TeletextPacket& packet);

// Draws a line without teletext: black level plus the signal's noise.
void DrawBlankLine(std::span<uint8_t> line, const LineSignal& signal);

// A packet of arbitrary but reproducible bytes (odd parity each, like real
// teletext, so runs of equal bits stay short).
TeletextPacket MakeTestPacket(uint32_t seed);

// What a frame describes about itself; StrideInBytes and the frame extent
// follow from the fields below.
struct FrameLayout {
    ULONG samplingFrequency = kRate35MHz;  // Hz, into VBIInfoHeader
    ULONG samplesPerLine = kRangeASamplesPerLine;
    ULONG strideInBytes = kRangeASamplesPerLine;  // at least samplesPerLine
    ULONG startLine = kVbiFirstLine;
    ULONG lineCount = kVbiLinesPerFrame;  // EndLine = startLine + lineCount - 1
    DWORD frameFlags = KS_VBI_FLAG_FIELD1;
    LONGLONG pictureNumber = 0;
    LONGLONG dropCount = 0;
    ULONG videoStandard = KS_AnalogVideo_PAL_B;
    KS_TVTUNER_CHANGE_INFO tuner = {};
    uint8_t padding = 0;  // value of the bytes between samplesPerLine and strideInBytes
};

// 18 lines (5 to 22) of 2000 samples at 35.46895 MHz, or of 1440 at 27 MHz.
FrameLayout DefaultFrameLayout(ULONG samplingFrequency);

// One line of a frame that carries a packet; signal overrides the frame's.
struct LinePacket {
    ULONG lineIndex;  // 0 for the frame's first line
    TeletextPacket packet;
    std::optional<LineSignal> signal = std::nullopt;
};

// A frame as the input stream delivers it: the stream header followed
// directly by its KS_VBI_FRAME_INFO, and the samples its Data points to.
// Copies point at their own samples; a test may change any field afterwards
// (Data, DataUsed, the line range) to describe the frame falsely.
class SynthFrame {
public:
    SynthFrame() = default;
    SynthFrame(const SynthFrame& other);
    SynthFrame& operator=(const SynthFrame& other);
    SynthFrame(SynthFrame&&) noexcept = default;
    SynthFrame& operator=(SynthFrame&&) noexcept = default;

    KSSTREAM_HEADER* Header() { return &record_.header; }
    const KSSTREAM_HEADER* Header() const { return &record_.header; }
    KS_VBI_FRAME_INFO& Info() { return record_.info; }
    const KS_VBI_FRAME_INFO& Info() const { return record_.info; }
    std::vector<uint8_t>& Samples() { return samples_; }
    const std::vector<uint8_t>& Samples() const { return samples_; }
    // The first byte of line i (no check against the line count).
    uint8_t* Line(ULONG i) { return samples_.data() + size_t{i} * record_.info.VBIInfoHeader.StrideInBytes; }

private:
    friend SynthFrame MakeFrame(const FrameLayout&, const LineSignal&, std::span<const LinePacket>);
    struct alignas(8) Record {
        KSSTREAM_HEADER header;
        KS_VBI_FRAME_INFO info;
    };
    static_assert(offsetof(Record, info) == sizeof(KSSTREAM_HEADER),
                  "the frame information must follow the stream header directly");
    Record record_{};
    std::vector<uint8_t> samples_;
};

// A frame of layout.lineCount lines: those listed in packets carry their
// packet (drawn with their own signal if given, else with signal), the others
// are blank. Line i's noise is seeded with signal.seed + i, so lines differ.
// DataUsed and FrameExtent are lineCount × strideInBytes.
SynthFrame MakeFrame(const FrameLayout& layout, const LineSignal& signal, std::span<const LinePacket> packets);

}  // namespace synth
