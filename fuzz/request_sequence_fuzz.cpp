// Whole request sequences through the stand-in: the driver loaded with
// DriverEntry and initialised, then a byte string decoded as a sequence of
// opens, closes, state changes, reads, writes (frames whose description may
// lie), property requests, format proposals, cancels, time-outs and other
// device and stream commands, on both streams. The stand-in plays the
// platform: it sends a request only when the platform would (readiness,
// open streams, property routing by the driver's tables) and reports every
// breach of the protocol.
//
// After every step: no protocol error or kernel fault; every request sent is
// either completed exactly once or held by the open stream it was sent to,
// as that stream's one pending request; a stopped stream holds nothing; the
// open counts and instance table match the streams the platform has open.
// At the end the loader's teardown must find nothing left behind: no
// request uncompleted, no pool block, no open key.
#include "fuzz/fuzz_input.h"
#include "loader/driver_loader.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "streams/device_extension.h"
#include "streams/stream_state.h"
#include "synth/vbi_synth.h"

#include <algorithm>
#include <cstring>
#include <string>

using host::BytesOf;
using host::DataRequest;
using host::HostRequest;
using host::InputFrame;
using host::RequestKind;
using host::StreamClassHost;

using fuzzing::Check;
using fuzzing::FuzzInput;

namespace {

constexpr int kMaxSteps = 200;

// Frames drawn once: the synthesiser is far slower than the driver.
struct BaseFrame {
    KS_VBI_FRAME_INFO info;
    std::vector<uint8_t> samples;
};

BaseFrame Draw(ULONG rate, std::initializer_list<ULONG> lines) {
    synth::FrameLayout layout = synth::DefaultFrameLayout(rate);
    std::vector<synth::LinePacket> packets;
    for (ULONG line : lines) packets.push_back({line, synth::MakeTestPacket(line + 1)});
    synth::SynthFrame frame = synth::MakeFrame(layout, synth::DefaultSignal(rate), packets);
    return {frame.Info(), frame.Samples()};
}

const std::vector<BaseFrame>& BaseFrames() {
    static const std::vector<BaseFrame> frames = {
        Draw(kRate35MHz, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),
        Draw(kRate35MHz, {0, 5, 17}),
        Draw(kRate27MHz, {2, 3, 4, 9}),
        Draw(kRate35MHz, {}),
    };
    return frames;
}

constexpr ULONG kInterestingSizes[] = {0, 4, 23, 24, 25, 39, 40, 86, 128, 151, 152, 500, 512, 536, 872, 2000};

ULONG SomeSize(FuzzInput& in) {
    const uint8_t choice = in.Take<uint8_t>();
    return choice < 0xC0 ? kInterestingSizes[choice % std::size(kInterestingSizes)] : in.Below(4096);
}

constexpr GUID kPropertySets[] = {KSPROPSETID_VBICodecFiltering, KSPROPSETID_Connection, KSPROPSETID_Stream,
                                  KSDATAFORMAT_TYPE_VBI};

// Device commands that carry nothing in CommandData: the platform sends
// these without a payload, so the stand-in may send them bare.
constexpr SRB_COMMAND kBareDeviceCommands[] = {
    SRB_OPEN_DEVICE_INSTANCE, SRB_CLOSE_DEVICE_INSTANCE, SRB_UNINITIALIZE_DEVICE, SRB_UNKNOWN_DEVICE_COMMAND,
    SRB_PAGING_OUT_DRIVER,    SRB_INITIALIZATION_COMPLETE, SRB_SURPRISE_REMOVAL, static_cast<SRB_COMMAND>(0x10F),
    static_cast<SRB_COMMAND>(SRB_READ_DATA),
};
// Likewise for stream control.
constexpr SRB_COMMAND kBareControlCommands[] = {
    SRB_GET_STREAM_STATE, SRB_OPEN_MASTER_CLOCK, SRB_UNKNOWN_STREAM_COMMAND, SRB_SET_STREAM_RATE,
    SRB_CLOSE_MASTER_CLOCK, SRB_PROPOSE_STREAM_RATE, SRB_BEGIN_FLUSH, SRB_END_FLUSH,
    static_cast<SRB_COMMAND>(SRB_READ_DATA),
};

class Sequence {
public:
    explicit Sequence(FuzzInput& in) : in_(in), loader_(fuzzing::DriverImageUnderTest()), host_(loader_.StreamClass()) {}

    void Run() {
        Check(loader_.Load().Ok(), "the driver does not load");
        Check(loader_.Initialize().Ok(), "the device does not initialise");
        formats_[0] = loader_.IntersectInput();
        formats_[1] = loader_.IntersectOutput();
        Check(!formats_[0].empty() && !formats_[1].empty(), "no format by intersection");
        const uint8_t setup = in_.Take<uint8_t>() % 3;
        if (setup != 0) {
            // Straight to a running graph, as most sessions are.
            host_.OpenStream(0, formats_[0]);
            host_.OpenStream(1, formats_[1]);
            for (ULONG stream : {1u, 0u})
                for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) host_.SetState(stream, state);
        }
        if (setup == 2) {
            // A read waiting through the 20 frames after the opens' schedule
            // reset, so that the next frame is sliced line by line.
            // The frames are narrow (384-byte lines, the least the slicer
            // reads of a line) so that they cost little.
            Keep(host_.Read(1, kTeletextSampleSize));
            InputFrame narrow;
            narrow.info = BaseFrames().back().info;
            narrow.info.VBIInfoHeader.StrideInBytes = kThresholdSamples;
            narrow.samples.assign(kThresholdSamples * kLineScheduleLines, 16);
            for (LONG frame = 0; frame < kScheduleAfterReset; ++frame) host_.Write(0, narrow);
        }
        CheckInvariants("setup");
        for (int step = 0; step < kMaxSteps && !in_.Empty(); ++step) {
            const char* what = Step();
            CheckInvariants(what);
        }
        const std::vector<std::string> problems = loader_.Teardown();
        for (const std::string& problem : problems) fuzzing::Fail(("teardown: " + problem).c_str());
    }

private:
    ULONG SomeStream() { return in_.Below(2); }

    std::vector<uint8_t> SomeFormat(ULONG stream) {
        std::vector<uint8_t> format;
        switch (in_.Take<uint8_t>() % 7) {
        case 0: format = formats_[stream]; break;
        case 1: format = formats_[1 - stream]; break;
        case 2: {  // every GUID a wildcard
            KSDATAFORMAT wildcard{};
            wildcard.FormatSize = sizeof(KSDATAFORMAT);
            format = BytesOf(wildcard);
            break;
        }
        case 3: {  // range A's info header behind wildcard GUIDs
            format = formats_[0];
            std::memset(format.data() + offsetof(KSDATAFORMAT, MajorFormat), 0, 3 * sizeof(GUID));
            break;
        }
        case 4: {  // the input format with its info header changed
            format = formats_[0];
            KS_VBIINFOHEADER info = in_.Take<KS_VBIINFOHEADER>();
            std::memcpy(format.data() + sizeof(KSDATAFORMAT), &info, sizeof(info));
            break;
        }
        case 5: {  // a shorter copy that says so
            format = formats_[stream];
            const ULONG length = 4 + in_.Below(static_cast<uint32_t>(format.size()) - 3);
            format.resize(length);
            std::memcpy(format.data(), &length, sizeof(length));
            break;
        }
        default: {  // anything, never claiming more than is there
            format.resize(4 + in_.Below(200));
            in_.FillRepeating(format, in_.Take<uint8_t>());
            ULONG size;
            std::memcpy(&size, format.data(), sizeof(size));
            size %= static_cast<ULONG>(format.size() + 1);
            std::memcpy(format.data(), &size, sizeof(size));
            break;
        }
        }
        return format;
    }

    // A request the stand-in built earlier, any of them.
    HostRequest* SomeRequest() {
        if (sent_.empty()) return nullptr;
        return sent_[in_.Below(static_cast<uint32_t>(sent_.size()))];
    }

    void Keep(HostRequest& request) { sent_.push_back(&request); }

    DataRequest SomeFrame() {
        const BaseFrame& base = BaseFrames()[in_.Below(static_cast<uint32_t>(BaseFrames().size()))];
        const uint16_t lies = in_.Take<uint16_t>();
        DataRequest request;
        request.command = in_.Flag() ? SRB_WRITE_DATA : SRB_READ_DATA;
        KS_VBI_FRAME_INFO info = base.info;
        KS_VBIINFOHEADER& vbi = info.VBIInfoHeader;
        if (lies & 0x001) vbi.StartLine = in_.Take<uint16_t>();
        if (lies & 0x002) vbi.EndLine = (lies & 0x400) ? in_.Take<uint32_t>() : vbi.StartLine + in_.Below(24) - 1;
        if (lies & 0x004) vbi.StrideInBytes = (lies & 0x800) ? in_.Take<uint32_t>() : in_.Below(3000);
        if (lies & 0x008) vbi.SamplingFrequency = in_.Flag() ? kRate27MHz : in_.Take<uint32_t>();
        if (lies & 0x010) vbi.VideoStandard = in_.Take<uint32_t>();
        if (lies & 0x020) info.dwFrameFlags = in_.Take<uint32_t>();
        request.buffer = base.samples;
        if (lies & 0x040) request.buffer.resize(std::min<size_t>(request.buffer.size(), in_.Below(40000)));
        for (int k = (lies & 0x080) ? in_.Take<uint8_t>() % 16 : 0; k > 0 && !request.buffer.empty(); --k)
            request.buffer[in_.Below(static_cast<uint32_t>(request.buffer.size()))] = in_.Take<uint8_t>();
        request.frameInfo = info;
        // FrameExtent is what the buffer holds; DataUsed is the sender's word.
        request.header.FrameExtent = static_cast<ULONG>(request.buffer.size());
        request.header.DataUsed = (lies & 0x100) ? in_.Take<uint32_t>() : request.header.FrameExtent;
        request.header.PresentationTime = {in_.Take<int32_t>(), 1, 1};
        request.header.Duration = 200000;
        request.header.OptionsFlags = in_.Take<uint8_t>();
        if (lies & 0x200) request.headerBytes = sizeof(KSSTREAM_HEADER) + in_.Below(sizeof(KS_VBI_FRAME_INFO));
        return request;
    }

    const char* Step() {
        const ULONG stream = SomeStream();
        switch (in_.Take<uint8_t>() % 16) {
        case 0:
            Keep(host_.OpenStream(stream, SomeFormat(stream)));
            return "open";
        case 1:
            if (!host_.StreamOpen(stream)) return "close (not open)";
            Keep(host_.CloseStream(stream));
            return "close";
        case 2: {
            if (!host_.StreamOpen(stream)) return "set state (not open)";
            const uint8_t choice = in_.Take<uint8_t>();
            const KSSTATE state = choice < 0xF0 ? static_cast<KSSTATE>(choice % 4) : in_.Take<KSSTATE>();
            Keep(host_.SetState(stream, state));
            return "set state";
        }
        case 3:
            if (!host_.StreamOpen(stream)) return "get state (not open)";
            Keep(host_.GetState(stream));
            return "get state";
        case 4:
        case 5:
            if (!host_.IsDataReady(1)) return "read (not ready)";
            Keep(host_.Read(1, SomeSize(in_), in_.Take<uint8_t>()));
            return "read";
        case 6:
        case 7:
            if (!host_.IsDataReady(0)) return "write (not ready)";
            Keep(host_.SendData(0, SomeFrame()));
            return "write";
        case 8: {
            if (!host_.StreamOpen(stream)) return "stream property (not open)";
            KSPROPERTY property{};
            property.Set = kPropertySets[in_.Below(std::size(kPropertySets))];
            property.Id = in_.Below(6);
            property.Flags = in_.Flag() ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
            std::vector<uint8_t> data(SomeSize(in_));
            in_.FillRepeating(data, in_.Take<uint8_t>());
            const SRB_COMMAND command = property.Flags == KSPROPERTY_TYPE_GET ? SRB_GET_STREAM_PROPERTY : SRB_SET_STREAM_PROPERTY;
            Keep(host_.StreamProperty(stream, command, property, std::move(data), SomeSize(in_)));
            return "stream property";
        }
        case 9: {
            KSPROPERTY property{};
            property.Set = kPropertySets[in_.Below(std::size(kPropertySets))];
            property.Id = in_.Below(6);
            property.Flags = in_.Flag() ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
            std::vector<uint8_t> data(SomeSize(in_));
            in_.FillRepeating(data, in_.Take<uint8_t>());
            const SRB_COMMAND command = property.Flags == KSPROPERTY_TYPE_GET ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY;
            Keep(host_.DeviceProperty(command, property, std::move(data), SomeSize(in_)));
            return "device property";
        }
        case 10:
            if (HostRequest* request = SomeRequest()) host_.Cancel(*request);
            return "cancel";
        case 11:
            if (HostRequest* request = SomeRequest()) host_.TimeOut(*request);
            return "time-out";
        case 12:
            if (!host_.StreamOpen(stream)) return "propose (not open)";
            Keep(host_.ProposeFormat(stream, SomeFormat(stream)));
            return "propose";
        case 13:
            if (!host_.StreamOpen(stream)) return "control command (not open)";
            if (in_.Flag()) {
                Keep(host_.IndicateMasterClock(stream, reinterpret_cast<HANDLE>(uintptr_t{in_.Take<uint32_t>()})));
            } else {
                Keep(host_.SendControlRequest(stream, kBareControlCommands[in_.Below(std::size(kBareControlCommands))]));
            }
            return "control command";
        case 14:
            switch (in_.Take<uint8_t>() % 5) {
            case 0: Keep(host_.InitializeDevice({.numberOfAccessRanges = in_.Below(2)})); return "initialise";
            case 1: Keep(host_.GetStreamInfo()); return "stream information";
            case 2: Keep(host_.ChangePowerState(static_cast<DEVICE_POWER_STATE>(in_.Below(5)))); return "power";
            case 3: {
                std::vector<uint8_t> range = SomeFormat(stream);
                Keep(host_.Intersect(in_.Below(3), range, SomeSize(in_)));
                return "intersect";
            }
            default:
                Keep(host_.SendDeviceRequest(kBareDeviceCommands[in_.Below(std::size(kBareDeviceCommands))], in_.Flag()));
                return "device command";
            }
        default: {
            // Malformed and unusual data requests on either stream.
            if (!host_.IsDataReady(stream)) return "odd data request (not ready)";
            DataRequest request;
            request.command = static_cast<SRB_COMMAND>(in_.Below(3));  // read, write, or no data command
            request.buffer.resize(SomeSize(in_));
            request.header.FrameExtent = static_cast<ULONG>(request.buffer.size());
            request.withoutBufferArray = in_.Take<uint8_t>() % 8 == 0;
            request.withoutData = in_.Take<uint8_t>() % 8 == 0;
            if (stream == 0 && in_.Flag()) request.frameInfo = BaseFrames()[0].info;
            Keep(host_.SendData(stream, std::move(request)));
            return "odd data request";
        }
        }
    }

    void CheckInvariants(const char* step) {
        const std::string after = std::string(" after ") + step;
        for (const std::string& problem : loader_.Problems())
            fuzzing::Fail((problem + after).c_str());

        const auto* device = static_cast<const DeviceExtension*>(host_.DeviceExtensionMemory());
        int heldOn[kStreamCount] = {};
        for (const HostRequest* request : host_.OutstandingRequests()) {
            const bool held = request->kind == RequestKind::StreamData && request->stream < kStreamCount &&
                              host_.StreamOpen(request->stream) &&
                              static_cast<const StreamExtension*>(host_.StreamExtensionMemory(request->stream))
                                      ->PendingRequest == &request->srb;
            if (!held) fuzzing::Fail(("a request is neither completed nor held by its open stream" + after).c_str());
            ++heldOn[request->stream];
        }
        for (ULONG n = 0; n < kStreamCount; ++n) {
            if (heldOn[n] > 1) fuzzing::Fail(("a stream holds more than one request" + after).c_str());
            if (!host_.StreamOpen(n)) {
                if (device->InstanceTable[n] != nullptr || device->OpenCount[n] != 0)
                    fuzzing::Fail(("a closed stream is still in the instance table or counted" + after).c_str());
                continue;
            }
            const auto* extension = static_cast<const StreamExtension*>(host_.StreamExtensionMemory(n));
            if (device->InstanceTable[n] != extension || device->OpenCount[n] != 1)
                fuzzing::Fail(("the instance table or open count does not match an open stream" + after).c_str());
            if (extension->PendingRequest != nullptr && heldOn[n] == 0)
                fuzzing::Fail(("a stream holds a request the platform does not count as outstanding" + after).c_str());
            if (extension->State == KSSTATE_STOP && extension->PendingRequest != nullptr)
                fuzzing::Fail(("a stopped stream holds a request" + after).c_str());
        }
    }

    FuzzInput& in_;
    loader::DriverLoader loader_;
    StreamClassHost& host_;
    std::vector<uint8_t> formats_[kStreamCount];
    std::vector<HostRequest*> sent_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    Sequence(in).Run();
    return 0;
}
