// Drawing teletext lines and frames: NRZ bits at any rate, optional raised
// cosine edges, seeded Gaussian noise, gain and offset.
#include "synth/vbi_synth.h"

#include "synth/random.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace synth {
namespace {

// Rounds to the nearest integer, then clamps, so an overdriven level saturates at 0 or 255; a
// plain cast of 256 would wrap to 0.
uint8_t Quantise(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Fraction of a rising transition at u samples after its midpoint.
double Step(double u, double riseTime) {
    // With no rise time the edge is a hard step, and this early return also keeps the division
    // below from seeing zero.
    if (riseTime <= 0.0) return u >= 0.0 ? 1.0 : 0.0;
    if (u <= -riseTime / 2) return 0.0;
    if (u >= riseTime / 2) return 1.0;
    // Half a cosine period, meeting both clamps without a jump: for a rise time of 4, u = -2 gives
    // 0, u = 0 gives 0.5 and u = 1 about 0.85.
    return 0.5 - 0.5 * std::cos(std::numbers::pi * (u + riseTime / 2) / riseTime);
}

// Fraction of white at sample position t.
double Waveform(double t, double samplesPerBit, const LineSignal& signal, std::span<const uint8_t> bits) {
    const double offset = t - signal.startSample;  // samples into the bits
    if (signal.riseTime <= 0.0) {
        // Floor, not truncation: an offset just before the first bit must give -1 and read as
        // black, where a cast would round it to bit 0.
        const double b = std::floor(offset / samplesPerBit);
        if (b < 0 || b >= static_cast<double>(bits.size())) return 0.0;
        return bits[static_cast<size_t>(b)];
    }
    // Sum of the bits whose interval, widened by half the rise time, covers t.
    const double reach = signal.riseTime / 2;
    // One spare bit on each side absorbs rounding at the edges; a bit out of reach adds 0. With no
    // bits, last is at most -1 and the loop never runs.
    const long first = std::max(0L, static_cast<long>(std::floor((offset - reach) / samplesPerBit)) - 1);
    const long last = std::min(static_cast<long>(bits.size()) - 1,
                               static_cast<long>(std::floor((offset + reach) / samplesPerBit)) + 1);
    double level = 0.0;
    for (long b = first; b <= last; ++b) {
        if (!bits[b]) continue;
        const double begin = static_cast<double>(b) * samplesPerBit;
        const double end = static_cast<double>(b + 1) * samplesPerBit;
        // Each set bit is a rising edge minus a falling one. Between two adjacent set bits the
        // fall of the first and the rise of the second share one position and cancel, so a run of
        // ones stays at full white.
        level += Step(offset - begin, signal.riseTime) - Step(offset - end, signal.riseTime);
    }
    return level;
}

void PushByte(std::vector<uint8_t>& bits, uint8_t byte) {
    for (int b = 0; b < 8; ++b) bits.push_back((byte >> b) & 1);  // least significant bit first
}

}  // namespace

LineSignal DefaultSignal(ULONG samplingFrequency) {
    LineSignal signal;
    signal.startSample = samplingFrequency == kRate27MHz ? 20.0 : 150.0;
    return signal;
}

double SamplesPerBit(double samplingFrequency) { return samplingFrequency / kTeletextBitRate; }

// Bits come in transmission order: 0x55 becomes 1,0,1,0,1,0,1,0 and 0x27 becomes 1,1,1,0,0,1,0,0.
// The packet starts at bit 24.
std::vector<uint8_t> TeletextLineBits(const TeletextPacket& packet) {
    std::vector<uint8_t> bits;
    bits.reserve(kLineBits);
    PushByte(bits, 0x55);  // clock run-in
    PushByte(bits, 0x55);
    PushByte(bits, 0x27);  // framing code
    for (uint8_t byte : packet) PushByte(bits, byte);
    return bits;
}

void DrawBits(std::span<uint8_t> line, double samplingFrequency, const LineSignal& signal,
              std::span<const uint8_t> bits) {
    const double samplesPerBit = SamplesPerBit(samplingFrequency);
    // A fresh generator for each call makes the line depend on its arguments alone: the same
    // signal and seed redraw identical noise.
    SplitMix64 noise(signal.seed);
    for (size_t k = 0; k < line.size(); ++k) {
        const double white = Waveform(static_cast<double>(k), samplesPerBit, signal, bits);
        double level = signal.blackLevel + (signal.whiteLevel - signal.blackLevel) * white;
        if (signal.noise > 0.0) level += signal.noise * noise.Gaussian();
        // Gain and offset come after the noise, so gain scales the noise along with the signal.
        line[k] = Quantise(signal.gain * level + signal.offset);
    }
}

void DrawTeletextLine(std::span<uint8_t> line, double samplingFrequency, const LineSignal& signal,
                      const TeletextPacket& packet) {
    std::vector<uint8_t> bits = TeletextLineBits(packet);
    // Cuts the line off after bitsDrawn bits, leaving the rest black; the min keeps resize from
    // appending zero bits.
    bits.resize(std::min(bits.size(), signal.bitsDrawn));
    DrawBits(line, samplingFrequency, signal, bits);
}

void DrawBlankLine(std::span<uint8_t> line, const LineSignal& signal) {
    // With no bits the waveform is 0 at every position, so the rate passed here has no effect on
    // the result.
    DrawBits(line, kRate35MHz, signal, {});
}

TeletextPacket MakeTestPacket(uint32_t seed) {
    SplitMix64 random(0x7E1E7E47ull ^ seed);
    TeletextPacket packet{};
    for (uint8_t& byte : packet) {
        uint8_t value = static_cast<uint8_t>(random.Next() & 0x7F);
        // Seven random bits plus a parity bit: 0x03 has two ones and becomes 0x83, while 0x01 is
        // already odd and stays.
        if (std::popcount(value) % 2 == 0) value |= 0x80;  // odd parity
        byte = value;
    }
    return packet;
}

FrameLayout DefaultFrameLayout(ULONG samplingFrequency) {
    FrameLayout layout;
    layout.samplingFrequency = samplingFrequency;
    // Only an exact 27 MHz match selects 1440 samples; every other rate gets 2000.
    layout.samplesPerLine = samplingFrequency == kRate27MHz ? kRangeBSamplesPerLine : kRangeASamplesPerLine;
    layout.strideInBytes = layout.samplesPerLine;
    return layout;
}

SynthFrame::SynthFrame(const SynthFrame& other) : record_(other.record_), samples_(other.samples_) {
    // The copied header still points into the other frame's samples, and would dangle once that
    // frame is gone, so it is moved to this frame's own buffer. A pointer to anything else is kept
    // as it is.
    if (other.record_.header.Data == other.samples_.data()) record_.header.Data = samples_.data();
}

SynthFrame& SynthFrame::operator=(const SynthFrame& other) {
    if (this != &other) {
        record_ = other.record_;
        samples_ = other.samples_;
        if (other.record_.header.Data == other.samples_.data()) record_.header.Data = samples_.data();
    }
    return *this;
}

SynthFrame MakeFrame(const FrameLayout& layout, const LineSignal& signal, std::span<const LinePacket> packets) {
    SynthFrame frame;
    // A stride below the line width is raised to it, so that neighbouring lines cannot overlap.
    const ULONG stride = std::max(layout.strideInBytes, layout.samplesPerLine);
    const ULONG bytes = stride * layout.lineCount;
    // Padding survives only in the bytes between a line's last sample and the next stride, since
    // drawing overwrites every sample.
    frame.samples_.assign(bytes, layout.padding);
    for (ULONG i = 0; i < layout.lineCount; ++i) {
        std::span<uint8_t> line(frame.samples_.data() + size_t{i} * stride, layout.samplesPerLine);
        const LinePacket* carried = nullptr;
        // When several packets name the same line the last one wins; an index at or past lineCount
        // is ignored.
        for (const LinePacket& p : packets)
            if (p.lineIndex == i) carried = &p;
        LineSignal lineSignal = carried && carried->signal ? *carried->signal : signal;
        // Offsetting the seed by the line index gives lines that share a signal different noise.
        // The signal is a copy, so the caller's seed is untouched.
        lineSignal.seed += i;
        if (carried)
            DrawTeletextLine(line, layout.samplingFrequency, lineSignal, carried->packet);
        else
            DrawBlankLine(line, lineSignal);
    }

    KSSTREAM_HEADER& header = frame.record_.header;
    // The size covers the frame info as well, which tells a reader that the extended header
    // follows.
    header.Size = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
    header.FrameExtent = bytes;
    header.DataUsed = bytes;
    header.Data = frame.samples_.empty() ? nullptr : frame.samples_.data();

    KS_VBI_FRAME_INFO& info = frame.record_.info;
    info.ExtendedHeaderSize = sizeof(KS_VBI_FRAME_INFO);
    info.dwFrameFlags = layout.frameFlags;
    info.PictureNumber = layout.pictureNumber;
    info.DropCount = layout.dropCount;
    info.dwSamplingFrequency = layout.samplingFrequency;
    info.TvTunerChangeInfo = layout.tuner;
    KS_VBIINFOHEADER& vbi = info.VBIInfoHeader;
    vbi.StartLine = layout.startLine;
    vbi.EndLine = layout.startLine + layout.lineCount - 1;
    vbi.SamplingFrequency = layout.samplingFrequency;
    vbi.VideoStandard = layout.videoStandard;
    vbi.SamplesPerLine = layout.samplesPerLine;
    // Records the stride the samples were laid out with, which can be larger than the one in the
    // layout.
    vbi.StrideInBytes = stride;
    vbi.BufferSize = bytes;
    return frame;
}

}  // namespace synth
