/*
 * Makes the decoder tests' input by handing a sized buffer to the synthesiser's drawer, or by
 * filling it with filtered random levels. Drawn lines take their randomness from a counter that
 * moves on with each line, while noise and packet contents come from the generator. Both start
 * from one seed, so a test repeats its lines only if it makes the same calls in the same order.
 */
#include "tests/tape/tape_test_channel.h"

#include "teletext/coding.h"

#include <algorithm>
#include <cmath>

namespace tape_test {

// The start is computed from the drawer, so the drawer must stay declared before it in the class.
// Shifting the seed by 32 bits gives each channel its own range of 2^32 line seeds: seed 7 begins
// at 7 * 2^32, seed 8 where that range ends.
TapeTestChannel::TapeTestChannel(double samplingRate, uint32_t samplesPerLine, ChannelSeverity severity,
                                 uint32_t seed)
    : drawer_(synth::TapePreset(severity.severity), synth::TapeFormat{samplingRate, samplesPerLine, 8}),
      start_(synth::DefaultTapeRunInStart(drawer_.Format(), drawer_.Channel())),
      seed_(uint64_t{seed} << 32),
      random_(seed) {}

TestLine TapeTestChannel::Packet(const std::array<uint8_t, 42>& packet) {
    TestLine line;
    line.samples.resize(drawer_.Format().LineBytes());
    const synth::TapeLine truth = drawer_.DrawTeletextLine(line.samples, start_, packet, seed_++);
    // Where the first bit shows on the line: its start, late by the wander there.
    line.start = truth.startSample + truth.TimingOffset(truth.startSample);
    return line;
}

// The start stays 0 here, as for video and noise, and means nothing without a packet.
TestLine TapeTestChannel::Blank() {
    TestLine line;
    line.samples.resize(drawer_.Format().LineBytes());
    drawer_.DrawBlankLine(line.samples, seed_++);
    return line;
}

TestLine TapeTestChannel::Video() {
    TestLine line;
    line.samples.resize(drawer_.Format().LineBytes());
    drawer_.DrawVideoLine(line.samples, seed_++);
    return line;
}

TestLine TapeTestChannel::Noise() {
    // Noise as a band-limited channel passes it: a moving average of white noise.
    std::uniform_real_distribution<double> level(0.0, 200.0);
    TestLine line;
    line.samples.resize(drawer_.Format().LineBytes());
    // Begins at the mean of the levels so that the line has no ramp at its left edge. A draw of
    // 200 then gives 0.6 * 100 + 0.4 * 200 = 140; the unrounded value carries on to the next
    // sample.
    double smooth = 100;
    for (auto& s : line.samples)
        s = static_cast<uint8_t>(std::clamp(std::lround(smooth = 0.6 * smooth + 0.4 * level(random_)), 0L, 255L));
    return line;
}

std::array<uint8_t, 42> TapeTestChannel::RandomPacket() {
    // Both ends of these ranges are included. Of the 20 kinds, 0 to 2 give a header (15 %), 3 a
    // packet 26 (5 %) and the rest a text row (80 %).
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
