// The counts `decode` reports on standard error when it ends: fields read,
// samples produced (or, from the tape decoder, lines locked), packets per
// line and per magazine, Hamming and parity errors (and the tape decoder's
// bytes corrected and doubtful), fields lost to a short tail and frames the
// capture dropped.
#pragma once

#include "teletext/broadcast_data.h"
#include "teletext/coding.h"
#include "tools/decoding/samples.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

class DecodeStats final : public SampleConsumer {
public:
    void Consume(SampleBytes sample) override;
    // One packet, from a sample or not (the tape decoder's); counts no sample.
    void Count(uint16_t lineNumber, const Packet& packet);

    // Line numbers with at least one packet, and their counts.
    std::map<uint16_t, uint64_t> PacketsPerLine() const;

    uint64_t samples = 0;
    uint64_t packets = 0;
    std::array<uint64_t, 9> packetsPerMagazine{};  // index 0: address does not decode
    HammingCounts hamming;                         // addresses and page-header fields
    uint64_t parityErrors = 0;                     // display bytes of headers and rows 1 to 24
    BroadcastDataCollector service;                // packets 8/30

private:
    // Indexed by line number, grown as lines appear: counting runs for every
    // record, and a map there would cost more than the rest of it.
    std::vector<uint64_t> perLine_;
};

struct CaptureCounts {
    uint64_t fields = 0;
    uint64_t tailBytes = 0;   // bytes after the last whole field
    uint64_t fieldBytes = 0;
    bool frameCounter = false;
    uint64_t framesDropped = 0;
    uint64_t counterJumps = 0;
    // Through the driver: the fields its line schedule decoded no line in
    // after the stream opened (the first kScheduleAfterReset, or as many as
    // there were). None in archival mode, which has no schedule.
    std::optional<uint64_t> fieldsPassedOver;
};

std::string SummaryText(const CaptureCounts& capture, const DecodeStats& stats);

// The same for the tape decoder, which gives packets, not samples: in place
// of the samples, the lines it locked to of those it decoded, and after the
// packets' counts the bytes it corrected and those it left doubtful.
struct TapeSummary {
    uint64_t lines = 0;
    uint64_t linesLocked = 0;
    uint64_t bytesCorrected = 0;
    uint64_t bytesDoubtful = 0;
};
std::string SummaryText(const CaptureCounts& capture, const TapeSummary& tape, const DecodeStats& stats);

}  // namespace teleslice
