// Teletext lines as a VHS recording shows them once played back and
// captured: a band-limited, sharpened, slightly non-linear luminance channel
// with timebase wander, line-to-line level drift, noise and black clipping.
// Ground truth for the tape decoder's tests and the benchmark.
#pragma once

#include "synth/vbi_synth.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace synth {

// The channel, in the order the signal meets it: NRZ between the black and
// white levels → luminance low-pass → the player's sharpening (pre- and
// overshoot) and an optional echo → non-linearity → the line's gain and
// offset → noise → black clipping → the output's sample size.
//
// Levels are 8-bit levels whatever the output: a 16-bit output is
// kTapeBlack16 + 256 · (level − blackLevel), so its noise and swing read the
// same in units of 256.
// The defaults were chosen against the real bt8x8 capture of a tape
// (../shared/captures), with the bits its peer decoder read taken as known,
// over the 102 lines that match them cleanly. At the bit centres the real 0
// bits sit near 62 and the 1 bits near 138 (±38 about 100), the run-in
// ripples ±18 about 102, the framing code peaks near 197, the pre-shoot
// before the run-in dips to 28, and a 5-tap linear fit leaves 9.5 levels rms
// more than a per-5-bit-context lookup (√(linear² − lookup²)). The defaults,
// at noise σ 2, give 61, 143, ±19 about 106, 188, 35 and 8. A 3 MHz low-pass,
// the figure usually quoted for VHS, leaves the run-in a ripple of ±45: the
// real tape passes less at 3.47 MHz. What neither model explains on the real
// tape (a lookup leaves 14.5 levels rms against about 5 of noise) this
// channel does not reproduce: slow sag of held levels and faster wander were
// tried and either left it near the noise or flattened the swing.
struct TapeChannel {
    double blackLevel = 55.0;   // levels: blanking and 0 bits, as recorded (the real tape's blanking)
    double whiteLevel = 160.0;  // levels: 1 bits as recorded, before the channel smears them
    double bandwidthMHz = 2.3;  // −3 dB frequency of the luminance low-pass; 0: no low-pass (ideal edges)
    int poles = 4;              // order of that low-pass (Butterworth), 1 to 8
    double peaking = 0.8;       // fraction: gain of the player's sharpening; a step shows −peaking/2 of its
                                // height peakingDelayNs before and after it
    double peakingDelayNs = 160.0;
    double echo = 0.0;           // fraction: extra smear, a delayed copy of the signal (DC gain stays 1)
    double echoDelayNs = 290.0;  // about two bit periods
    double fallSlowdown = 0.6;   // fraction: falling edges take this much longer than rising ones
    double nonLinearity = 0.1;   // fraction of the swing: a level u (0 black, 1 white) becomes u + γ·u·(1 − u)
    double noiseLevels = 2.0;    // σ of white Gaussian noise, levels
    double wanderSamples = 0.0;  // peak timing offset along a line, samples (bounded by it)
    double wanderPeriodSamples = 800.0;  // typical period of that wander, samples
    double startJitterSamples = 10.0;    // the run-in starts uniformly within ± this of its nominal sample
    double gainDrift = 0.03;             // σ of a line's gain about 1 (fraction), applied about blackLevel
    double offsetDriftLevels = 3.0;      // σ of a line's offset, levels
    double clipLevel = 0.0;              // levels: the tape's black clip; nothing comes out below it
};

enum class TapeSeverity { Mild, Heavy, Severe };

// The named channels; every field not listed in the table is the default
// above. mild: noise σ 2 levels; heavy: σ 6, wander 0.5 sample; severe: σ 12,
// wander 1.5 samples.
TapeChannel TapePreset(TapeSeverity severity);
std::optional<TapeSeverity> ParseTapeSeverity(std::string_view name);  // "mild", "heavy", "severe"
std::string_view TapeSeverityName(TapeSeverity severity);

constexpr uint32_t kRate4fscPal = 17734475;  // Hz, 4 × the PAL colour subcarrier: the rate of a PAL .tbc

// ld-decode/vhs-decode's 16-bit black level (0x4000) of a PAL .tbc.
constexpr double kTapeBlack16 = 16384.0;
constexpr double kTapeScale16 = 256.0;  // 16-bit steps per 8-bit level

struct TapeFormat {
    double samplingRate = kRate35MHz;  // Hz
    size_t samplesPerLine = 2048;
    int sampleBits = 8;  // 8, or 16 little-endian
    size_t LineBytes() const { return samplesPerLine * (sampleBits == 16 ? 2 : 1); }
};

// Where a teletext line's run-in starts by default, samples: at 4fsc PAL
// (a .tbc line, which holds the whole line from its sync) 12 µs into the
// line (the codec's own range A puts its default run-in 11.5 µs in); else where a bt8x8 card shows it (sample
// 100 at 35.46895 MHz, scaled to the rate). Either is brought forward when
// the packet, its jitter and a few samples of blanking would not fit.
double DefaultTapeRunInStart(const TapeFormat& format, const TapeChannel& channel);

// What the channel did to one line: its ground truth.
struct TapeLine {
    double startSample = 0.0;  // where the first bit's rise is half way (after jitter), samples
    double gain = 1.0;         // the line's gain about blackLevel
    double offsetLevels = 0.0;
    // The wander, two sines: TimingOffset(k) = Σ amplitude·sin(2π·k/period + phase).
    struct Wave {
        double amplitude = 0.0;  // samples
        double period = 1.0;     // samples
        double phase = 0.0;      // radians
    };
    Wave wander[2];
    // Samples by which the line's content arrives late at sample k: the
    // sample shows what an undisturbed channel shows at k − TimingOffset(k).
    double TimingOffset(double k) const;
};

// Draws lines through one channel at one format. Building it tabulates the
// channel's step response once; drawing allocates only its edge list.
class TapeLineDrawer {
public:
    TapeLineDrawer(const TapeChannel& channel, const TapeFormat& format);

    const TapeChannel& Channel() const { return channel_; }
    const TapeFormat& Format() const { return format_; }

    // line holds format.LineBytes() bytes (a shorter one gets its first samples). startSample is the run-in's
    // nominal start (DefaultTapeRunInStart), before jitter; seed decides
    // everything random on the line.
    TapeLine DrawTeletextLine(std::span<uint8_t> line, double startSample, const TeletextPacket& packet,
                              uint64_t seed) const;
    TapeLine DrawBits(std::span<uint8_t> line, double startSample, std::span<const uint8_t> bits,
                      uint64_t seed) const;
    // No teletext: blanking (black) with the line's drift and noise.
    TapeLine DrawBlankLine(std::span<uint8_t> line, uint64_t seed) const;
    // No teletext: steps of random luminance between black and beyond white
    // across the line, through the same channel.
    TapeLine DrawVideoLine(std::span<uint8_t> line, uint64_t seed) const;

    // The sample of the channel's black, without noise or drift (16 bits:
    // kTapeBlack16).
    uint16_t BlackSample() const;

    // The levels before quantisation (no clipping either) of DrawBits, one a
    // sample: for tests that measure the channel itself.
    std::vector<double> BitLevels(double startSample, std::span<const uint8_t> bits, uint64_t seed,
                                  TapeLine* truth = nullptr) const;

    // The channel's response at x samples after a rising (or falling) step of
    // height 1 is half way: 0 long before, 1 long after.
    double StepResponse(double x, bool rising) const;

private:
    struct Edge {
        double time;   // samples
        double delta;  // levels, before the non-linearity
    };
    TapeLine DrawLine(std::span<const Edge> edges, double startSample, uint64_t seed,
                      std::vector<double>& levels) const;
    uint16_t Sample(double level) const;  // clipped and quantised to the format
    void Store(std::span<uint8_t> line, std::span<const double> levels) const;
    std::vector<Edge> BitEdges(double startSample, std::span<const uint8_t> bits) const;

    TapeChannel channel_;
    TapeFormat format_;
    double samplesPerBit_;
    // Tabulated responses over [-lead_, lag_] samples, every 1/kSteps sample.
    double lead_ = 0.0;  // samples before a step where its response begins
    double lag_ = 0.0;   // samples after it where the response has settled
    std::vector<double> rise_;
    std::vector<double> fall_;
};

}  // namespace synth
