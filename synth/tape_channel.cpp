// The tape channel: a line's level changes (NRZ edges, or video steps) each
// contribute the channel's tabulated step response, sampled at times moved
// by the line's wander; the sum goes through the non-linearity, the line's
// drift, noise and clipping.
#include "synth/tape_channel.h"

#include "synth/random.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace synth {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kSteps = 32;                  // table entries per sample of the step response
constexpr double kSettled = 1e-5;           // of a unit step: where its response counts as settled
constexpr double kTbcRunInSeconds = 12e-6;   // after the line's sync
constexpr double kCardRunInSample = 100.0;   // at 35.46895 MHz: the middle of the real tape's 89-110

// Step response of an order-n Butterworth low-pass, x in radians of its
// cut-off (ω·t): 1 + Re Σ r_k·exp(p_k·x) over the left-half-plane poles p_k.
class Butterworth {
public:
    // Finds the poles, then the residues by partial fractions. Order 1 gives the single pole -1
    // and residue -1, so Step(x) is 1 - exp(-x).
    explicit Butterworth(int order) {
        std::complex<double> dc = 1.0;
        for (int k = 0; k < order; ++k) {
            poles_.push_back(std::polar(1.0, kPi * (2.0 * k + order + 1) / (2.0 * order)));
            // The product of the negated poles is the filter's numerator, which makes its gain at
            // DC 1 and lets the step settle at 1.
            dc *= -poles_.back();
        }
        for (size_t k = 0; k < poles_.size(); ++k) {
            // Starting from the pole itself accounts for the 1/s of the step input; the loop then
            // adds the distances to the other poles.
            std::complex<double> d = poles_[k];
            for (size_t j = 0; j < poles_.size(); ++j)
                if (j != k) d *= poles_[k] - poles_[j];
            residues_.push_back(dc / d);
        }
    }
    double Step(double x) const {
        if (x <= 0.0) return 0.0;
        double y = 1.0;
        // Complex poles come in conjugate pairs whose imaginary parts cancel, so adding the real
        // parts alone loses nothing.
        for (size_t k = 0; k < poles_.size(); ++k) y += std::real(residues_[k] * std::exp(poles_[k] * x));
        return y;
    }
    // Radians after which the response stays within kSettled of 1.
    double Settle() const {
        double decay = 1.0;
        double weight = 0.0;
        for (size_t k = 0; k < poles_.size(); ++k) {
            decay = std::min(decay, -std::real(poles_[k]));
            weight += std::abs(residues_[k]);
        }
        return std::log(weight / kSettled) / decay;
    }
    // Radians at which the response first reaches one half.
    double Half() const {
        double low = 0.0;
        double high = 1.0;
        while (Step(high) < 0.5) high *= 2.0;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (low + high);
            (Step(mid) < 0.5 ? low : high) = mid;
        }
        return 0.5 * (low + high);
    }

private:
    std::vector<std::complex<double>> poles_;
    std::vector<std::complex<double>> residues_;
};

double Uniform(SplitMix64& random, double low, double high) { return low + (high - low) * random.Uniform(); }

}  // namespace

// Mild keeps the default gain and offset drift (0.03 and 3 levels). A value outside the
// enumeration yields the plain defaults, which have no wander.
TapeChannel TapePreset(TapeSeverity severity) {
    TapeChannel channel;
    switch (severity) {
        case TapeSeverity::Mild:
            channel.noiseLevels = 2.0;
            channel.wanderSamples = 0.15;
            break;
        case TapeSeverity::Heavy:
            channel.noiseLevels = 6.0;
            channel.wanderSamples = 0.5;
            channel.gainDrift = 0.06;
            channel.offsetDriftLevels = 5.0;
            break;
        case TapeSeverity::Severe:
            channel.noiseLevels = 12.0;
            channel.wanderSamples = 1.5;
            channel.gainDrift = 0.1;
            channel.offsetDriftLevels = 8.0;
            break;
    }
    return channel;
}

// Compares against TapeSeverityName, so each spelling is kept in one place; the match is exact,
// case included. A new severity has to join this list as well as the switches, or its name is not
// recognised.
std::optional<TapeSeverity> ParseTapeSeverity(std::string_view name) {
    for (TapeSeverity s : {TapeSeverity::Mild, TapeSeverity::Heavy, TapeSeverity::Severe})
        if (TapeSeverityName(s) == name) return s;
    return std::nullopt;
}

std::string_view TapeSeverityName(TapeSeverity severity) {
    switch (severity) {
        case TapeSeverity::Mild: return "mild";
        case TapeSeverity::Heavy: return "heavy";
        case TapeSeverity::Severe: return "severe";
    }
    return "";
}

double DefaultTapeRunInStart(const TapeFormat& format, const TapeChannel& channel) {
    // The rate is a double, so it is matched within 1 Hz. 4fsc PAL gives 12 µs · 17734475 Hz,
    // about 212.8 samples; a 27 MHz capture gives 100 · 27 / 35.46895, about 76.1.
    const double start = std::abs(format.samplingRate - kRate4fscPal) < 1.0
                             ? kTbcRunInSeconds * format.samplingRate
                             : kCardRunInSample * format.samplingRate / kRate35MHz;
    // A few samples of blanking stay after the packet's last bit.
    const double latest = static_cast<double>(format.samplesPerLine) -
                          static_cast<double>(kLineBits) * SamplesPerBit(format.samplingRate) -
                          channel.startJitterSamples - channel.wanderSamples - 4.0;
    // The lower bound wins: on a line too short for the packet the run-in starts at sample 0 and
    // the packet's end falls off the line.
    return std::max(0.0, std::min(start, latest));
}

// DrawLine gives the two waves 0.6 and 0.4 of wanderSamples, so their sum cannot exceed that
// setting.
double TapeLine::TimingOffset(double k) const {
    double offset = 0.0;
    for (const Wave& w : wander) offset += w.amplitude * std::sin(2.0 * kPi * k / w.period + w.phase);
    return offset;
}

// Works on its own copies of channel and format. Both tables cover the same range, so StepResponse
// needs only one pair of limits.
TapeLineDrawer::TapeLineDrawer(const TapeChannel& channel, const TapeFormat& format)
    : channel_(channel), format_(format), samplesPerBit_(SamplesPerBit(format.samplingRate)) {
    // Must precede the filter's construction. Channel() reports the clamped order.
    channel_.poles = std::clamp(channel_.poles, 1, 8);
    const double nsToSamples = format.samplingRate * 1e-9;
    const double peak = channel_.peakingDelayNs * nsToSamples;
    const double echo = channel_.echoDelayNs * nsToSamples;
    if (channel_.bandwidthMHz <= 0.0) {
        // Sharpening acts one peaking delay before the step, and the last change comes at the
        // later of its delay and the echo's, within this range. The tables stay empty, which is
        // how StepResponse recognises this case.
        lead_ = peak;
        lag_ = peak + echo;
        return;  // ideal edges: StepResponse computes them exactly
    }
    const Butterworth filter(channel_.poles);
    const double half = filter.Half();
    const double settle = filter.Settle();
    const double rise = 2.0 * kPi * channel_.bandwidthMHz * 1e6 / format.samplingRate;  // radians a sample
    // With the default slowdown of 0.6 a falling edge runs at rise / 1.6. A negative slowdown
    // counts as 0, so falling edges are never the faster ones.
    const double fall = rise / (1.0 + std::max(0.0, channel_.fallSlowdown));
    // The slower edge needs the longer window, so the smaller rate sets both limits; the extra
    // sample is a margin.
    lead_ = half / std::min(rise, fall) + peak + 1.0;
    lag_ = settle / std::min(rise, fall) + peak + echo + 1.0;
    // The two extra entries leave a right-hand neighbour for interpolation at the end of the
    // range.
    const auto size = static_cast<size_t>(std::ceil((lead_ + lag_) * kSteps)) + 2;
    for (auto [table, edgeOmega] : {std::pair{&rise_, rise}, std::pair{&fall_, fall}}) {
        const double omega = edgeOmega;  // a copy: clang 14 cannot capture a structured binding in a lambda
        table->resize(size);
        // Shifting by the half point puts x = 0 where the low-pass alone is half way, for either
        // speed. Without it the slower falling edges would also arrive later and shorten or
        // stretch the bits.
        const double centre = half / omega;  // samples from the filter's start to its half point
        const auto step = [&](double x) { return filter.Step(omega * (x + centre)); };
        for (size_t i = 0; i < size; ++i) {
            const double x = -lead_ + static_cast<double>(i) / kSteps;
            // The weights of the three taps add up to 1, and the echo is divided out below, so a
            // settled step keeps its height.
            const double sharpened =
                (1.0 + channel_.peaking) * step(x) - 0.5 * channel_.peaking * (step(x - peak) + step(x + peak));
            (*table)[i] = (sharpened + channel_.echo * step(x - echo)) / (1.0 + channel_.echo);
        }
    }
}

// Falling edges also run from 0 to 1 here; the caller's negative delta turns them downwards.
double TapeLineDrawer::StepResponse(double x, bool rising) const {
    // These two limits also keep the table position below from going negative or far past the end.
    if (x <= -lead_) return 0.0;
    if (x >= lag_) return 1.0;
    if (rise_.empty()) {
        const double peak = channel_.peakingDelayNs * format_.samplingRate * 1e-9;
        const double echo = channel_.echoDelayNs * format_.samplingRate * 1e-9;
        const auto step = [](double u) { return u >= 0.0 ? 1.0 : 0.0; };
        // With peaking 0.8 and no echo, an ideal step reads 0, then -0.4 during the delay before
        // it, 1.4 during the delay after it, and then 1.
        const double sharpened =
            (1.0 + channel_.peaking) * step(x) - 0.5 * channel_.peaking * (step(x - peak) + step(x + peak));
        return (sharpened + channel_.echo * step(x - echo)) / (1.0 + channel_.echo);
    }
    const std::vector<double>& table = rising ? rise_ : fall_;
    const double position = (x + lead_) * kSteps;
    // Capped at the last but one entry, because the interpolation reads i + 1.
    const auto i = std::min(static_cast<size_t>(position), table.size() - 2);
    const double f = position - static_cast<double>(i);
    return table[i] + f * (table[i + 1] - table[i]);
}

// Emits an edge only where the bit changes, in rising time order, which DrawLine's search depends
// on. Bits 1, 1, 0 at the default levels give +105 at startSample and -105 two bit periods later.
// No bits give no edges.
std::vector<TapeLineDrawer::Edge> TapeLineDrawer::BitEdges(double startSample, std::span<const uint8_t> bits) const {
    std::vector<Edge> edges;
    const double swing = channel_.whiteLevel - channel_.blackLevel;
    uint8_t previous = 0;
    for (size_t b = 0; b <= bits.size(); ++b) {
        const uint8_t bit = b < bits.size() ? (bits[b] ? 1 : 0) : 0;  // blanking after the last bit
        if (bit != previous)
            edges.push_back({startSample + static_cast<double>(b) * samplesPerBit_, bit ? swing : -swing});
        previous = bit;
    }
    return edges;
}

// The edges must be sorted by time. Each sample sums the settled edges from a running total and
// only the nearby ones through StepResponse. The returned truth covers jitter, gain, offset and
// wander, but not noise.
TapeLine TapeLineDrawer::DrawLine(std::span<const Edge> nominal, double startSample, uint64_t seed,
                                  std::vector<double>& levels) const {
    // Every random draw of the line comes from its seed, in this order.
    SplitMix64 random(seed);
    TapeLine truth;
    // Drawn even when the jitter setting is 0, so changing a strength leaves the other draws of
    // the same seed alone.
    const double jitter = channel_.startJitterSamples * Uniform(random, -1.0, 1.0);
    truth.startSample = startSample + jitter;
    // The floor stops a rare large negative draw from flattening or inverting the line.
    truth.gain = std::max(0.2, 1.0 + channel_.gainDrift * random.Gaussian());
    truth.offsetLevels = channel_.offsetDriftLevels * random.Gaussian();
    // The floor keeps both periods above zero, since TimingOffset divides by them. The default 800
    // gives waves of 640 to 1200 and of 200 to 360 samples.
    const double period = std::max(1.0, channel_.wanderPeriodSamples);
    truth.wander[0] = {0.6 * channel_.wanderSamples, period * Uniform(random, 0.8, 1.5), 0.0};
    truth.wander[1] = {0.4 * channel_.wanderSamples, period * Uniform(random, 0.25, 0.45), 0.0};
    // The phases are drawn after both periods; moving them would change every line that an
    // existing seed produces.
    truth.wander[0].phase = Uniform(random, 0.0, 2.0 * kPi);
    truth.wander[1].phase = Uniform(random, 0.0, 2.0 * kPi);

    std::vector<Edge> edges(nominal.begin(), nominal.end());
    // Deltas +105, -105, +105 give 0, 105, 0, 105.
    std::vector<double> before(edges.size() + 1, 0.0);  // before[i]: sum of the deltas of edges 0..i-1
    for (size_t i = 0; i < edges.size(); ++i) {
        edges[i].time += jitter;
        before[i + 1] = before[i] + edges[i].delta;
    }
    const double black = channel_.blackLevel;
    const double swing = channel_.whiteLevel - black;
    levels.resize(format_.samplesPerLine);
    for (size_t k = 0; k < levels.size(); ++k) {
        const double t = static_cast<double>(k) - truth.TimingOffset(static_cast<double>(k));
        // Edges at or before t - lag_ have settled; those after t + lead_ have not begun.
        const auto first = std::lower_bound(edges.begin(), edges.end(), t - lag_,
                                            [](const Edge& e, double time) { return e.time < time; });
        // Settled edges count in full without being visited, so the work per sample depends on the
        // edges within the response window, not on the line's length.
        double level = black + before[static_cast<size_t>(first - edges.begin())];
        for (auto e = first; e != edges.end() && e->time < t + lead_; ++e)
            level += e->delta * StepResponse(t - e->time, e->delta > 0);
        // Equal black and white levels would divide by zero here. The curve leaves black and white
        // in place and bends what lies between: at the defaults u = 0.5 becomes 0.525, and level
        // 107.5 becomes about 110.1.
        if (swing != 0.0) {
            const double u = (level - black) / swing;
            level = black + swing * (u + channel_.nonLinearity * u * (1.0 - u));
        }
        // Gain acts about black, so blanking moves by the offset alone. Gain 1.03 and offset 3
        // take 160 to 166.15.
        levels[k] = black + truth.offsetLevels + truth.gain * (level - black);
    }
    // Noise comes last in the draw order, so switching it off leaves the line's other random
    // values unchanged.
    if (channel_.noiseLevels > 0.0)
        for (double& level : levels) level += channel_.noiseLevels * random.Gaussian();
    return truth;
}

uint16_t TapeLineDrawer::Sample(double level) const {
    // Clipping happens in 8-bit levels, before scaling. In 16 bits the default black 55 becomes
    // 16384 and white 160 becomes 16384 + 256 · 105 = 43264; the clamps hold overshoot and noise
    // within the sample's range.
    level = std::max(level, channel_.clipLevel);
    if (format_.sampleBits == 16)
        return static_cast<uint16_t>(
            std::clamp(std::lround(kTapeBlack16 + kTapeScale16 * (level - channel_.blackLevel)), 0L, 65535L));
    return static_cast<uint16_t>(std::clamp(std::lround(level), 0L, 255L));
}

// Passes through Sample, so a clip level above black raises the result too.
uint16_t TapeLineDrawer::BlackSample() const { return Sample(channel_.blackLevel); }

void TapeLineDrawer::Store(std::span<uint8_t> line, std::span<const double> levels) const {
    const size_t size = format_.sampleBits == 16 ? 2 : 1;  // bytes of a sample
    // Whole samples only: bytes past the last one that fits, or past the drawn levels, keep their
    // old contents.
    const size_t samples = std::min(levels.size(), line.size() / size);
    for (size_t k = 0; k < samples; ++k) {
        const uint16_t sample = Sample(levels[k]);
        line[size * k] = static_cast<uint8_t>(sample & 0xFF);
        if (size == 2) line[2 * k + 1] = static_cast<uint8_t>(sample >> 8);  // little-endian
    }
}

std::vector<double> TapeLineDrawer::BitLevels(double startSample, std::span<const uint8_t> bits, uint64_t seed,
                                              TapeLine* truth) const {
    std::vector<double> levels;
    // Draws exactly as DrawBits does, so equal arguments give the levels behind that line's
    // samples, and the same truth.
    const TapeLine drawn = DrawLine(BitEdges(startSample, bits), startSample, seed, levels);
    if (truth) *truth = drawn;
    return levels;
}

TapeLine TapeLineDrawer::DrawBits(std::span<uint8_t> line, double startSample, std::span<const uint8_t> bits,
                                  uint64_t seed) const {
    std::vector<double> levels;
    const TapeLine truth = DrawLine(BitEdges(startSample, bits), startSample, seed, levels);
    Store(line, levels);
    return truth;
}

TapeLine TapeLineDrawer::DrawTeletextLine(std::span<uint8_t> line, double startSample, const TeletextPacket& packet,
                                          uint64_t seed) const {
    const std::vector<uint8_t> bits = TeletextLineBits(packet);
    return DrawBits(line, startSample, bits, seed);
}

// With no edges each sample is black plus the line's offset and noise; the gain has no effect. The
// returned startSample is just the jitter and marks no run-in.
TapeLine TapeLineDrawer::DrawBlankLine(std::span<uint8_t> line, uint64_t seed) const {
    return DrawBits(line, 0.0, {}, seed);
}

TapeLine TapeLineDrawer::DrawVideoLine(std::span<uint8_t> line, uint64_t seed) const {
    // The content has a generator of its own, so the line's drift and noise
    // are drawn as on any other line of that seed.
    SplitMix64 content(seed ^ 0x71DE0C0A7E175EEDull);
    const double samples = static_cast<double>(format_.samplesPerLine);
    const double swing = channel_.whiteLevel - channel_.blackLevel;
    std::vector<Edge> edges;
    double level = 0.0;  // above black
    // Steps begin 3 to 10 % into the line, samples 61 to 205 of 2048, and follow at gaps of 4 to
    // 150 samples. The gaps are positive, so the edges stay sorted.
    for (double t = samples * Uniform(content, 0.03, 0.1); t < samples; t += Uniform(content, 4.0, 150.0)) {
        // At the default levels this ranges from 44.5 to 223. The edge carries the difference from
        // the level before it, and its sign selects the rising or falling response.
        const double next = swing * Uniform(content, -0.1, 1.6);
        edges.push_back({t, next - level});
        level = next;
    }
    std::vector<double> levels;
    // A nominal start of 0 means the steps are moved by the line's jitter, which is also what the
    // returned startSample holds.
    const TapeLine truth = DrawLine(edges, 0.0, seed, levels);
    Store(line, levels);
    return truth;
}

}  // namespace synth
