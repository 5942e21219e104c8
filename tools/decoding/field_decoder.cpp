#include "tools/decoding/field_decoder.h"

#include "slicer/line_slicer.h"
#include "tools/decoding/slicing_workers.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace teleslice {

namespace {

constexpr LONGLONG kFieldDuration = 200000;  // 100 ns units: 20 ms, one field at 50 Hz

class AllLinesDecoder final : public FieldDecoder {
public:
    explicit AllLinesDecoder(const CaptureGeometry& geometry) : geometry_(geometry) {}

    void Decode(const FieldView& field, SampleConsumer& consumer) override {
        FillInputFrame(frame_, geometry_, field);
        DecodeEveryLine();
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

KS_VBI_FRAME_INFO FrameInfoFor(const CaptureGeometry& g, const FieldView& field) {
    KS_VBI_FRAME_INFO info{};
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
    return info;
}

void FillInputFrame(InputFrameRecord& frame, const CaptureGeometry& g, const FieldView& field) {
    frame.info = FrameInfoFor(g, field);
    KSSTREAM_HEADER& h = frame.header;
    h = KSSTREAM_HEADER{};
    h.Size = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
    h.PresentationTime.Time = static_cast<LONGLONG>(field.index) * kFieldDuration;
    h.PresentationTime.Numerator = 1;
    h.PresentationTime.Denominator = 1;
    h.Duration = kFieldDuration;
    h.FrameExtent = frame.info.VBIInfoHeader.BufferSize;
    h.DataUsed = frame.info.VBIInfoHeader.BufferSize;
    h.Data = const_cast<uint8_t*>(field.data);
}

std::unique_ptr<FieldDecoder> MakeAllLinesDecoder(const CaptureGeometry& geometry, unsigned workers) {
    if (geometry.lines > kLineScheduleLines)
        throw InputError(fmt::format("lines per field {} is over the slicer's {}", geometry.lines, kLineScheduleLines));
    if (workers > 1) return std::make_unique<ParallelAllLinesDecoder>(geometry, workers);
    return std::make_unique<AllLinesDecoder>(geometry);
}

}  // namespace teleslice
