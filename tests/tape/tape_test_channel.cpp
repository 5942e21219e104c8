#include "tests/tape/tape_test_channel.h"

#include "teletext/coding.h"

#include <algorithm>
#include <cmath>

namespace tape_test {

namespace {

constexpr double kBitRate = 6937500.0;
constexpr double kPulseWidthBits = 0.5;  // Gaussian sigma: about 2.6 MHz at -3 dB
constexpr double kEchoDelayBits = 1.2;
constexpr double kEchoGain = -0.22;      // pulls the level under black after a one
constexpr double kCompression = 0.15;    // whites flattened by this share at full swing
constexpr double kLowLevel = 12, kSwing = 105, kBlanking = 14;  // swing about the real tape's
constexpr double kLevelDrift = 0.1;      // gain and offset move by up to this share a line
constexpr int kLeadBits = 4;

double Shape(const std::vector<int>& bits, double t) {
    // t in bit periods from the run-in's start; bits[0] is the run-in's first.
    const double scale = 1.0 / (kPulseWidthBits * std::sqrt(2.0));
    const int from = std::max(0, static_cast<int>(std::floor(t - 4 * kPulseWidthBits)) - 1);
    const int to = std::min(static_cast<int>(bits.size()), static_cast<int>(std::ceil(t + 4 * kPulseWidthBits)) + 1);
    double level = 0;
    for (int i = from; i < to; ++i)
        if (bits[i]) level += 0.5 * (std::erf((t - i) * scale) - std::erf((t - i - 1) * scale));
    return level;
}

uint8_t Quantised(double level) { return static_cast<uint8_t>(std::clamp(std::lround(level), 0L, 255L)); }

}  // namespace

TapeTestChannel::TapeTestChannel(double samplingRate, uint32_t samplesPerLine, ChannelSeverity severity,
                                 uint32_t seed)
    : samplesPerBit_(samplingRate / kBitRate), samplesPerLine_(samplesPerLine), severity_(severity), random_(seed) {}

TestLine TapeTestChannel::Packet(const std::array<uint8_t, 42>& packet) {
    std::vector<int> bits;
    for (int i = 0; i < 24; ++i) bits.push_back(((0x55 | 0x55 << 8 | 0x27 << 16) >> i) & 1);
    for (uint8_t byte : packet)
        for (int i = 0; i < 8; ++i) bits.push_back((byte >> i) & 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, severity_.noiseSigma);
    // Starts anywhere a packet and its lead fit, in the first tenth of the line.
    const double packetSamples = (static_cast<double>(bits.size()) + kLeadBits) * samplesPerBit_;
    const double latest = std::min(0.1 * samplesPerLine_, samplesPerLine_ - packetSamples - 8);
    const double start = kLeadBits * samplesPerBit_ + unit(random_) * std::max(1.0, latest - kLeadBits * samplesPerBit_);
    const double gain = 1 + kLevelDrift * (2 * unit(random_) - 1);
    const double offset = kLevelDrift * kSwing * (2 * unit(random_) - 1);
    const double period = samplesPerLine_ * (0.5 + 1.5 * unit(random_));
    const double phase = 2 * M_PI * unit(random_);
    TestLine line;
    line.start = start;
    line.samples.resize(samplesPerLine_);
    for (uint32_t n = 0; n < samplesPerLine_; ++n) {
        const double wander = severity_.wanderSamples * std::sin(2 * M_PI * n / period + phase);
        const double t = (n + wander - start) / samplesPerBit_;
        const double s = Shape(bits, t) + kEchoGain * Shape(bits, t - kEchoDelayBits);
        double level = kLowLevel + gain * kSwing * (s - kCompression * s * s) + offset;
        level = std::max(level, 0.0);  // black clips
        line.samples[n] = Quantised(level + noise(random_));
    }
    return line;
}

TestLine TapeTestChannel::Blank() {
    std::normal_distribution<double> noise(0.0, severity_.noiseSigma);
    TestLine line;
    line.samples.resize(samplesPerLine_);
    for (auto& s : line.samples) s = Quantised(kBlanking + noise(random_));
    return line;
}

TestLine TapeTestChannel::Noise() {
    std::uniform_real_distribution<double> level(0.0, 200.0);
    TestLine line;
    line.samples.resize(samplesPerLine_);
    // Noise as a band-limited channel passes it: a moving average of white noise.
    double smooth = 100;
    for (auto& s : line.samples) s = Quantised(smooth = 0.6 * smooth + 0.4 * level(random_));
    return line;
}

TestLine TapeTestChannel::Video() {
    // A picture line: a few flat areas and a ramp, band-limited.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, severity_.noiseSigma);
    TestLine line;
    line.samples.resize(samplesPerLine_);
    double target = 60, smooth = 60;
    for (uint32_t n = 0; n < samplesPerLine_; ++n) {
        if (unit(random_) < 0.01) target = 20 + 180 * unit(random_);
        smooth += 0.3 * (target + 0.02 * n - smooth);
        line.samples[n] = Quantised(smooth + noise(random_));
    }
    return line;
}

std::array<uint8_t, 42> TapeTestChannel::RandomPacket() {
    std::uniform_int_distribution<int> byte(0x20, 0x7F), kind(0, 19), magazine(1, 8), row(1, 24), nibble(0, 15);
    std::array<uint8_t, teleslice::kRowColumns> text{};
    for (auto& c : text) c = static_cast<uint8_t>(byte(random_));
    const int k = kind(random_);
    if (k < 3) {
        teleslice::PageHeader header;
        header.magazine = magazine(random_);
        header.page = nibble(random_) << 4 | nibble(random_);
        header.subcode = static_cast<uint16_t>(nibble(random_) | (nibble(random_) & 7) << 4);
        header.control = static_cast<uint16_t>(nibble(random_) << 4);
        return teleslice::EncodeHeaderPacket(header, std::span<const uint8_t, 32>(text.data(), 32));
    }
    if (k == 3) {
        std::array<uint32_t, teleslice::kTripletsPerPacket> triplets{};
        std::uniform_int_distribution<uint32_t> data(0, teleslice::kTripletMask);
        for (auto& t : triplets) t = data(random_);
        return teleslice::EncodeTripletPacket(magazine(random_), 26, nibble(random_), triplets);
    }
    return teleslice::EncodeRowPacket(magazine(random_), row(random_), text);
}

}  // namespace tape_test
