// The driver loaded and driven as its platform and a capture graph would.
#include "loader/driver_loader.h"

#include "adapter/driver_entry.h"
#include "adapter/driver_settings.h"
#include "host/names.h"
#include "image_runner/pe_image.h"
#include "slicer/teletext_sample.h"
#include "streams/formats.h"
#include "streams/stream_state.h"

#include <cstdio>
#include <cstring>

namespace loader {

using host::BytesOf;
using host::InputFrame;
using host::kServiceKeyPath;
using host::StatusText;

namespace {

// The states a stream passes through on its way up, and back down.
constexpr KSSTATE kStatesUp[] = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN};
// Starts at PAUSE because Teardown walks it from RUN; Teardown sends all three states to an open
// stream unless the last state sent was already STOP.
constexpr KSSTATE kStatesDown[] = {KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP};

// The answer to a request the stand-in built: the driver's, or the
// platform's own for a property it routed away; a failure when nobody
// answered (the stand-in has recorded why).
NTSTATUS Outcome(const HostRequest& request) {
    // Status() is read only once somebody has answered. An unanswered request becomes a failure,
    // so a caller's NT_SUCCESS test stops the step.
    if (request.answeredByPlatform || request.Completed()) return request.Status();
    return STATUS_UNSUCCESSFUL;
}

}  // namespace

KS_DATAFORMAT_VBIINFOHEADER VbiFormatFor(const VbiGeometry& geometry) {
    const ULONG lines = geometry.EndLine - geometry.StartLine + 1;
    KS_DATAFORMAT_VBIINFOHEADER format{};
    format.DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER);  // 112 bytes
    format.DataFormat.Flags = 0;
    format.DataFormat.SampleSize = geometry.StrideInBytes * lines;
    format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VBI;
    format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_RAW8;
    format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VBI;
    KS_VBIINFOHEADER& info = format.VBIInfoHeader;
    info.StartLine = geometry.StartLine;
    info.EndLine = geometry.EndLine;
    info.SamplingFrequency = geometry.SamplingFrequency;
    // Line timing as range A announces it: 7.32 µs after the sync's leading edge.
    info.MinLineStartTime = VbiRangeA.VBIInfoHeader.MinLineStartTime;
    // The line times stay range A's even when the geometry names another sampling rate or line
    // length.
    info.MaxLineStartTime = VbiRangeA.VBIInfoHeader.MaxLineStartTime;
    info.ActualLineStartTime = VbiRangeA.VBIInfoHeader.ActualLineStartTime;
    info.ActualLineEndTime = VbiRangeA.VBIInfoHeader.ActualLineEndTime;
    info.VideoStandard = geometry.VideoStandard;
    info.SamplesPerLine = geometry.SamplesPerLine;
    info.StrideInBytes = geometry.StrideInBytes;
    info.BufferSize = geometry.StrideInBytes * lines;
    return format;
}

LoadedDriver::LoadedDriver(std::optional<std::filesystem::path> driverImage)
    : imagePath_(std::move(driverImage)), registryPathText_(kServiceKeyPath) {
    // Buffer points into registryPathText_, so that string must not change or move while the
    // driver may read the path. The deleted copy operations keep the pair together.
    registryPath_.Buffer = registryPathText_.data();
    // Lengths are in bytes, and Length leaves out the terminator: a path of 10 characters gives
    // Length 20 and MaximumLength 22.
    registryPath_.Length = static_cast<USHORT>(registryPathText_.size() * sizeof(WCHAR));
    registryPath_.MaximumLength = static_cast<USHORT>(registryPath_.Length + sizeof(WCHAR));
    if (imagePath_) ReadImage();
}

// Read once; mapped once here to find what would refuse it, and again at
// every Load.
void LoadedDriver::ReadImage() {
    std::string error;
    if (!image_runner::ReadImageFile(*imagePath_, &imageFile_, &error)) {
        // A bad file does not make the constructor fail. The reason is kept, and each Load reports
        // it without trying to map anything.
        imageError_ = imagePath_->string() + ": " + error;
        return;
    }
    // The trial mapping is a temporary, released as soon as it has been compared with null; only
    // the error text outlives it.
    if (image_runner::DriverImage::Load(imageFile_, &error) == nullptr) imageError_ = imagePath_->string() + ": " + error;
}

// The image's static data as a fresh load maps it: the line schedule and
// difference buffer zero, the settings at their defaults. The linked driver
// is reset to that; an image file has it by being mapped afresh.
NTSTATUS LoadedDriver::Load(std::string* problem) {
    if (imagePath_) {
        // The previous mapping goes first. This also makes the null test below cover both
        // failures: with a stored imageError_ no mapping is tried and image_ stays null.
        image_.reset();
        std::string error;
        if (!imageError_) image_ = image_runner::DriverImage::Load(imageFile_, &error);
        if (image_ == nullptr) {
            *problem = "driver image: " + (imageError_ ? *imageError_ : imagePath_->string() + ": " + error);
            return STATUS_UNSUCCESSFUL;
        }
        // *problem is left untouched here, which lets the caller tell a driver that refused to
        // start from an image that never ran.
        return image_->CallDriverEntry(reinterpret_cast<PDRIVER_OBJECT>(driverObject_), &registryPath_);
    }
    ResetDriverStatics();
    return DriverEntry(reinterpret_cast<PDRIVER_OBJECT>(driverObject_), &registryPath_);
}

DriverLoader::DriverLoader(std::optional<std::filesystem::path> driverImage) : driver_(std::move(driverImage)) {
    auto toStderr = [](const char* who) {
        return [who](const std::string& message) { std::fprintf(stderr, "%s: %s\n", who, message.c_str()); };
    };
    kernel_.SetErrorSink(toStderr("kernel services stand-in"));
    streamClass_.SetErrorSink(toStderr("stream class stand-in"));
    // The key is created here so that it is there for LoadSettings and DriverEntry, even when no
    // settings are loaded.
    kernel_.CreateKey(kServiceKeyPath);
}

DriverLoader::~DriverLoader() {
    if (tornDown_) return;
    for (const std::string& problem : Teardown()) std::fprintf(stderr, "driver loader: %s\n", problem.c_str());
}

std::optional<std::string> DriverLoader::LoadSettings(const std::filesystem::path& file) {
    return kernel_.LoadValuesFromFile(kServiceKeyPath, file);
}

StartResult DriverLoader::Fail(std::string step, NTSTATUS status) {
    Collect();
    return {NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status, std::move(step)};
}

void DriverLoader::Collect() {
    // Within one call the stream class errors go in ahead of the kernel ones, so the order in
    // problems_ is not strictly the order in which things happened.
    for (std::string& error : streamClass_.TakeErrors()) Problem("stream class: " + std::move(error));
    for (std::string& error : kernel_.TakeErrors()) Problem("kernel services: " + std::move(error));
}

std::vector<std::string> DriverLoader::Problems() {
    Collect();
    return problems_;
}

StartResult DriverLoader::Load() {
    std::string problem;
    const NTSTATUS status = driver_.Load(&problem);
    // A text here means DriverEntry was never called; an empty one means status is the driver's
    // own answer.
    if (!problem.empty()) {
        Problem(std::move(problem));
        return Fail("load", STATUS_UNSUCCESSFUL);
    }
    if (!NT_SUCCESS(status)) return Fail("load", status);
    // Success from DriverEntry is not enough: the later steps all go through the callbacks it
    // registers.
    if (!streamClass_.Registered()) {
        Problem("DriverEntry succeeded but registered no adapter");
        return Fail("load", STATUS_UNSUCCESSFUL);
    }
    loaded_ = true;
    Collect();
    return {STATUS_SUCCESS, "load"};
}

StartResult DriverLoader::Initialize() {
    const HostRequest& init = streamClass_.InitializeDevice();
    if (!NT_SUCCESS(Outcome(init))) return Fail("initialise", Outcome(init));
    // Set before the stream information is requested: if that request fails, Teardown must still
    // power down and uninitialise a device that did initialise.
    initialized_ = true;

    const HostRequest& info = streamClass_.GetStreamInfo();
    if (!NT_SUCCESS(Outcome(info))) return Fail("stream information", Outcome(info));
    const HW_STREAM_HEADER* header = streamClass_.DescribedStreamHeader();
    // The null test comes first because the count is read through header. The count must match
    // exactly, and both streams the loader uses must be described.
    if (header == nullptr || header->NumberOfStreams != kStreamCount || streamClass_.DescribedStreamInfo(kInputStream) == nullptr ||
        streamClass_.DescribedStreamInfo(kOutputStream) == nullptr) {
        Problem("the stream information does not describe two streams");
        return Fail("stream information", STATUS_UNSUCCESSFUL);
    }
    Collect();
    return {STATUS_SUCCESS, "initialise"};
}

std::vector<uint8_t> DriverLoader::IntersectFirstRange(ULONG stream) {
    const HW_STREAM_INFORMATION* info = streamClass_.DescribedStreamInfo(stream);
    if (info == nullptr || info->NumberOfFormatArrayEntries == 0 || info->StreamFormatsArray == nullptr) {
        Problem("stream " + std::to_string(stream) + " announces no data range");
        return {};
    }
    const KSDATARANGE* range = info->StreamFormatsArray[0];
    const auto* bytes = reinterpret_cast<const uint8_t*>(range);
    // The length comes from FormatSize, not sizeof(KSDATARANGE), because an announced range may be
    // a larger structure that merely begins with a KSDATARANGE.
    std::vector<uint8_t> format = streamClass_.IntersectFormat(stream, std::span<const uint8_t>(bytes, range->FormatSize));
    Collect();
    return format;
}

std::vector<uint8_t> DriverLoader::IntersectInput() { return IntersectFirstRange(kInputStream); }
std::vector<uint8_t> DriverLoader::IntersectOutput() { return IntersectFirstRange(kOutputStream); }

StartResult DriverLoader::OpenInput(std::span<const uint8_t> format) {
    const HostRequest& open = streamClass_.OpenStream(kInputStream, format);
    if (!NT_SUCCESS(Outcome(open))) return Fail("open stream 0", Outcome(open));
    Collect();
    return {STATUS_SUCCESS, "open stream 0"};
}

StartResult DriverLoader::OpenInput(const KS_DATAFORMAT_VBIINFOHEADER& format) {
    const std::vector<uint8_t> bytes = BytesOf(format);
    return OpenInput(std::span<const uint8_t>(bytes));
}

StartResult DriverLoader::OpenOutput(std::span<const uint8_t> format) {
    const HostRequest& open = streamClass_.OpenStream(kOutputStream, format);
    if (!NT_SUCCESS(Outcome(open))) return Fail("open stream 1", Outcome(open));
    Collect();
    return {STATUS_SUCCESS, "open stream 1"};
}

// The output stream runs first, so that it is ready before frames arrive.
StartResult DriverLoader::Run() {
    for (ULONG stream : {kOutputStream, kInputStream}) {
        // One stream goes all the way to RUN before the next starts. A refusal returns at once and
        // leaves the states already reached for Teardown to undo.
        for (KSSTATE state : kStatesUp) {
            const HostRequest& request = streamClass_.SetState(stream, state);
            if (!NT_SUCCESS(Outcome(request))) return Fail("run stream " + std::to_string(stream), Outcome(request));
        }
    }
    running_ = true;
    // A read that cannot be posted does not fail this step: Run still returns success, and the
    // fault shows up only among the problems.
    PostRead();
    Collect();
    return {STATUS_SUCCESS, "run"};
}

StartResult DriverLoader::Start(const std::optional<KS_DATAFORMAT_VBIINFOHEADER>& inputFormat) {
    // The first failing step ends the sequence and nothing is rolled back here. Teardown works out
    // from initialized_ and the streams still open what has to be undone.
    StartResult result = Load();
    if (!result.Ok()) return result;
    result = Initialize();
    if (!result.Ok()) return result;

    std::vector<uint8_t> input;
    if (inputFormat) {
        input = BytesOf(*inputFormat);
    } else {
        input = IntersectInput();
        // An intersection returns bytes and no status, so an empty result is given STATUS_NO_MATCH
        // as its reason.
        if (input.empty()) return Fail("intersect stream 0", STATUS_NO_MATCH);
    }
    const std::vector<uint8_t> output = IntersectOutput();
    if (output.empty()) return Fail("intersect stream 1", STATUS_NO_MATCH);

    result = OpenInput(std::span<const uint8_t>(input));
    if (!result.Ok()) return result;
    result = OpenOutput(output);
    if (!result.Ok()) return result;
    return Run();
}

void DriverLoader::PostRead() {
    // Callers come here only with pendingRead_ null, which keeps a single read waiting. If the
    // stream is not ready, pendingRead_ stays null and the next SendFrame tries again after its
    // write.
    if (!streamClass_.IsDataReady(kOutputStream)) {
        Problem("the output stream is not ready for another read");
        return;
    }
    pendingRead_ = &streamClass_.Read(kOutputStream, kTeletextSampleSize, 0);
}

std::vector<OutputSample> DriverLoader::SendFrame(const KS_VBI_FRAME_INFO& info, std::span<const uint8_t> samples) {
    host::InputFrame frame;
    frame.info = info;
    frame.samples.assign(samples.begin(), samples.end());
    return SendFrame(std::move(frame));
}

std::vector<OutputSample> DriverLoader::SendFrame(host::InputFrame&& frame) {
    std::vector<OutputSample> completed;
    // Marked before the write, so that the notices this frame causes survive the trimming at the
    // end of the call.
    const size_t frameMark = streamClass_.Mark();
    if (!running_) {
        Problem("a frame was sent while the streams are not running");
        return completed;
    }
    const HostRequest& write = streamClass_.Write(kInputStream, std::move(frame));
    // Counted before the result is looked at, so the messages number frames from 1 and a failed
    // frame keeps its number. A frame refused because the streams are not running is not counted.
    ++framesSent_;
    // The driver has to finish the write before the call returns. The status must be exactly
    // STATUS_SUCCESS, which is stricter than the NT_SUCCESS test of the other steps.
    if (!write.Completed()) {
        Problem("input frame " + std::to_string(framesSent_) + " was not returned within the call");
    } else if (write.Status() != STATUS_SUCCESS) {
        Problem("input frame " + std::to_string(framesSent_) + " came back " + StatusText(write.Status()));
    }

    // Only one read waits at a time, so a call returns at most one sample. A read the frame did
    // not complete stays posted for a later frame.
    if (pendingRead_ != nullptr && pendingRead_->Completed()) {
        HostRequest& read = *pendingRead_;
        KSSTREAM_HEADER header;
        std::memcpy(&header, read.header.data(), sizeof(header));
        // The read is done with and discarded below, its buffer freed: taken
        // over rather than copied.
        completed.push_back({std::move(read.buffer), header, read.Status()});
        // Cleared before the completed requests are discarded below, since the pointer would
        // otherwise refer to a request that is gone.
        pendingRead_ = nullptr;
        ++samplesReceived_;
    }
    Collect();
    // Completed requests are of no further use, nor are the notices of the
    // frames before this one (kept for a caller that marked just before
    // sending it); a long capture would otherwise keep every frame.
    streamClass_.DiscardCompletedRequests();
    streamClass_.ForgetNoticesBefore(frameMark);
    if (pendingRead_ == nullptr) PostRead();
    return completed;
}

// Power goes down before the device is uninitialised, as a device removal
// runs on the platform.
std::vector<std::string> DriverLoader::Teardown() {
    // A second call sends nothing and returns the same list. The flag also keeps the destructor
    // from repeating the work.
    if (tornDown_) return problems_;
    tornDown_ = true;
    running_ = false;
    for (ULONG stream : {kInputStream, kOutputStream}) {
        if (!streamClass_.StreamOpen(stream)) continue;
        if (streamClass_.StateSent(stream) != KSSTATE_STOP) {
            for (KSSTATE state : kStatesDown) streamClass_.SetState(stream, state);
        }
    }
    // Checked after both streams have been stopped and before they are closed: stopping the output
    // must by itself have returned the read with STATUS_CANCELLED. Both no answer and another
    // status are reported.
    if (pendingRead_ != nullptr) {
        if (!pendingRead_->Completed()) {
            Problem("the waiting output read was not released when its stream stopped");
        } else if (pendingRead_->Status() != STATUS_CANCELLED) {
            Problem("the waiting output read came back " + StatusText(pendingRead_->Status()) +
                    " when its stream stopped");
        }
        pendingRead_ = nullptr;
    }
    for (ULONG stream : {kOutputStream, kInputStream}) {
        if (streamClass_.StreamOpen(stream)) streamClass_.CloseStream(stream);
    }
    // Skipped when initialisation never succeeded, as there is then no device to power down.
    if (initialized_) {
        streamClass_.ChangePowerState(PowerDeviceD3);
        streamClass_.SendDeviceRequest(SRB_UNINITIALIZE_DEVICE);
    }
    // Comes after the uninitialise request, up to which the driver may rightly hold memory and
    // keys. The Collect below must follow, to pick up what this check records.
    kernel_.ExpectNoBlocksHeld();
    if (kernel_.OpenKeyCount() != 0) Problem(std::to_string(kernel_.OpenKeyCount()) + " registry keys still open");
    Collect();
    for (std::string& error : streamClass_.Finish()) Problem("stream class: " + std::move(error));
    return problems_;
}

}  // namespace loader
