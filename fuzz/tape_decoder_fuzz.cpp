// The tape decoder at any geometry and on any samples: a geometry
// CheckFormat refuses gets a message and no decoder; one it accepts decodes
// lines of exactly its size, each held in a buffer of that size alone (so
// that a read outside it is an error the sanitiser sees), and what comes out
// keeps its promises: a confidence in 0..1, a start on the line, a locked
// packet's address a valid Hamming 8/4 pair, reliabilities not negative and
// doubtful exactly where they fall under kDoubtfulNats.
#include "fuzz/fuzz_input.h"
#include "tape/tape_decoder.h"
#include "teletext/coding.h"

using fuzzing::Check;
using fuzzing::ExactBuffer;
using fuzzing::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    tape::LineFormat format;
    // Rates about the cards' (and below and above them), lines of any length up to 4096.
    format.samplingRate = 1e6 + in.Below(60'000'000) + in.Below(1000) / 1000.0;
    format.samplesPerLine = in.Below(4097);
    format.format = in.Flag() ? tape::SampleFormat::kU16LE : tape::SampleFormat::kU8;
    if (const auto message = tape::CheckFormat(format)) {
        Check(!message->empty(), "a refused geometry without a message");
        return 0;
    }
    tape::TapeDecoder decoder(format);
    const size_t lineBytes = format.BytesPerLine();
    const int lines = 1 + static_cast<int>(in.Below(4));
    for (int n = 0; n < lines; ++n) {
        ExactBuffer line(lineBytes);
        in.FillRepeating(line.span(), in.Take<uint16_t>());
        const tape::TapeLine& t = decoder.Decode(line.span());
        Check(t.confidence >= 0 && t.confidence <= 1, "confidence outside 0..1");
        if (!t.locked) continue;
        Check(t.start >= 0 && t.start < format.samplesPerLine, "a start off the line");
        Check(teleslice::kHamming84Decode[t.bytes[0]] != teleslice::kHammingUncorrectable &&
                  teleslice::kHamming84Decode[t.bytes[1]] != teleslice::kHammingUncorrectable,
              "a locked packet's address is not Hamming 8/4");
        uint32_t doubtful = 0;
        for (size_t i = 0; i < t.bytes.size(); ++i) {
            Check(t.reliability[i] >= 0, "a negative reliability");
            Check(t.doubtful[i] == (t.reliability[i] < tape::kDoubtfulNats), "doubtful where it should not be");
            doubtful += t.doubtful[i];
        }
        Check(doubtful == t.doubtfulCount, "doubtful bytes miscounted");
    }
    return 0;
}
