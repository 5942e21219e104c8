// `scan --decoder tape`: where the tape decoder finds packets on each line
// and how sure it is of them, summed up over the fields.
#pragma once

#include "tools/decoding/tape_decoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

struct TapeLineScan {
    uint32_t lineNumber = 0;
    uint64_t fieldsLocked = 0;
    // Of the packets found, in samples: where the run-in's first bit begins.
    std::optional<double> medianStart;
    std::optional<double> earliestStart;
    std::optional<double> latestStart;
    std::optional<double> medianConfidence;  // 0 to 1
};

struct TapeScanReport {
    uint64_t fields = 0;
    uint64_t tailBytes = 0;
    std::vector<TapeLineScan> lines;  // every teletext line of a field
    uint64_t packets = 0;
    uint64_t bytesDoubtful = 0;
    std::optional<double> medianStart;  // over every packet found
    std::optional<double> medianConfidence;
};

// Collects the packets of a tape decoding, line by line.
class TapeScanCollector final : public TapePacketConsumer {
public:
    void Consume(const TapePacket& packet) override;
    TapeScanReport Report(const CaptureGeometry& geometry, const TapeCounts& counts) const;

private:
    struct Seen {
        std::vector<double> starts;
        std::vector<double> confidences;
    };
    std::vector<Seen> lines_;  // by line number
};

std::string TapeScanReportText(const TapeScanReport& report);

}  // namespace teleslice
