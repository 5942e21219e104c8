/*
 * Tallies decoded teletext packets and renders the tallies as the text report. Samples enter
 * through Consume, which unpacks their records into Count; packets that never were in a sample go
 * to Count directly. Both add to the same running totals, which the SummaryText overloads read
 * afterwards together with the capture's own counts. The two overloads share the helper functions,
 * so a change to a helper alters both reports.
 */
#include "tools/decoding/summary.h"

#include "slicer/line_slicer.h"

#include <fmt/format.h>

namespace teleslice {

void DecodeStats::Consume(SampleBytes sample) {
    ++samples;
    ForEachRecord(sample, [this](const SampleRecord& record) { Count(record.lineNumber, PacketOf(record)); });
}

// The magazine slots, index 0 included, add up to packets, because a packet lands in exactly one
// of them.
void DecodeStats::Count(uint16_t lineNumber, const Packet& packet) {
    ++packets;
    if (lineNumber >= perLine_.size()) perLine_.resize(size_t{lineNumber} + 1);
    ++perLine_[lineNumber];
    const auto address = DecodeAddress(packet, &hamming);
    // Without an address the row is unknown, so neither the service data nor the parity check can
    // use the packet.
    if (!address) {
        ++packetsPerMagazine[0];
        return;
    }
    ++packetsPerMagazine[address->magazine];
    service.Add(packet);
    size_t first = 0;
    size_t count = 0;
    if (address->row == 0) {
        // The decoded header is discarded; the call is made for the errors it adds to hamming.
        DecodePageHeader(packet, *address, &hamming);
        first = kHeaderTextOffset;
        count = kHeaderTextColumns;
    } else if (address->row < kPageRows) {
        // Skips the two address bytes, which are Hamming coded and carry no odd parity. Rows from
        // kPageRows up leave count at 0, so the loop below checks nothing.
        first = 2;
        count = kRowColumns;
    }
    for (size_t i = first; i < first + count; ++i)
        if (!HasOddParity(packet[i])) ++parityErrors;
}

// Drops the zero entries that growing the vector left behind; the map yields lines in ascending
// order.
std::map<uint16_t, uint64_t> DecodeStats::PacketsPerLine() const {
    std::map<uint16_t, uint64_t> lines;
    for (size_t line = 0; line < perLine_.size(); ++line)
        if (perLine_[line]) lines[static_cast<uint16_t>(line)] = perLine_[line];
    return lines;
}

namespace {

std::string PacketsPerText(const DecodeStats& stats) {
    std::string out = "packets per line:";
    const auto perLine = stats.PacketsPerLine();
    if (perLine.empty()) out += " none";
    for (const auto& [line, count] : perLine) out += fmt::format(" {}:{}", line, count);
    out += "\npackets per magazine:";
    bool any = false;
    for (int magazine = 1; magazine <= 8; ++magazine) {
        if (stats.packetsPerMagazine[magazine] == 0) continue;
        out += fmt::format(" {}:{}", magazine, stats.packetsPerMagazine[magazine]);
        any = true;
    }
    // Undecodable addresses come last, as in " 1:12 8:40 ?:3".
    if (stats.packetsPerMagazine[0] != 0) {
        out += fmt::format(" ?:{}", stats.packetsPerMagazine[0]);
        any = true;
    }
    if (!any) out += " none";
    out += '\n';
    return out;
}

std::string ErrorsText(const DecodeStats& stats) {
    return fmt::format("hamming errors: {} uncorrectable, {} corrected\nparity errors: {}\n",
                       stats.hamming.uncorrectable, stats.hamming.corrected, stats.parityErrors);
}

std::string CaptureText(const CaptureCounts& capture, const DecodeStats& stats) {
    std::string out = fmt::format("fields dropped for a short tail: {}", capture.tailBytes ? 1 : 0);
    if (capture.tailBytes) out += fmt::format(" ({} of {} bytes)", capture.tailBytes, capture.fieldBytes);
    out += '\n';
    out += stats.service.Text();
    if (capture.frameCounter) {
        out += fmt::format("frames dropped by the capture (frame counter): {}", capture.framesDropped);
        if (capture.counterJumps) out += fmt::format(" ({} times the counter jumped back or far)", capture.counterJumps);
        out += '\n';
    }
    return out;
}

}  // namespace

std::string SummaryText(const CaptureCounts& capture, const DecodeStats& stats) {
    std::string out = fmt::format("fields read: {}\n", capture.fields);
    // Tests presence, not value: a count of 0 is still reported.
    if (capture.fieldsPassedOver)
        out += fmt::format("fields the driver passed over as its stream opened: {} (its line schedule skips the "
                           "first {})\n",
                           *capture.fieldsPassedOver, kScheduleAfterReset);
    out += fmt::format("samples produced: {}\npackets: {}\n", stats.samples, stats.packets);
    return out + PacketsPerText(stats) + ErrorsText(stats) + CaptureText(capture, stats);
}

std::string SummaryText(const CaptureCounts& capture, const TapeSummary& tape, const DecodeStats& stats) {
    return fmt::format("fields read: {}\nlines locked: {} of {} decoded\npackets: {}\n", capture.fields,
                       tape.linesLocked, tape.lines, stats.packets) +
           PacketsPerText(stats) +
           fmt::format("bytes corrected: {}\nbytes doubtful: {}\n", tape.bytesCorrected, tape.bytesDoubtful) +
           ErrorsText(stats) + CaptureText(capture, stats);
}

}  // namespace teleslice
