// The frames the benchmark decodes: several kinds of capture at both
// sampling rates, each a run of distinct fields with every line, two lines
// or no line carrying teletext.
#pragma once

#include "bench/zvbi_peer.h"
#include "synth/vbi_synth.h"

#include <string>
#include <vector>

struct BenchField {
    synth::SynthFrame frame;
    std::vector<DecodedPacket> sent;  // the packets drawn into it
};

struct BenchCase {
    std::string kind;  // see kCaptureKinds in slice_frame_bench.cpp
    ULONG rate;
    ULONG lines;  // lines carrying teletext, of 18
    std::vector<BenchField> fields;

    std::string Name() const;  // kind/35MHz/teletext_lines:18
};

// Decodes the case's fields one after another, as a capture arrives; the
// schedule is reset and warmed up first, so that lines without teletext are
// skipped as in a long capture.
class OursRunner {
public:
    explicit OursRunner(const BenchCase& c);
    // Decodes the next field; returns the records written.
    ULONG Next();
    // The packets of the last field decoded.
    std::vector<DecodedPacket> Decoded() const;

private:
    const BenchCase& case_;
    size_t next_ = 0;
    std::vector<uint8_t> sample_;
};

// Packets of decoded that are among those sent on the same line.
int CorrectPackets(const std::vector<DecodedPacket>& decoded, const std::vector<DecodedPacket>& sent);

// Google Benchmark over the cases, with the comparison printed after it;
// where Google Benchmark is not built, a note and 1.
int RunGoogleBenchmark(int argc, char** argv, const std::vector<BenchCase>& cases);
