// Loads the driver into the stand-in of its platform and drives it as the
// platform and a capture graph would: DriverEntry with the service key,
// device initialisation, stream information, format negotiation, both
// streams opened and running, one output read always waiting, frames in and
// teletext samples out, and a teardown that checks nothing was left behind.
//
// Typical use (the command-line tool does this):
//
//     loader::DriverLoader loader;
//     loader.LoadSettings("settings.txt");            // optional
//     loader::StartResult started = loader.Start(loader::VbiFormatFor(geometry));
//     if (!started.Ok()) fail(started.Message());     // "open stream 0: STATUS_INVALID_PARAMETER (0xC000000D)"
//     for (each field)
//         for (loader::OutputSample& sample : loader.SendFrame(std::move(frame))) use(std::move(sample.Bytes));
//     for (const std::string& problem : loader.Teardown()) report(problem);
//
// Each step is also a method of its own (Load, Initialize, IntersectInput,
// OpenInput, ...) for tests that stop half-way. Only one DriverLoader may
// exist at a time: the driver and both stand-ins are single instances.
//
// The driver is the one linked into the program, or, given an image file
// (32-bit x86 builds only, see image_runner/driver_image.h), that image:
// each Load maps it afresh, as the platform loads a driver, and calls its
// DriverEntry; everything after goes through the callbacks it registered.
// LoadedDriver is that first step alone, for a caller (the tests' driver
// fixture) that keeps stand-ins of its own.
#pragma once

#include "host/kernel_services.h"
#include "host/names.h"
#include "host/stream_class_host.h"
#include "image_runner/driver_image.h"
#include "platform/vbi_media.h"
#include "streams/formats.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace loader {

using host::HostRequest;
using host::KernelServices;
using host::StreamClassHost;

// The capture geometry a client opens the input stream with.
struct VbiGeometry {
    ULONG SamplingFrequency = kRate35MHz;  // Hz
    ULONG SamplesPerLine = kRangeASamplesPerLine;
    ULONG StrideInBytes = kRangeASamplesPerLine;  // bytes from one line to the next
    ULONG StartLine = kVbiFirstLine;
    ULONG EndLine = kVbiLastLine;  // inclusive
    ULONG VideoStandard = KS_AnalogVideo_PAL_B;
};

// Range A's format (the one an intersection builds) with the geometry put
// in: the VBI info header's lines, rate, samples, stride and standard, and
// SampleSize and BufferSize of stride × lines.
KS_DATAFORMAT_VBIINFOHEADER VbiFormatFor(const VbiGeometry& geometry);

// One teletext sample the driver completed: the output buffer as received
// (all 872 bytes, taken over from the read, not copied) and the stream
// header it came back with.
struct OutputSample {
    std::vector<uint8_t> Bytes;
    KSSTREAM_HEADER Header;
    NTSTATUS Status;
};

// The outcome of a step: which one, and the driver's status.
struct StartResult {
    NTSTATUS Status = STATUS_SUCCESS;
    std::string Step;  // "load", "initialise", "stream information", "intersect stream 0", "open stream 0", ...
    bool Ok() const { return NT_SUCCESS(Status); }
    std::string Message() const { return Step + ": " + host::StatusText(Status); }
};

// The driver brought in as the platform loads it, into whichever stand-ins
// are alive: the linked driver with its static data reset as a fresh image
// would have it, or the image file mapped afresh; then DriverEntry, handed
// a driver object and the service key's path (host::kServiceKeyPath).
class LoadedDriver {
public:
    // With driverImage, the image file is read and checked now (ImageError
    // says why it will not load) and mapped at each Load.
    explicit LoadedDriver(std::optional<std::filesystem::path> driverImage = std::nullopt);
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    // Why the driver image given cannot be loaded; empty when it can (or
    // when the linked driver is used).
    const std::optional<std::string>& ImageError() const { return imageError_; }
    // The image mapped by the last Load; null for the linked driver.
    image_runner::DriverImage* Image() { return image_.get(); }

    // DriverEntry's status; STATUS_UNSUCCESSFUL, with *problem saying why,
    // when the image cannot be mapped.
    NTSTATUS Load(std::string* problem);
    // Unmaps the image (nothing for the linked driver).
    void Unload() { image_.reset(); }

private:
    void ReadImage();

    std::optional<std::filesystem::path> imagePath_;
    std::vector<uint8_t> imageFile_;
    std::optional<std::string> imageError_;
    std::unique_ptr<image_runner::DriverImage> image_;
    std::u16string registryPathText_;
    UNICODE_STRING registryPath_{};
    alignas(8) unsigned char driverObject_[64]{};  // opaque to the driver: only passed through
};

class DriverLoader {
public:
    // Creates the platform: the kernel services with an empty service key
    // and the stream class driver. Nothing is loaded yet. With driverImage,
    // the image file is read and checked now (ImageError says why it will
    // not load) and mapped at each Load.
    explicit DriverLoader(std::optional<std::filesystem::path> driverImage = std::nullopt);
    // Tears down what is still up; problems found then go to stderr.
    ~DriverLoader();
    DriverLoader(const DriverLoader&) = delete;
    DriverLoader& operator=(const DriverLoader&) = delete;

    // Why the driver image given cannot be loaded; empty when it can (or
    // when the linked driver is used).
    const std::optional<std::string>& ImageError() const { return driver_.ImageError(); }
    // The image mapped by the last Load; null for the linked driver.
    image_runner::DriverImage* Image() { return driver_.Image(); }

    KernelServices& Kernel() { return kernel_; }
    StreamClassHost& StreamClass() { return streamClass_; }

    // Puts values under the service key from a text file (format: see
    // KernelServices::LoadValues). Returns the error, or nothing.
    std::optional<std::string> LoadSettings(const std::filesystem::path& file);

    // --- The steps, in order.
    // Resets the driver's static data as a fresh image would have it (or
    // maps the image file afresh), then calls DriverEntry with a driver
    // object and the service key's path.
    StartResult Load();
    // SRB_INITIALIZE_DEVICE (no access ranges), then SRB_GET_STREAM_INFO
    // into a buffer of the announced size; both stream informations must
    // come back.
    StartResult Initialize();
    // The client's side of negotiation: the stream's first announced range,
    // a size query, then the format. Empty when the driver offers none.
    std::vector<uint8_t> IntersectInput();
    std::vector<uint8_t> IntersectOutput();
    StartResult OpenInput(std::span<const uint8_t> format);
    StartResult OpenInput(const KS_DATAFORMAT_VBIINFOHEADER& format);
    StartResult OpenOutput(std::span<const uint8_t> format);
    // Both streams to KSSTATE_RUN (output first), then the first output read.
    StartResult Run();

    // Every step above; the input format by intersection unless given.
    StartResult Start(const std::optional<KS_DATAFORMAT_VBIINFOHEADER>& inputFormat = std::nullopt);

    // Sends one input frame (the frame information behind the stream header,
    // then the samples, stamped with its times and flags) and returns the
    // samples it completed, each followed by a fresh zero-filled read. The
    // frame is taken over as it is, samples included: a long capture is
    // copied no more on its way in. The stand-in's record keeps the notices
    // from this frame on: a mark taken before the frame before is gone.
    std::vector<OutputSample> SendFrame(host::InputFrame&& frame);
    // The same with the samples copied and no times, for tests.
    std::vector<OutputSample> SendFrame(const KS_VBI_FRAME_INFO& info, std::span<const uint8_t> samples);

    // Stops both streams (the waiting read comes back cancelled), closes
    // them, sends SRB_CHANGE_POWER_STATE (D3) and SRB_UNINITIALIZE_DEVICE,
    // then checks that the pool holds no block, no key is open and every
    // request was completed exactly once. Returns every problem found during
    // the whole run; empty when all went well.
    std::vector<std::string> Teardown();

    // Problems found so far (protocol errors, kernel faults, requests not
    // answered as they must be), without tearing down.
    std::vector<std::string> Problems();

    bool Running() const { return running_; }
    uint64_t FramesSent() const { return framesSent_; }
    uint64_t SamplesReceived() const { return samplesReceived_; }

private:
    void Collect();
    void PostRead();
    void Problem(std::string message) { problems_.push_back(std::move(message)); }
    StartResult Fail(std::string step, NTSTATUS status);
    std::vector<uint8_t> IntersectFirstRange(ULONG stream);

    // Declared first so that it outlives both stand-ins, whose sinks write here.
    std::vector<std::string> problems_;
    // The image outlives the stand-ins, which hold its callbacks.
    LoadedDriver driver_;
    KernelServices kernel_;
    StreamClassHost streamClass_;

    bool loaded_ = false;
    bool initialized_ = false;
    bool running_ = false;
    bool tornDown_ = false;
    HostRequest* pendingRead_ = nullptr;
    uint64_t framesSent_ = 0;
    uint64_t samplesReceived_ = 0;
};

}  // namespace loader
