/*
 * Turns a capture's field into the frame description that both decoding paths use, and slices
 * fields directly for --all-lines. FrameFor fills in the frame information and times, and
 * FillInputFrame lays them out as the record SliceFrame reads, pointing at the field's own bytes.
 * MakeAllLinesDecoder picks between slicing in this process and handing fields to SlicingWorkers,
 * whose remaining samples come out only in Finish.
 */
#include "tools/decoding/field_decoder.h"

#include "slicer/line_slicer.h"
#include "teletext/subtitle_writers.h"
#include "tools/decoding/slicing_workers.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace teleslice {

namespace {

// Where field index starts on the stream's clock, in 100 ns units, at the
// rate: whole units, rounded down (at 50 Hz exactly 20 ms a field; at 59.94
// Hz 166833 units and a third, the thirds carried so the clock does not drift).
LONGLONG FieldStart(int64_t index, FieldRate rate) {
    constexpr int64_t kUnitsPerSecond = 10000000;
    const int64_t perField = kUnitsPerSecond * rate.denominator / rate.numerator;
    const int64_t remainder = kUnitsPerSecond * rate.denominator % rate.numerator;
    // The whole units and the remainder are multiplied separately, which keeps the products far
    // smaller than index times units per second. At 60000/1001 Hz perField is 166833 and the
    // remainder 20000, so field 2 starts at 333666 and field 3 at 500499 + 1 = 500500.
    return index * perField + index * remainder / rate.numerator;
}

class AllLinesDecoder final : public FieldDecoder {
public:
    explicit AllLinesDecoder(const CaptureGeometry& geometry) : geometry_(geometry) {}

    void Decode(const FieldView& field, SampleConsumer& consumer) override {
        // The record only points at the field's bytes, so it is good for this call and no longer.
        FillInputFrame(frame_, geometry_, field);
        DecodeEveryLine();
        // The buffer is used again for each field, so the last field's bytes are cleared first.
        // When SliceFrame returns 0 nothing is passed on.
        sample_.fill(0);
        if (SliceFrame(&frame_.header, sample_.data(), static_cast<ULONG>(sample_.size())) != 0) consumer.Consume(sample_);
    }
    void Finish() override {}

private:
    CaptureGeometry geometry_;
    InputFrameRecord frame_{};
    std::array<uint8_t, kTeletextSampleSize> sample_{};
};

class ParallelAllLinesDecoder final : public FieldDecoder {
public:
    ParallelAllLinesDecoder(const CaptureGeometry& geometry, unsigned workers) : workers_(geometry, workers) {}

    void Decode(const FieldView& field, SampleConsumer& consumer) override {
        // Kept because Finish is given no consumer; it must therefore stay alive until Finish has
        // run. It is still null there if no field was decoded, and then nothing is drained.
        consumer_ = &consumer;
        workers_.Slice(field, consumer);
    }
    // The samples of the fields still with the workers go where the others went.
    void Finish() override {
        if (consumer_ != nullptr) workers_.Drain(*consumer_);
    }

private:
    SlicingWorkers workers_;
    SampleConsumer* consumer_ = nullptr;
};

}  // namespace

host::InputFrame FrameFor(const CaptureGeometry& g, const FieldView& field) {
    host::InputFrame frame;
    KS_VBI_FRAME_INFO& info = frame.info;
    info.ExtendedHeaderSize = sizeof(KS_VBI_FRAME_INFO);
    info.dwFrameFlags = field.fieldFlags;
    info.PictureNumber = static_cast<LONGLONG>(field.index);
    info.DropCount = field.framesDropped;
    info.dwSamplingFrequency = g.samplingRate;
    info.VBIInfoHeader.StartLine = g.startLine;
    info.VBIInfoHeader.EndLine = g.EndLine();
    info.VBIInfoHeader.SamplingFrequency = g.samplingRate;
    info.VBIInfoHeader.VideoStandard = g.videoStandard;
    info.VBIInfoHeader.SamplesPerLine = g.samplesPerLine;
    info.VBIInfoHeader.StrideInBytes = field.lineStride;
    info.VBIInfoHeader.BufferSize = field.lineStride * g.lines;
    const FieldRate rate = FieldRateOfStandard(g.videoStandard);
    const auto index = static_cast<int64_t>(field.index);
    frame.presentationTime = {FieldStart(index, rate), 1, 1};
    // Taken as the difference of two starts, not as a fixed length, so each field ends exactly
    // where the next begins. At 60000/1001 Hz field 2 lasts 166834 units and fields 0 and 1 last
    // 166833.
    frame.duration = FieldStart(index + 1, rate) - FieldStart(index, rate);
    return frame;
}

// As the platform builds a data request's header from a frame.
void FillInputFrame(InputFrameRecord& record, const CaptureGeometry& g, const FieldView& field) {
    const host::InputFrame frame = FrameFor(g, field);
    record.info = frame.info;
    KSSTREAM_HEADER& h = record.header;
    h = KSSTREAM_HEADER{};
    h.Size = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
    h.PresentationTime = frame.presentationTime;
    h.Duration = frame.duration;
    h.OptionsFlags = frame.optionsFlags;
    h.FrameExtent = frame.info.VBIInfoHeader.BufferSize;
    h.DataUsed = frame.info.VBIInfoHeader.BufferSize;
    // The header's pointer is not const, hence the cast; the samples are not copied, and the
    // slicer reads them where they lie.
    h.Data = const_cast<uint8_t*>(field.data);
}

std::unique_ptr<FieldDecoder> MakeAllLinesDecoder(const CaptureGeometry& geometry, unsigned workers) {
    // Checked before either decoder is built, so no worker is started for a geometry that is
    // refused.
    if (geometry.lines > kLineScheduleLines)
        throw InputError(fmt::format("lines per field {} is over the slicer's {}", geometry.lines, kLineScheduleLines));
    if (workers > 1) return std::make_unique<ParallelAllLinesDecoder>(geometry, workers);
    return std::make_unique<AllLinesDecoder>(geometry);
}

}  // namespace teleslice
