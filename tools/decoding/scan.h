// Finding where the clock run-in of each line starts, without the codec:
// threshold crossings spaced one teletext bit apart, a dozen in a row, mark
// the run-in. Also the range of run-in starts the codec decodes at a given
// geometry, measured by running the slicer on clean synthesised lines.
#pragma once

#include "tools/files/capture.h"
#include "tools/decoding/progress.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace teleslice {

// Where the first bit of the run-in begins, in samples, or nothing when the
// line shows no run-in.
std::optional<double> FindRunIn(std::span<const uint8_t> line, double samplesPerBit);

// Run-in starts (whole samples) at which the codec decodes a clean packet
// exactly, for lines of this geometry.
struct CodecWindow {
    int first = 0;
    int last = -1;  // below first: the codec decodes no line of this geometry
    bool Contains(int start) const { return start >= first && start <= last; }
    int Centre() const { return (first + last) / 2; }
};
CodecWindow MeasureCodecWindow(const CaptureGeometry& geometry);

struct LineScan {
    uint32_t lineNumber = 0;
    uint64_t fieldsWithRunIn = 0;
    std::optional<int> medianStart = std::nullopt;  // in samples, of the lines as the codec would see them
};

struct ScanReport {
    uint64_t fields = 0;
    uint64_t tailBytes = 0;
    std::vector<LineScan> lines;
    std::optional<int> medianStart;  // over every run-in found
    CodecWindow window;
    int32_t shiftApplied = 0;
    std::optional<int32_t> suggestedShift;  // the --shift that centres the run-in in the window
};

ScanReport ScanCapture(CaptureReader& reader, const CaptureGeometry& geometry, Progress& progress);
std::string ScanReportText(const ScanReport& report);

}  // namespace teleslice
