/*
 * Finds where the clock run-in starts on each line of a capture and whether the codec can decode
 * lines starting there. ScanCapture first has MeasureCodecWindow try the codec on synthetic lines,
 * then runs FindRunIn over every line of every field and reduces the starts to medians. From the
 * window and the overall median it derives a shift, and ScanReportText puts the result into words.
 * Starts and window are both in samples from the beginning of a line, which is what lets them be
 * compared.
 */
#include "tools/decoding/scan.h"

#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "synth/vbi_synth.h"
#include "tools/decoding/field_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace teleslice {

namespace {

// The run-in is 16 alternating bits and the framing code's first bit, so 17
// crossings one bit apart; a dozen in a row is not found in noise or on a
// blank line.
constexpr size_t kMinRegularCrossings = 12;
// A line whose levels span less than this carries no data signal.
constexpr int kMinSwing = 32;
// How far a crossing may stray from the bit grid, in bits.
constexpr double kSpacingTolerance = 0.3;

struct Crossing {
    double position;  // samples, interpolated between the two samples around it
    bool rising;
};

// The first bin at which the running count reaches half the total, so an even split gives the
// lower value: counts {0, 2, 1, 1} with total 4 give bin 1. total must be the histogram's sum and
// not 0.
int Median(const std::vector<uint64_t>& histogram, uint64_t total) {
    uint64_t seen = 0;
    for (size_t i = 0; i < histogram.size(); ++i) {
        seen += histogram[i];
        if (2 * seen >= total) return static_cast<int>(i);
    }
    return static_cast<int>(histogram.size()) - 1;
}

}  // namespace

// Returns the start of the first run of evenly spaced crossings, or nothing for a flat line or one
// without such a run. The result can be fractional, and negative when the run-in begins before the
// line does.
std::optional<double> FindRunIn(std::span<const uint8_t> line, double samplesPerBit) {
    if (line.size() < 2 || samplesPerBit <= 1.0) return std::nullopt;
    const auto [low, high] = std::minmax_element(line.begin(), line.end());
    if (*high - *low < kMinSwing) return std::nullopt;
    const double threshold = (static_cast<double>(*low) + static_cast<double>(*high)) / 2;

    std::vector<Crossing> run;  // the crossings of the current regular run
    for (size_t k = 1; k < line.size(); ++k) {
        const double before = line[k - 1];
        const double after = line[k];
        // A sample equal to the threshold counts as high. Past this test the two samples differ,
        // so the division below is sound: 40 then 120 around a threshold of 100, with k = 10,
        // crosses at 9 + 60/80 = 9.75.
        if ((before < threshold) == (after < threshold)) continue;
        const Crossing crossing{
            .position = static_cast<double>(k - 1) + (threshold - before) / (after - before),
            .rising = after >= threshold,
        };
        if (!run.empty()) {
            // At 4 samples per bit, gaps of 2.8 to 5.2 samples keep the run going.
            const double spacing = (crossing.position - run.back().position) / samplesPerBit;
            if (spacing < 1 - kSpacingTolerance || spacing > 1 + kSpacingTolerance ||
                crossing.rising == run.back().rising)
                run.clear();
        }
        // A crossing that broke the run still starts the next one, since it may be the run-in's
        // first edge after noise.
        run.push_back(crossing);
        if (run.size() < kMinRegularCrossings) continue;
        // The run-in begins with a 1 bit: its first crossing rises. Averaging
        // every crossing against the bit grid evens out noise.
        const double firstBit = run.front().rising ? 0.0 : 1.0;
        double sum = 0;
        for (size_t i = 0; i < run.size(); ++i) sum += run[i].position - (firstBit + i) * samplesPerBit;
        return sum / static_cast<double>(run.size());
    }
    return std::nullopt;
}

// Draws a known packet with its run-in at each sample position in turn and keeps the longest
// unbroken stretch of starts that the codec decodes exactly. Both ends of the window are
// inclusive, and of equal stretches the earlier wins.
CodecWindow MeasureCodecWindow(const CaptureGeometry& geometry) {
    CaptureGeometry one = geometry;
    // One unshifted line is enough, and with no shift the window is in the codec's own sample
    // positions.
    one.lines = 1;
    one.shift = 0;
    const uint32_t stride = CodecLineStride(geometry);
    const uint32_t samples = std::min(geometry.samplesPerLine, stride);
    const auto packet = synth::MakeTestPacket(1);
    std::vector<uint8_t> line(stride);
    std::array<uint8_t, kTeletextSampleSize> sample{};
    InputFrameRecord frame{};

    CodecWindow best;
    std::optional<int> runStart;
    const int lastStart = static_cast<int>(samples);
    // The extra pass at lastStart decodes nothing and leaves exact false, which closes a stretch
    // that runs to the end of the line.
    for (int start = 0; start <= lastStart; ++start) {
        bool exact = false;
        if (start < lastStart) {
            synth::LineSignal signal = synth::DefaultSignal(geometry.samplingRate);
            signal.startSample = start;
            // The signal is drawn over the previous one, so the line goes back to black first.
            std::fill(line.begin(), line.end(), static_cast<uint8_t>(signal.blackLevel));
            synth::DrawTeletextLine(std::span(line).first(samples), geometry.samplingRate, signal, packet);
            const FieldView view{.index = 0, .data = line.data(), .lineStride = stride, .fieldFlags = 1, .framesDropped = 0};
            FillInputFrame(frame, one, view);
            DecodeEveryLine();
            // Without this, the packet left by the previous start could pass the comparison when
            // nothing was decoded.
            sample.fill(0);
            exact = SliceFrame(&frame.header, sample.data(), static_cast<ULONG>(sample.size())) == 1 &&
                    std::memcmp(sample.data() + kTeletextSampleHeaderSize + kRecordPacketOffset, packet.data(),
                                packet.size()) == 0;
        }
        if (exact && !runStart) runStart = start;
        if (!exact && runStart) {
            if (start - 1 - *runStart > best.last - best.first) best = CodecWindow{*runStart, start - 1};
            runStart.reset();
        }
    }
    return best;
}

// Reads the capture to its end. Starts are counted in histograms rather than stored, so memory
// does not grow with the capture's length.
ScanReport ScanCapture(CaptureReader& reader, const CaptureGeometry& geometry, Progress& progress) {
    ScanReport report;
    report.shiftApplied = geometry.shift;
    report.window = MeasureCodecWindow(geometry);
    const double samplesPerBit = synth::SamplesPerBit(geometry.samplingRate);
    const uint32_t samples = std::min(geometry.samplesPerLine, CodecLineStride(geometry));
    // One bin more than there are samples, because the clamp below lets a start equal samples.
    std::vector<std::vector<uint64_t>> histograms(geometry.lines, std::vector<uint64_t>(samples + 1));
    std::vector<uint64_t> all(samples + 1);
    std::vector<uint64_t> seen(geometry.lines);

    while (const auto field = reader.Next()) {
        for (uint32_t i = 0; i < geometry.lines; ++i) {
            const auto line = std::span(field->data + size_t{i} * field->lineStride, samples);
            const auto start = FindRunIn(line, samplesPerBit);
            if (!start) continue;
            // Rounds to the nearest sample and pulls starts outside the line to its edges: 23.6
            // goes to bin 24, -0.7 to bin 0.
            const auto bin = static_cast<size_t>(std::clamp<double>(std::lround(*start), 0, samples));
            ++histograms[i][bin];
            ++all[bin];
            ++seen[i];
        }
        ++report.fields;
        progress.Update(report.fields, reader.BytesRead());
    }
    progress.Done();
    // Asked for after the loop, once the reader has reached the end of the input.
    report.tailBytes = reader.TailBytes();

    uint64_t total = 0;
    for (uint32_t i = 0; i < geometry.lines; ++i) {
        LineScan line{.lineNumber = geometry.startLine + i, .fieldsWithRunIn = seen[i]};
        if (seen[i]) line.medianStart = Median(histograms[i], seen[i]);
        total += seen[i];
        report.lines.push_back(line);
    }
    // Every run-in found counts once, so lines that carry data more often weigh more in this
    // median. The suggested shift moves it to the window's centre, on top of the shift already
    // applied: centre 40 and median 25 add 15.
    if (total) {
        report.medianStart = Median(all, total);
        if (report.window.last >= report.window.first)
            report.suggestedShift = geometry.shift + (report.window.Centre() - *report.medianStart);
    }
    return report;
}

std::string ScanReportText(const ScanReport& r) {
    std::string out = fmt::format("{} fields scanned", r.fields);
    if (r.shiftApplied) out += fmt::format(", lines shifted by {} samples", r.shiftApplied);
    out += "\n\nline  fields with run-in  run-in starts at  inside the codec's window\n";
    for (const LineScan& line : r.lines) {
        if (!line.medianStart) {
            out += fmt::format("{:>4}  {:>18}  {:>16}  -\n", line.lineNumber, 0, "-");
            continue;
        }
        out += fmt::format("{:>4}  {:>18}  {:>16}  {}\n", line.lineNumber, line.fieldsWithRunIn, *line.medianStart,
                           r.window.Contains(*line.medianStart) ? "yes" : "no");
    }
    out += '\n';
    // This return and the next leave only reports with both a window and a median, the cases in
    // which ScanCapture sets suggestedShift, which the last branch dereferences.
    if (r.window.last < r.window.first) {
        out += "the codec decodes no line of this geometry, wherever its run-in starts\n";
        return out;
    }
    out += fmt::format("the codec decodes run-ins that start at samples {} to {}\n", r.window.first, r.window.last);
    if (!r.medianStart) {
        out += "no clock run-in was found on any line\n";
        return out;
    }
    out += fmt::format("run-ins start at sample {} (median of all lines)\n", *r.medianStart);
    if (r.window.Contains(*r.medianStart) && r.shiftApplied == 0)
        out += "that is inside the window: no --shift is needed\n";
    else if (r.window.Contains(*r.medianStart))
        out += fmt::format("that is inside the window with --shift {}\n", r.shiftApplied);
    else
        out += fmt::format("that is outside the window: decode with --shift {}\n", *r.suggestedShift);
    return out;
}

}  // namespace teleslice
