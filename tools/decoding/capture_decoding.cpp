/*
 * Decodes one capture from start to end: the constructor checks the options, opens the input and
 * builds a FieldDecoder, and Run feeds it each whole field the CaptureReader returns. Completed
 * samples pass through a PacketCounter to the caller's consumer, so Run knows afterwards whether
 * anything came out. Once the fields run out the decoder is finished, the reader's tallies go into
 * CaptureCounts, and the warnings are chosen from them. A leftover tail or a lack of packets warns
 * but does not throw.
 */
#include "tools/decoding/capture_decoding.h"

#include "image_runner/driver_image.h"
#include "slicer/line_slicer.h"
#include "teletext/coding.h"
#include "tools/decoding/field_decoder.h"
#include "tools/decoding/progress.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

namespace {

// Counts the packets on their way, on the decoding thread.
class PacketCounter final : public SampleConsumer {
public:
    explicit PacketCounter(SampleConsumer& next) : next_(next) {}
    void Consume(SampleBytes sample) override {
        packets_ += SampleLineCount(sample);
        next_.Consume(sample);
    }
    void Take(std::vector<uint8_t>&& sample) override {
        // Counted before the move, since next_ may empty the buffer. The count reads a view of
        // kTeletextSampleSize bytes, so the buffer must hold at least that many.
        packets_ += SampleLineCount(SampleBytes(sample.data(), kTeletextSampleSize));
        next_.Take(std::move(sample));
    }
    uint64_t Packets() const { return packets_; }

private:
    SampleConsumer& next_;
    uint64_t packets_ = 0;
};

}  // namespace

void WarnFieldTail(const std::string& name, uint64_t tailBytes, uint64_t fieldBytes, uint64_t fields,
                   const char* verb) {
    if (tailBytes == 0) return;
    Warn(fmt::format("{} ends {} bytes into a field of {} bytes; {} its {} whole field{}", name, tailBytes,
                     fieldBytes, verb, fields, fields == 1 ? "" : "s"));
}

void WarnDecodedTail(const std::string& name, const CaptureCounts& counts, bool commandReadsT42) {
    WarnFieldTail(name, counts.tailBytes, counts.fieldBytes, counts.fields, "decoded");
    // The size of the input, put together again from its whole fields and the rest. With 1000-byte
    // fields and 42-byte packets, 4 fields and a tail of 200 give 4200 bytes, exactly 100 packets,
    // so the hint is given although fields were decoded. Without a tail there is no hint.
    const uint64_t bytes = counts.fields * counts.fieldBytes + counts.tailBytes;
    if (counts.tailBytes && (counts.fields == 0 || bytes % kPacketBytes == 0)) {
        const std::string why = bytes % kPacketBytes == 0
                                    ? fmt::format("its {} bytes are a whole number of {}-byte packets, not of fields",
                                                  bytes, kPacketBytes)
                                    : "it is smaller than one field";
        Warn(fmt::format("{}: {}; if it is a T42 file of packets, {}", name, why,
                         commandReadsT42 ? "give --input-format t42"
                                         : "decode does not read one: pages and subtitles do (--input-format t42), "
                                           "and synth draws one as a capture"));
    }
}

CaptureDecoding::CaptureDecoding(const std::string& input, const CaptureGeometry& geometry, bool allLines,
                                 const std::optional<std::string>& driverImage, unsigned workers)
    : geometry_(geometry), allLines_(allLines) {
    if (const std::string problem = CodecSampleProblem(geometry); !problem.empty()) throw InputError(problem);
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

// Defined here because the header only forward-declares FieldDecoder, and unique_ptr needs the
// complete type to delete it.
CaptureDecoding::~CaptureDecoding() = default;

// Call it once per object: it finishes the decoder, which for the driver means tearing it down.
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
    // Must come before the packets are counted below: with several workers the decoder can still
    // hold samples here, and Finish sends them through the counter.
    decoder_->Finish();
    progress.Done();
    counts.tailBytes = reader.TailBytes();
    counts.fieldBytes = geometry_.FieldBytes();
    counts.frameCounter = geometry_.frameCounter;
    counts.framesDropped = reader.FramesDropped();
    counts.counterJumps = reader.CounterJumps();
    // The schedule cannot pass over more fields than there were: were the constant 10, a capture
    // of 4 fields would give 4. With --all-lines the count keeps its initial value.
    if (!allLines_) counts.fieldsPassedOver = std::min<uint64_t>(counts.fields, kScheduleAfterReset);
    // Only an input with neither a field nor a tail is an error. One shorter than a field returns
    // normally with zero fields, and the tail warning explains it.
    if (counts.fields == 0 && counts.tailBytes == 0)
        throw InputError(fmt::format("{} is empty: there is no field to decode", input_->Name()));
    WarnDecodedTail(input_->Name(), counts, commandReadsT42);
    if (consumer.Packets() == 0 && counts.fields > 0) {
        const auto scheduleSkips = static_cast<uint64_t>(kScheduleAfterReset);
        // A capture that ends within the skipped fields could not have given a packet, so its
        // geometry is not questioned. A longer one, or one read with --all-lines, points the user
        // to the geometry instead.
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

}  // namespace teleslice
