#include "tape/tape_decoder.h"

#include "tape/channel_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tape {

namespace {

// The lowest rate that still gives the sequence detector two looks at a
// bit: below 2 samples a bit the phases read the same samples.
constexpr double kMinimumSamplesPerBit = 2.0;

// Correlation with the band-limited run-in and framing code under which a
// line is not decoded at all: the real capture's packets correlate at 0.70
// or more, the ground truth's at 0.72 or more; at 0.5 a few video lines of
// the ground truth (0.51-0.53) decoded as packets.
constexpr double kMinimumCorrelation = 0.6;

// The search near the last packet's start: this many samples either side,
// accepted when its best correlation reaches kNearCorrelation. The real
// capture's starts lie within 7 samples of each other, the synthesiser's
// within 20 (a jitter of 10 either way), and packets correlate at 0.70 or
// more; at 12 samples a line whose start lay outside took a poorer peak
// inside (0.76 against 0.93).
constexpr size_t kNearStarts = 32;
constexpr double kNearCorrelation = 0.7;

// Start offsets tried around each candidate of the packet finder, in
// samples: the known bits' fit has the last word on the start. It fits the
// first, band-limited shape, not the one learnt from the lines: a learnt
// shape may take on a shift of the timing along with the channel, and the
// start would move with it from line to line (by up to half a sample on the
// mild ground truth). The timing loop takes up what differs.
constexpr double kStartSearch = 1.5;
constexpr double kStartStep = 0.25;

// Timing: offsets up to this share of a bit from the start, tracked by a
// loop of the first gains, or of the second, faster ones when the first
// leaves a line's confidence under kRetryConfidence. Severe ground truth
// (the test channel of the time, 400 packets, exact): gains 0.07/0.003
// 84 %, 0.1/0.002 90 %, 0.12/0.003 90.8 %, 0.15/0.006 80 %, 0.2/0.01 72 %;
// with the retry 97.2 % and 0.6 % wrong against 94.4 % and 3.8 %. Bounding
// the offset at 0.3 bit (1.5 samples) rather than 2.5 samples: 93.5 % against 91.5 % on the
// synthesiser's severe channel, the real capture unchanged.
constexpr double kMaxTimingOffsetBits = 0.3;  // 1.5 samples at 5.11 samples a bit
constexpr std::array<TimingLoop, 2> kTimingLoops = {{{0.12, 0.003}, {0.2, 0.01}}};
constexpr double kRetryConfidence = 0.95;

// The channel model: a context's own mean counts as much as the shared
// shape once the line has this many bits of it; a confident line moves the
// shared shape this far towards its own. Real capture: shrinking by 1 bit
// loses a packet (119); 12 reads as 4 does. Learning nothing loses two
// packets and a header (118 packets, 87.8 % as the peer's); 0.5 reads as 0.2.
constexpr double kShrinkBits = 4.0;
constexpr double kLearningRate = 0.2;

// Passes of timing, channel and detection after the first detection, at
// most. Severe ground truth (the test channel of the time, 1120 packets,
// before the retry): 2 passes 65 % exact, 3 79 %, 6 94.4 %, 10 94.7 %, 16
// 95.0 %; with the retry, on the synthesiser's channel (600): 1 pass 86 %,
// 3 91 %, 8 91.5 %. Most lines stop after one pass (the real capture: 1.3
// passes a line on average).
constexpr int kRefinePasses = 8;

// The noise a line is assumed to have at least, in levels squared, so that a
// line the model explains perfectly still gives finite reliabilities.
constexpr double kMinimumNoiseVariance = 1.0;

// A line learnt into the shared channel shape: confident, and every coded
// byte already an allowed value as detected.
bool Exemplary(const TapeLine& line) { return line.locked && line.corrected == 0; }

}  // namespace

size_t LineFormat::BytesPerLine() const {
    return static_cast<size_t>(samplesPerLine) * (format == SampleFormat::kU16LE ? 2 : 1);
}

namespace {

// A count or a rate in whole units, whatever its size ("35468950", not
// "35468950.000000"; 1e200 without overflowing an integer).
std::string Whole(double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

}  // namespace

std::optional<std::string> CheckFormat(const LineFormat& format) {
    if (!(format.samplingRate > 0) || !std::isfinite(format.samplingRate))
        return std::string("the sampling rate must be a positive number of samples a second");
    const double samplesPerBit = format.samplingRate / kTeletextBitRate;
    if (samplesPerBit < kMinimumSamplesPerBit)
        return "a sampling rate of " + Whole(format.samplingRate) +
               " Hz is too low for 6.9375 Mbit/s teletext: the tape decoder needs at least " +
               Whole(kMinimumSamplesPerBit * kTeletextBitRate) + " Hz";
    const double needed = (kPacketBits + 4) * samplesPerBit;
    if (format.samplesPerLine < needed)
        return "a line of " + std::to_string(format.samplesPerLine) + " samples cannot hold a packet: at " +
               Whole(format.samplingRate) + " Hz it needs at least " + Whole(std::ceil(needed)) + " samples";
    if (format.samplesPerLine > (1u << 20))
        return "a line of " + std::to_string(format.samplesPerLine) + " samples is longer than any capture's";
    if (format.format != SampleFormat::kU8 && format.format != SampleFormat::kU16LE)
        return std::string("unknown sample format");
    return std::nullopt;
}

TapeDecoder::TapeDecoder(const LineFormat& format)
    : format_(format),
      samplesPerBit_(format.samplingRate / kTeletextBitRate),
      samples_(format.samplesPerLine),
      finder_(samplesPerBit_, format.samplesPerLine, kPriorPulseWidthBits),
      sampler_(kMaxTimingOffsetBits * samplesPerBit_),
      model_(kPriorPulseWidthBits, kShrinkBits, kLearningRate) {}

const TapeLine& TapeDecoder::Decode(std::span<const uint8_t> line) {
    TapeLine& r = result_;
    r = TapeLine{};
    const size_t n = format_.samplesPerLine;
    if (line.size() < format_.BytesPerLine()) return r;
    if (format_.format == SampleFormat::kU8) {
        for (size_t i = 0; i < n; ++i) samples_[i] = line[i];
    } else {
        // 16-bit samples, scaled to 8-bit levels so that every constant in levels means the same.
        for (size_t i = 0; i < n; ++i) samples_[i] = static_cast<float>(line[2 * i] | line[2 * i + 1] << 8) / 256.0f;
    }
    const std::span<const float> x(samples_);

    // Near the last packet's start first: a tape's lines start within a few
    // samples of each other. Anywhere on the line when nothing there correlates well.
    std::span<const StartCandidate> candidates;
    if (lastStart_ > 0) {
        const size_t near = static_cast<size_t>(lastStart_);
        candidates = finder_.Find(x, near > kNearStarts ? near - kNearStarts : 0, near + kNearStarts);
    }
    if (candidates.empty() || candidates[0].correlation < kNearCorrelation) candidates = finder_.Find(x);
    if (candidates.empty()) return r;
    r.correlation = candidates[0].correlation;
    if (candidates[0].correlation < kMinimumCorrelation) return r;

    // The start: of the finder's candidates and offsets around them, the
    // one whose known bits the channel's shape fits best.
    // Refined between the offsets by a parabola through the best and its neighbours.
    const BitTiming still{};
    constexpr int kOffsets = static_cast<int>(2 * kStartSearch / kStartStep + 1.5);
    double best = INFINITY, start = candidates[0].start;
    for (const StartCandidate& candidate : candidates) {
        if (candidate.correlation < kMinimumCorrelation) continue;
        std::array<double, kOffsets> rms{};
        int lowest = 0;
        for (int i = 0; i < kOffsets; ++i) {
            sampler_.Sample(x, candidate.start - kStartSearch + i * kStartStep, samplesPerBit_, still, levels_,
                            kKnownBits);
            rms[i] = model_.KnownRms(levels_, ChannelModel::kFirstShape);
            if (rms[i] < rms[lowest]) lowest = i;
        }
        if (rms[lowest] >= best) continue;
        best = rms[lowest];
        double fine = 0;
        if (lowest > 0 && lowest + 1 < kOffsets) {
            const double curvature = rms[lowest - 1] - 2 * rms[lowest] + rms[lowest + 1];
            if (curvature > 0) fine = std::clamp(0.5 * (rms[lowest - 1] - rms[lowest + 1]) / curvature, -0.5, 0.5);
        }
        start = candidate.start - kStartSearch + (lowest + fine) * kStartStep;
    }
    Attempt(x, start, kTimingLoops[0], r);
    // A line the first loop leaves doubtful gets a second try with the
    // other; the better reading stays.
    if (r.confidence < kRetryConfidence) {
        TapeLine first = r;
        Attempt(x, start, kTimingLoops[1], r);
        if (first.confidence >= r.confidence) {
            r = first;
            if (r.locked) lastStart_ = r.start;
            return r;  // the model holds the second try's line: nothing to learn from
        }
    }
    if (r.locked) lastStart_ = r.start;
    if (Exemplary(r)) model_.Learn();
    return r;
}

void TapeDecoder::Attempt(std::span<const float> x, double start, const TimingLoop& loop, TapeLine& r) {
    BitTiming timing{};
    const double samplesPerBit = samplesPerBit_;
    sampler_.Sample(x, start, samplesPerBit, timing, levels_);
    double rms = model_.FitKnown(levels_);
    detector_.Run(levels_, model_.Levels(), std::max(rms * rms, kMinimumNoiseVariance), false);

    // Each pass carries the timing the bits before a stretch gave into it,
    // so the stretch detected right grows along the line; a pass that
    // changes no bit ends them. Its detection ran with the model those bits
    // give, so their reliabilities need only the backward pass over it
    // (detecting softly in the first pass, as most lines end there, cost
    // the lines that go on a backward pass for nothing, and the lines that
    // end later a detection again: 6 % of the real capture's instructions).
    bool stood = false;  // the last pass changed no bit
    for (int pass = 0; pass < kRefinePasses && !stood; ++pass) {
        previous_ = detector_.Bits();
        model_.RefineLevels(levels_, previous_.data());
        model_.Expected(previous_.data(), expected_);
        sampler_.TrackTiming(x, start, samplesPerBit, expected_, loop, timing, levels_);
        rms = model_.Refine(levels_, previous_.data());
        detector_.Run(levels_, model_.Levels(), std::max(rms * rms, kMinimumNoiseVariance), false);
        stood = detector_.Bits() == previous_;
    }
    if (stood) {
        detector_.Soften(std::max(rms * rms, kMinimumNoiseVariance));
    } else {
        // The last detection with the model the final bits give, and their reliabilities.
        rms = model_.Refine(levels_, detector_.Bits().data());
        detector_.Run(levels_, model_.Levels(), std::max(rms * rms, kMinimumNoiseVariance), true);
    }

    const PacketDecision& d = decider_.Decide(detector_.Llr().data() + kKnownBits);
    r.start = start;
    r.samplesPerBit = samplesPerBit + (timing[kPacketBits - 1] - timing[0]) / (kPacketBits - 1);
    r.residualRms = rms;
    r.bytes = d.bytes;
    r.reliability = d.reliability;
    r.doubtfulCount = r.corrected = 0;
    for (int i = 0; i < kPacketBytes; ++i) {
        r.doubtful[i] = d.reliability[i] < kDoubtfulNats;
        r.doubtfulCount += r.doubtful[i];
        r.corrected += d.corrected[i];
    }
    r.confidence = d.addressValid && d.codedBytes > 0 ? static_cast<double>(d.cleanBytes) / d.codedBytes : 0.0;
    r.locked = r.confidence >= kLockConfidence;
}

}  // namespace tape
