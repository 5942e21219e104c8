/*
 * Gathers where on each line the tape decoder's packets begin and how confident it is of them,
 * then sums this up as medians and prints a table. Consume takes the packets one at a time;
 * Report, called once they are all in, turns the gathered values and the decoder's own counts into
 * a TapeScanReport, which TapeScanReportText lays out. A missing median is how a line without
 * packets, or a whole scan without them, passes from one step to the next.
 */
#include "tools/decoding/tape_scan.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

namespace {

// The median of values (not empty); of an even count, the mean of the middle two.
double Median(std::vector<double> values) {
    // With the element at middle in its sorted place, those before it are no larger, so the lower
    // middle value is their maximum: {4, 1, 3, 2} gives 3, then 2, and so 2.5.
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 != 0) return upper;
    return (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle))) / 2;
}

}  // namespace

void TapeScanCollector::Consume(const TapePacket& packet) {
    if (packet.lineNumber >= lines_.size()) lines_.resize(size_t{packet.lineNumber} + 1);
    lines_[packet.lineNumber].starts.push_back(packet.marks.lockStart);
    lines_[packet.lineNumber].confidences.push_back(packet.marks.confidence);
}

TapeScanReport TapeScanCollector::Report(const CaptureGeometry& geometry, const TapeCounts& counts) const {
    TapeScanReport report;
    report.fields = counts.capture.fields;
    report.tailBytes = counts.capture.tailBytes;
    report.packets = counts.linesLocked;
    report.bytesDoubtful = counts.bytesDoubtful;
    std::vector<double> starts, confidences;
    for (uint32_t number = geometry.TeletextFirstLine(); number <= geometry.TeletextLastLine(); ++number) {
        TapeLineScan line;
        line.lineNumber = number;
        // lines_ reaches only as far as the highest line that gave a packet, so the size is tested
        // before the index.
        if (number < lines_.size() && !lines_[number].starts.empty()) {
            const Seen& seen = lines_[number];
            line.fieldsLocked = seen.starts.size();
            line.medianStart = Median(seen.starts);
            line.earliestStart = *std::min_element(seen.starts.begin(), seen.starts.end());
            line.latestStart = *std::max_element(seen.starts.begin(), seen.starts.end());
            line.medianConfidence = Median(seen.confidences);
            starts.insert(starts.end(), seen.starts.begin(), seen.starts.end());
            confidences.insert(confidences.end(), seen.confidences.begin(), seen.confidences.end());
        }
        report.lines.push_back(line);
    }
    // Medians over the packets, not of the lines' medians: starts of 10, 10, 10 on one line and 20
    // on another give 10, not 15.
    if (!starts.empty()) {
        report.medianStart = Median(starts);
        report.medianConfidence = Median(confidences);
    }
    return report;
}

std::string TapeScanReportText(const TapeScanReport& r) {
    std::string out = fmt::format("{} fields scanned by the tape decoder\n\n", r.fields);
    out += "line  fields locked  packets start at (median, earliest-latest)  confidence (median)\n";
    for (const TapeLineScan& line : r.lines) {
        // Report sets a line's four optional values together, so one test covers the dereferences
        // below.
        if (!line.medianStart) {
            out += fmt::format("{:>4}  {:>13}  {:>42}  -\n", line.lineNumber, 0, "-");
            continue;
        }
        out += fmt::format("{:>4}  {:>13}  {:>42}  {:.2f}\n", line.lineNumber, line.fieldsLocked,
                           fmt::format("{:.1f}, {:.1f}-{:.1f}", *line.medianStart, *line.earliestStart,
                                       *line.latestStart),
                           *line.medianConfidence);
    }
    out += '\n';
    if (!r.medianStart) {
        out += "the tape decoder locked to no line: check the capture geometry\n";
        return out;
    }
    out += fmt::format("{} packet{}, {} byte{} doubtful; packets start at sample {:.1f} (median of all lines), "
                       "confidence {:.2f}\n",
                       r.packets, r.packets == 1 ? "" : "s", r.bytesDoubtful, r.bytesDoubtful == 1 ? "" : "s",
                       *r.medianStart, *r.medianConfidence);
    return out;
}

}  // namespace teleslice
