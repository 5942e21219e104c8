// `teleslice decode`: a capture through the driver (or the slicer alone, in
// archival mode), out as T42, samples, records or text, with a summary.
#include "tools/commands/commands.h"
#include "tools/files/io.h"
#include "tools/decoding/consumer_thread.h"
#include "tools/decoding/slicing_workers.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <cstdio>

namespace teleslice {

namespace {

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

}  // namespace

void RunDecode(const DecodeOptions& options) {
    if (options.format == OutputFormat::T42)
        RefuseBinaryOnTerminal(options.output, "T42 packets", "--format text for one readable line each");
    if (options.format == OutputFormat::Samples)
        RefuseBinaryOnTerminal(options.output, "872-byte samples", "--format text for one readable line a packet");
    const unsigned workers = options.threads == 0 ? DefaultSlicingWorkers() : options.threads;
    const auto source = OpenPacketSource(options.input, workers);
    OutputFile out(options.output);
    const auto writer = MakeSampleWriter(options.format, out);
    DecodeStats stats;
    FanOut both(*writer, stats);
    ConsumerThread beside(both);
    const CaptureCounts counts = source->Samples(beside);
    beside.Finish();
    // Nothing decoded from an input that was not empty is bad input, as a
    // page missing is for pages: the warnings above say why. The output is
    // not written (a file there is left as it was).
    if (stats.packets == 0) {
        std::fputs(SummaryText(counts, stats).c_str(), stderr);
        throw InputError(fmt::format("no teletext packet came out of {}{}", source->Name(),
                                     options.output == "-" ? "" : fmt::format("; {} is not written", out.Name())));
    }
    out.Commit();
    std::fputs(SummaryText(counts, stats).c_str(), stderr);
}

}  // namespace teleslice
