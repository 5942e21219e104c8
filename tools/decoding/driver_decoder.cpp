// Decoding through the driver: loaded in the stand-in of its platform and
// driven as the platform drives it (DriverEntry, initialisation, stream
// information, intersection, both streams opened and running, a read always
// waiting on the output stream), one field per input frame.
#include "loader/driver_loader.h"
#include "tools/errors.h"
#include "tools/decoding/field_decoder.h"

#include <fmt/format.h>

namespace teleslice {

namespace {

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

class DriverDecoder final : public FieldDecoder {
public:
    DriverDecoder(const CaptureGeometry& geometry, const std::optional<std::string>& driverImage)
        : geometry_(geometry), loader_(driverImage ? std::optional<std::filesystem::path>(*driverImage) : std::nullopt) {
        if (loader_.ImageError()) throw InputError(fmt::format("cannot load the driver image {}", *loader_.ImageError()));
        const loader::VbiGeometry format{
            .SamplingFrequency = geometry.samplingRate,
            .SamplesPerLine = geometry.samplesPerLine,
            .StrideInBytes = CodecLineStride(geometry),
            .StartLine = geometry.startLine,
            .EndLine = geometry.EndLine(),
            .VideoStandard = geometry.videoStandard,
        };
        const loader::StartResult started = loader_.Start(loader::VbiFormatFor(format));
        if (started.Ok()) return;
        // The driver answers a refused format with a status alone; say which
        // of its limits the geometry breaks.
        const auto broken = DriverLimitsBroken(geometry);
        if (!broken.empty())
            throw InputError(fmt::format("the driver refuses this capture geometry: {} ({})", Joined(broken, "; "),
                                         started.Message()));
        throw InputError(fmt::format("the driver did not start: {}", started.Message()));
    }

    void Decode(const FieldView& field, SampleConsumer& consumer) override {
        host::InputFrame frame = FrameFor(geometry_, field);
        // The platform's buffer of the frame is the stand-in's own: the
        // field's buffer taken over when the reader has one of exactly the
        // frame's size, else one copy.
        const size_t frameBytes = size_t{field.lineStride} * geometry_.lines;
        frame.samples = field.bytes != nullptr && field.bytes->size() == frameBytes
                            ? std::move(*field.bytes)
                            : std::vector<uint8_t>(field.data, field.data + frameBytes);
        for (loader::OutputSample& sample : loader_.SendFrame(std::move(frame))) {
            if (sample.Status != STATUS_SUCCESS || sample.Bytes.size() != kTeletextSampleSize)
                throw InputError(fmt::format("the driver returned an output buffer of {} bytes with {}",
                                             sample.Bytes.size(), host::StatusText(sample.Status)));
            consumer.Take(std::move(sample.Bytes));
        }
    }

    void Finish() override {
        const auto problems = loader_.Teardown();
        if (!problems.empty())
            throw InputError(fmt::format("the driver broke the platform's rules: {}", Joined(problems, "; ")));
    }

private:
    CaptureGeometry geometry_;
    loader::DriverLoader loader_;
};

}  // namespace

std::unique_ptr<FieldDecoder> MakeDriverDecoder(const CaptureGeometry& geometry,
                                                const std::optional<std::string>& driverImage) {
    return std::make_unique<DriverDecoder>(geometry, driverImage);
}

}  // namespace teleslice
