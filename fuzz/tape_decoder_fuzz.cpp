// The tape decoder at any geometry: a sampling rate, a line length and a
// sample format from the input, then lines of the input's bytes, or tape-like
// lines drawn by the synthesiser's tape channel and then damaged by the
// input, so that the finder, the channel model and the detector all run.
//
// A geometry the decoder cannot read must be refused by CheckFormat with a
// message (and by the tool's TapeLineFormat with an InputError); one it can
// is decoded, each line in a buffer of exactly its bytes, so that a read
// outside the line is an AddressSanitizer report. Lines shorter than the
// geometry's are given too, and must give nothing. What a line gives must be
// consistent: a packet only with enough confidence, the doubtful bytes
// counted as marked, a locked packet's address valid Hamming 8/4 and its
// start on the line. Lines are kept under 8192 samples, for speed: longer
// ones only repeat the search over more samples. The seeds are lines of the
// real tape.
#include "fuzz/fuzz_input.h"
#include "synth/tape_channel.h"
#include "tape/tape_decoder.h"
#include "teletext/coding.h"
#include "tools/decoding/tape_decoding.h"
#include "tools/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

using fuzzing::FuzzInput;

namespace {

constexpr uint32_t kMaxDecodedSamples = 8192;
constexpr unsigned kMaxLines = 6;

double SomeRate(FuzzInput& in) {
    switch (in.Take<uint8_t>() % 6) {
    case 0: return 35468950.0;
    case 1: return 27000000.0;
    case 2: return synth::kRate4fscPal;
    case 3: return 1.0e7 + in.Below(60000000);  // around every card's
    case 4: return static_cast<double>(in.Take<uint32_t>());
    default: {
        const uint64_t bits = in.Take<uint64_t>();  // anything, NaN and infinities too
        double rate;
        std::memcpy(&rate, &bits, sizeof rate);
        return rate;
    }
    }
}

uint32_t SomeSamples(FuzzInput& in) {
    switch (in.Take<uint8_t>() % 4) {
    case 0: return 2048;
    case 1: return 900 + in.Below(2400);
    case 2: return in.Below(kMaxDecodedSamples + 1);
    default: return in.Take<uint32_t>();
    }
}

void CheckLine(const tape::TapeLine& line, const tape::LineFormat& format) {
    fuzzing::Check(std::isfinite(line.confidence) && line.confidence >= 0 && line.confidence <= 1,
                   "confidence outside 0..1");
    if (!line.locked) return;
    fuzzing::Check(line.confidence >= tape::kLockConfidence, "a packet below the lock confidence");
    fuzzing::Check(line.start >= 0 && line.start < format.samplesPerLine, "a start off the line");
    fuzzing::Check(teleslice::kHamming84Decode[line.bytes[0]] != teleslice::kHammingUncorrectable &&
                       teleslice::kHamming84Decode[line.bytes[1]] != teleslice::kHammingUncorrectable,
                   "a locked packet's address is not Hamming 8/4");
    uint32_t doubtful = 0;
    for (size_t i = 0; i < line.bytes.size(); ++i) {
        fuzzing::Check(line.reliability[i] >= 0, "a negative reliability, or one that is not a number");
        fuzzing::Check(line.doubtful[i] == (line.reliability[i] < tape::kDoubtfulNats),
                       "doubtful where the reliability says otherwise");
        doubtful += line.doubtful[i];
    }
    fuzzing::Check(doubtful == line.doubtfulCount, "doubtful bytes counted other than marked");
    fuzzing::Check(line.corrected <= line.bytes.size(), "more bytes corrected than a packet has");
}

void Decode(FuzzInput& in) {
    tape::LineFormat format;
    format.samplingRate = SomeRate(in);
    format.samplesPerLine = SomeSamples(in);
    format.format = in.Flag() ? tape::SampleFormat::kU16LE : tape::SampleFormat::kU8;

    // The tool's geometry says the same: refused as bad usage, with the reason.
    // (The command line gives whole rates in Hz, so only those are compared.)
    const bool whole = std::isfinite(format.samplingRate) && format.samplingRate >= 0 && format.samplingRate < 4.0e9 &&
                       std::floor(format.samplingRate) == format.samplingRate;
    if (whole) {
        teleslice::CaptureGeometry geometry;
        geometry.samplingRate = static_cast<uint32_t>(format.samplingRate);
        geometry.samplesPerLine = format.samplesPerLine;
        geometry.sampleBits = format.format == tape::SampleFormat::kU16LE ? 16 : 8;
        bool refused = false;
        try {
            (void)teleslice::TapeLineFormat(geometry);
        } catch (const teleslice::InputError& error) {
            refused = true;
            fuzzing::Check(std::string(error.what()).size() > 40, "a refusal that gives no reason");
        }
        fuzzing::Check(refused == tape::CheckFormat(format).has_value(), "the tool and the decoder disagree");
    }

    const auto problem = tape::CheckFormat(format);
    if (problem) {
        fuzzing::Check(!problem->empty(), "a refusal without a message");
        return;
    }
    if (format.samplesPerLine > kMaxDecodedSamples) return;

    tape::TapeDecoder decoder(format);
    const size_t bytes = format.BytesPerLine();
    const bool wide = format.format == tape::SampleFormat::kU16LE;
    std::optional<synth::TapeLineDrawer> drawer;
    if (in.Flag() && format.samplingRate < 2.0e8) {
        synth::TapeChannel channel = synth::TapePreset(static_cast<synth::TapeSeverity>(in.Below(3)));
        drawer.emplace(channel, synth::TapeFormat{format.samplingRate, format.samplesPerLine, wide ? 16 : 8});
    }
    const unsigned lines = 1 + in.Below(kMaxLines);
    for (unsigned n = 0; n < lines; ++n) {
        // Now and then a line cut short: nothing may come of it.
        const bool shorter = bytes > 0 && in.Take<uint8_t>() < 0x10;
        fuzzing::ExactBuffer line(shorter ? in.Below(static_cast<uint32_t>(bytes)) : bytes);
        if (drawer && !shorter) {
            synth::TeletextPacket packet{};
            const auto chosen = in.Bytes(packet.size());
            std::copy(chosen.begin(), chosen.end(), packet.begin());
            drawer->DrawTeletextLine(line.span(), synth::DefaultTapeRunInStart(drawer->Format(), drawer->Channel()),
                                     packet, in.Take<uint32_t>());
            // Damage: a run of the input's bytes over the line.
            const size_t at = in.Below(static_cast<uint32_t>(bytes));
            const size_t run = std::min<size_t>(bytes - at, in.Below(64));
            in.FillRepeating(line.span().subspan(at, run));
        } else {
            in.FillRepeating(line.span(), in.Take<uint8_t>());
        }
        const tape::TapeLine& result = decoder.Decode(line.span());
        if (shorter) fuzzing::Check(!result.locked, "a packet from a line shorter than the geometry's");
        CheckLine(result, format);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    Decode(in);
    return 0;
}
