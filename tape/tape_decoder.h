// The tape decoder: teletext out of band-limited, worn recordings (VHS and
// the like), where the run-in is a ripple on a plateau, every bit smears
// into its neighbours, levels move from line to line and the timebase
// wanders. Independent of the driver and its slicer.
//
// A line goes through five stages, each an object of its own:
// find the packet by correlation with the band-limited
// run-in and framing code, fit its levels and timing, estimate how the
// line's channel shows each pattern of neighbouring bits, detect the bits by
// a sequence detector over that channel, and decide each byte among the
// values its place in the packet allows.
#pragma once

#include "tape/bit_sampler.h"
#include "tape/byte_decider.h"
#include "tape/channel_model.h"
#include "tape/packet_finder.h"
#include "tape/sequence_detector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tape {

enum class SampleFormat { kU8, kU16LE };  // 8-bit, or 16-bit little-endian samples

struct LineFormat {
    double samplingRate = 35468950.0;  // Hz
    uint32_t samplesPerLine = 2048;
    SampleFormat format = SampleFormat::kU8;
    size_t BytesPerLine() const;
};

// Empty when the decoder can work at this geometry, else a message saying
// which limit it breaks.
std::optional<std::string> CheckFormat(const LineFormat&);

// A byte whose reliability stays under this is doubtful: its chosen allowed
// value is less than e^3 ~ 20 times as likely as the best other one. The
// detector's ratios are over-confident (its model error is not noise): at
// the severe ground truth 1.5 nats marks 33 of 134 wrong bytes and 19 right
// ones, 3 nats 39 and 26, 5 nats 49 and 41 (of some 47,000 right).
constexpr float kDoubtfulNats = 3.0f;

struct TapeLine {
    bool locked = false;        // a packet was found (confidence at or over kLockConfidence)
    double start = 0;           // samples: where the run-in's first bit begins
    double samplesPerBit = 0;   // as refined along the line
    // 0..1: the share of the packet's coded bytes whose detected bits were
    // already a value their place allows (parity, Hamming 8/4 or 24/18),
    // once the packet's address is decodable and the run-in correlates;
    // 0 when either fails. A line of noise scores about 0.5, a blank line 0.
    double confidence = 0;
    std::array<uint8_t, 42> bytes{};        // the packet after the framing code
    std::array<float, 42> reliability{};    // nats: log-likelihood margin of the chosen allowed
                                            //   value over the best other allowed value
    std::array<bool, 42> doubtful{};        // reliability under kDoubtfulNats
    uint32_t corrected = 0;                 // bytes whose allowed value differs from the raw bit decision
    uint32_t doubtfulCount = 0;
    // Diagnostics: the correlation of the run-in and framing code (0..1) and
    // the rms of what the channel model leaves unexplained, in sample levels.
    double correlation = 0;
    double residualRms = 0;
};

// Confidence a line needs to give a packet. The real capture's packets all
// score 0.90 or more; the ground truth's lines of noise and video that
// correlate at all score under 0.6; at the severe ground truth 0.9 would
// lose a few right packets (0.17 %) for a few wrong ones, 0.6 changes nothing.
constexpr double kLockConfidence = 0.75;

class TapeDecoder {  // one per worker thread; no static state
public:
    explicit TapeDecoder(const LineFormat&);  // precondition: CheckFormat() gave no message
    // line: exactly format.BytesPerLine() bytes; never read outside it.
    const TapeLine& Decode(std::span<const uint8_t> line);

private:
    // Timing, channel and detection from a start, with one timing loop.
    void Attempt(std::span<const float> line, double start, const TimingLoop& loop, TapeLine& result);

    LineFormat format_;
    double samplesPerBit_;
    std::vector<float> samples_;  // the line as levels, sized once
    PacketFinder finder_;
    BitSampler sampler_;
    ChannelModel model_;
    SequenceDetector detector_;
    ByteDecider decider_;
    BitLevels levels_{};
    BitLevels expected_{};
    std::array<uint8_t, kPacketBits> previous_{};
    TapeLine result_;
    double lastStart_ = 0;  // of the last packet found, 0 before any
};

}  // namespace tape
