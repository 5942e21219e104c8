// `teleslice decode`: a capture through the driver (or the slicer alone, in
// archival mode, or the tape decoder), out as T42, samples, records or text,
// with a summary.
#include "tools/commands/commands.h"
#include "tools/files/io.h"
#include "tools/decoding/consumer_thread.h"
#include "tools/decoding/slicing_workers.h"
#include "tools/errors.h"
#include "tools/decoding/tape_decoding.h"
#include "tools/decoding/tape_writers.h"

#include <fmt/format.h>

#include <cstdio>

namespace teleslice {

namespace {

// Hands each sample to first and then to second, in the caller's thread; if first throws, second
// never sees that sample.
class FanOut final : public SampleConsumer {
public:
    FanOut(SampleConsumer& first, SampleConsumer& second) : first_(first), second_(second) {}
    void Consume(SampleBytes sample) override {
        first_.Consume(sample);
        second_.Consume(sample);
    }

private:
    SampleConsumer& first_;
    SampleConsumer& second_;
};

// Nothing decoded from an input that was not empty is bad input, as a page
// missing is for pages: the warnings before it say why. The output is not
// written (a file there is left as it was).
[[noreturn]] void RefuseNothingDecoded(const PacketSource& source, const std::string& output, const OutputFile& out) {
    throw InputError(fmt::format("no teletext packet came out of {}{}", source.Name(),
                                 output == "-" ? "" : fmt::format("; {} is not written", out.Name())));
}

// The tape decoder's packets to the writer and the summary's counts.
class TapeFanOut final : public TapePacketConsumer {
public:
    TapeFanOut(TapePacketConsumer& writer, DecodeStats& stats) : writer_(writer), stats_(stats) {}
    void Consume(const TapePacket& packet) override {
        writer_.Consume(packet);
        stats_.Count(packet.lineNumber, packet.bytes);
    }

private:
    TapePacketConsumer& writer_;
    DecodeStats& stats_;
};

void DecodeTape(PacketSource& source, OutputFormat format, const std::string& output, OutputFile& out) {
    const auto writer = MakeTapePacketWriter(format, out, source.Geometry());
    DecodeStats stats;
    TapeFanOut both(*writer, stats);
    const TapeCounts counts = source.TapePackets(both);
    writer->Finish();
    const TapeSummary tape{.lines = counts.lines,
                           .linesLocked = counts.linesLocked,
                           .bytesCorrected = counts.bytesCorrected,
                           .bytesDoubtful = counts.bytesDoubtful};
    if (stats.packets == 0) {
        std::fputs(SummaryText(counts.capture, tape, stats).c_str(), stderr);
        RefuseNothingDecoded(source, output, out);
    }
    out.Commit();
    std::fputs(SummaryText(counts.capture, tape, stats).c_str(), stderr);
}

}  // namespace

void RunDecode(const DecodeOptions& options) {
    if (options.format == OutputFormat::T42)
        RefuseBinaryOnTerminal(options.output, "T42 packets", "--format text for one readable line each");
    if (options.format == OutputFormat::Samples)
        RefuseBinaryOnTerminal(options.output, "872-byte samples", "--format text for one readable line a packet");
    const auto source = OpenPacketSource(options.input);
    OutputFile out(options.output);
    if (source->DecodesTape()) {
        DecodeTape(*source, options.format, options.output, out);
        return;
    }
    const auto writer = MakeSampleWriter(options.format, out);
    DecodeStats stats;
    FanOut both(*writer, stats);
    ConsumerThread beside(both);
    const CaptureCounts counts = source->Samples(beside);
    beside.Finish();
    if (stats.packets == 0) {
        std::fputs(SummaryText(counts, stats).c_str(), stderr);
        RefuseNothingDecoded(*source, options.output, out);
    }
    out.Commit();
    std::fputs(SummaryText(counts, stats).c_str(), stderr);
}

}  // namespace teleslice
