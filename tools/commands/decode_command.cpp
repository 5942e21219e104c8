// `teleslice decode`: a capture through the driver (or the slicer alone, in
// archival mode), out as T42, samples, records or text, with a summary.
#include "tools/commands/commands.h"
#include "image_runner/driver_image.h"
#include "slicer/line_slicer.h"
#include "tools/errors.h"
#include "tools/decoding/consumer_thread.h"
#include "tools/decoding/field_decoder.h"
#include "tools/capture/io.h"
#include "tools/decoding/progress.h"
#include "tools/decoding/slicing_workers.h"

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

// Counts the packets on their way, on the decoding thread.
class PacketCounter final : public SampleConsumer {
public:
    explicit PacketCounter(SampleConsumer& next) : next_(next) {}
    void Consume(SampleBytes sample) override {
        packets_ += SampleLineCount(sample);
        next_.Consume(sample);
    }
    uint64_t Packets() const { return packets_; }

private:
    SampleConsumer& next_;
    uint64_t packets_ = 0;
};

}  // namespace

void Warn(const std::string& message) { fmt::print(stderr, "teleslice: warning: {}\n", message); }

CaptureDecoding::CaptureDecoding(const std::string& input, const CaptureGeometry& geometry, bool allLines,
                                 const std::optional<std::string>& driverImage, unsigned workers)
    : geometry_(geometry), allLines_(allLines) {
    if (driverImage && driverImage->empty()) throw UsageError("--driver-image needs the path of an image; it is empty");
    if (driverImage && allLines)
        throw UsageError("--driver-image names the driver to decode through; --all-lines decodes without one");
    if (driverImage && !image_runner::DriverImage::Supported())
        throw UsageError(
            "--driver-image runs the driver's kernel image, which only a 32-bit x86 build of teleslice can do; "
            "this teleslice is a 64-bit build (from source, the m32 preset builds a 32-bit one)");
    input_ = std::make_unique<InputFile>(input);
    // Before the reader's thread exists: the slicing workers are forked.
    decoder_ = allLines ? MakeAllLinesDecoder(geometry, workers) : MakeDriverDecoder(geometry, driverImage);
}

CaptureDecoding::~CaptureDecoding() = default;

CaptureCounts CaptureDecoding::Run(SampleConsumer& next, bool commandReadsT42) {
    PacketCounter consumer(next);
    CaptureReader reader(*input_, geometry_);
    Progress progress(input_->Size());
    CaptureCounts counts;
    while (const auto field = reader.Next()) {
        decoder_->Decode(*field, consumer);
        ++counts.fields;
        progress.Update(counts.fields, reader.BytesRead());
    }
    decoder_->Finish();
    progress.Done();
    counts.tailBytes = reader.TailBytes();
    counts.fieldBytes = geometry_.FieldBytes();
    counts.frameCounter = geometry_.frameCounter;
    counts.framesDropped = reader.FramesDropped();
    counts.counterJumps = reader.CounterJumps();
    if (counts.tailBytes)
        Warn(fmt::format("{} ends {} bytes into a field of {} bytes; decoded its {} whole field{}", input_->Name(),
                         counts.tailBytes, counts.fieldBytes, counts.fields, counts.fields == 1 ? "" : "s"));
    const uint64_t bytes = counts.fields * counts.fieldBytes + counts.tailBytes;
    if (counts.tailBytes && (counts.fields == 0 || bytes % kPacketBytes == 0)) {
        const std::string why = bytes % kPacketBytes == 0
                                    ? fmt::format("its {} bytes are a whole number of {}-byte packets, not of fields",
                                                  bytes, kPacketBytes)
                                    : "it is smaller than one field";
        Warn(fmt::format("{}: {}; if it is a T42 file of packets, {}", input_->Name(), why,
                         commandReadsT42 ? "give --input-format t42"
                                         : "decode does not read one: pages and subtitles do (--input-format t42), "
                                           "and synth draws one as a capture"));
    }
    if (consumer.Packets() == 0 && counts.fields > 0) {
        const auto scheduleSkips = static_cast<uint64_t>(kScheduleAfterReset);
        if (!allLines_ && counts.fields <= scheduleSkips)
            Warn(fmt::format("no teletext packet came out: the driver decodes no line in the first {} fields after a "
                             "stream opens, and {} has {} field{}; give --all-lines to slice every field, or make "
                             "a longer capture (synth --repeat)",
                             scheduleSkips, input_->Name(), counts.fields, counts.fields == 1 ? "" : "s"));
        else
            Warn(fmt::format("no teletext packet came out of {}'s {} field{}: {}", input_->Name(), counts.fields,
                             counts.fields == 1 ? "" : "s",
                             allLines_ ? "check the capture geometry (scan finds where the run-in starts)"
                                       : "check the capture geometry (scan finds where the run-in starts), or give "
                                         "--all-lines to slice every line of every field"));
    }
    return counts;
}

void RunDecode(const DecodeOptions& options) {
    const CaptureGeometry geometry = ResolveGeometry(options.geometry);
    const unsigned workers = options.threads == 0 ? DefaultSlicingWorkers() : options.threads;
    CaptureDecoding decoding(options.input, geometry, options.allLines, options.driverImage, workers);
    OutputFile out(options.output);
    const auto writer = MakeSampleWriter(options.format, out);
    DecodeStats stats;
    FanOut both(*writer, stats);
    ConsumerThread beside(both);
    const CaptureCounts counts = decoding.Run(beside, false);
    beside.Finish();
    out.Commit();
    std::fputs(SummaryText(counts, stats).c_str(), stderr);
}

}  // namespace teleslice
