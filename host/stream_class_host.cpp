// The stream class driver's side of the protocol, played for tests and
// tools: registration, request blocks with real buffers, delivery under the
// readiness rules, and the record of every notice.
#include "host/stream_class_host.h"

#include "host/names.h"
#include "host/property_routing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace host {

namespace {

// The one link from the platform's C functions to the object that owns the
// run; set and cleared by that object. A global because those functions
// are the platform's C ABI: the driver passes them only the platform's
// records, nothing that could lead to a stand-in object.
StreamClassHost* currentHost = nullptr;

// A caller's buffer is taken over only when its allocation is exactly its
// size: room beyond it would hide an overrun from the sanitizers. Otherwise
// its bytes are copied into one that is.
std::vector<uint8_t> ExactlySized(std::vector<uint8_t>&& bytes) {
    if (bytes.capacity() == bytes.size()) return std::move(bytes);
    // The range constructor allocates for the bytes it is given, so 100 bytes held in a capacity
    // of 128 end up in a block of 100, and byte 101 lies outside it.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The platform's request flags: bit 1 for stream requests, bit 0 for data.
ULONG FlagsFor(RequestKind kind) {
    switch (kind) {
    case RequestKind::Device: return 0;
    case RequestKind::StreamControl: return SRB_HW_FLAGS_STREAM_REQUEST;
    case RequestKind::StreamData: return SRB_HW_FLAGS_STREAM_REQUEST | SRB_HW_FLAGS_DATA_TRANSFER;
    }
    // Reached by a kind that no case names; it gets no flags, as a device request does.
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifetime and errors

StreamClassHost::StreamClassHost() : ProtocolErrors("stream class stand-in") {
    // The C functions can reach only one object, so two hosts alive at once would get each other's
    // notices. This aborts at once instead of recording an error, and it must come before the
    // pointer is overwritten.
    if (currentHost != nullptr) {
        std::fprintf(stderr, "stream class stand-in: a second StreamClassHost while one exists\n");
        std::abort();
    }
    currentHost = this;
}

// Finish runs first because ReportUntaken handles only the list it is given. The pointer is
// cleared last, so an error sink can still reach this host through Current(). With errors left and
// no sink, ReportUntaken aborts and the pointer is never cleared.
StreamClassHost::~StreamClassHost() {
    ReportUntaken(Finish());
    currentHost = nullptr;
}

StreamClassHost* StreamClassHost::Current() { return currentHost; }

// May be called before the end of the run and again by the destructor: reportedOutstanding keeps a
// request from being named twice here, and taking the errors empties the list, so a later call
// returns only what is new.
std::vector<std::string> StreamClassHost::Finish() {
    for (const auto& request : requests_) {
        if (request->Outstanding() && !request->reportedOutstanding) {
            Error(Describe(*request) + " was never completed");
            request->reportedOutstanding = true;
        }
    }
    return TakeErrors();
}

// The form is "request #7 (command, stream 2)"; a request at device level leaves out the stream
// part.
std::string StreamClassHost::Describe(const HostRequest& request) const {
    std::ostringstream out;
    out << "request #" << request.id << " (" << CommandName(request.srb.Command);
    if (request.stream != kDeviceLevel) out << ", stream " << request.stream;
    out << ")";
    return out.str();
}

// ---------------------------------------------------------------------------
// Registration

NTSTATUS StreamClassHost::RegisterAdapter(PVOID driverObject, PVOID registryPath,
                                          const HW_INITIALIZATION_DATA* data) {
    // An injected failure is answered before any check and before any member changes, so it
    // records no error and leaves the host unregistered for another attempt.
    if (const auto injected = TakeCallFailure(host::PlatformCall::StreamClassRegisterAdapter)) return *injected;
    if (registered_) {
        Error("StreamClassRegisterAdapter called a second time");
        return STATUS_UNSUCCESSFUL;
    }
    if (data == nullptr) {
        Error("StreamClassRegisterAdapter called without initialisation data");
        return STATUS_INVALID_PARAMETER;
    }
    // The size is compared before any other field is used, since a record of another size may be
    // laid out differently.
    if (data->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA)) {
        Error("HW_INITIALIZATION_DATA announces " + std::to_string(data->HwInitializationDataSize) +
              " bytes, the record has " + std::to_string(sizeof(HW_INITIALIZATION_DATA)));
        return STATUS_REVISION_MISMATCH;
    }
    if (data->HwReceivePacket == nullptr) {
        Error("HW_INITIALIZATION_DATA without HwReceivePacket");
        return STATUS_INVALID_PARAMETER;
    }
    // The record is copied, so the driver's own need not outlive this call, and later deliveries
    // go through the entry points as they stood at registration.
    initData_ = *data;
    driverObject_ = driverObject;
    registryPath_ = registryPath;
    // The platform hands the device extension over zeroed.
    deviceExtension_.assign(initData_.DeviceExtensionSize, 0);
    // Set only after every check has passed: a refused registration can be tried again, while
    // DeliverDevice, Cancel and TimeOut keep refusing to call the driver.
    registered_ = true;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Building and delivering requests

HostRequest& StreamClassHost::NewRequest(RequestKind kind, ULONG stream, SRB_COMMAND command) {
    // The request lives in its own heap allocation because the driver and requestsBySrb_ keep
    // addresses inside it; those must hold while requests_ grows. A request is recorded here even
    // if its delivery is refused later.
    auto owned = std::make_unique<HostRequest>();
    HostRequest& request = *owned;
    request.id = nextRequestId_++;
    request.kind = kind;
    request.stream = stream;
    HW_STREAM_REQUEST_BLOCK& srb = request.srb;
    srb.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
    srb.Command = command;
    srb.Status = STATUS_PENDING;  // the driver must set it
    srb.HwDeviceExtension = DeviceExtensionMemory();
    srb.TimeoutCounter = kHostRequestTimeoutSeconds;
    srb.TimeoutOriginal = kHostRequestTimeoutSeconds;
    // The address of a member of this request, so it is never null and differs between requests
    // alive together. SendDeviceRequest can clear it.
    srb.Irp = reinterpret_cast<PIRP>(&request.irp);
    srb.Flags = FlagsFor(kind);
    // For a stream that is not open the object is simply not set; DeliverControl and DeliverData
    // look the stream up again and report the error.
    if (stream != kDeviceLevel) {
        if (HostStream* record = OpenStreamRecord(stream)) srb.StreamObject = &record->object;
    }
    // Entered before delivery, because the driver may complete the request from inside the call
    // and RecordCompletion finds it by this address.
    requestsBySrb_[&request.srb] = &request;
    requests_.push_back(std::move(owned));
    return request;
}

// A refusal hands the request back undelivered with an error recorded, except when RoutedToDriver
// answers it, which is no error. Routing comes before the readiness check, so a property request
// the platform answers itself neither needs nor uses up the driver's readiness.
HostRequest& StreamClassHost::DeliverDevice(HostRequest& request) {
    if (!registered_) {
        Error(Describe(request) + " sent before the adapter was registered");
        return request;
    }
    if (!RoutedToDriver(request)) return request;
    if (!deviceReady_) {
        Error(Describe(request) + " sent before ReadyForNextDeviceRequest");
        return request;
    }
    // Both flags change before the call because the driver sends notices from within it. Were
    // deviceReady_ cleared afterwards, a ReadyForNextDeviceRequest sent during the call would be
    // lost, and a completion would find delivered still false and be reported as an error.
    deviceReady_ = false;
    request.delivered = true;
    initData_.HwReceivePacket(&request.srb);
    if (!request.Completed()) Error(Describe(request) + " was not completed within the call");
    return request;
}

// The same path as DeliverDevice, but with a readiness flag of the stream's own, so a busy control
// path holds up neither data nor device requests. Registration needs no check here: a stream is
// open only after a device request to the driver succeeded.
HostRequest& StreamClassHost::DeliverControl(HostRequest& request) {
    HostStream* record = OpenStreamRecord(request.stream);
    if (record == nullptr) {
        Error(Describe(request) + " sent to a stream that is not open");
        return request;
    }
    // The host does not fill in this pointer; the driver sets it in the stream object while it
    // handles the open.
    if (record->object.ReceiveControlPacket == nullptr) {
        Error(Describe(request) + ": the stream object has no ReceiveControlPacket");
        return request;
    }
    if (!RoutedToDriver(request)) return request;
    if (!record->controlReady) {
        Error(Describe(request) + " sent before ReadyForNextStreamControlRequest");
        return request;
    }
    // Cleared before the call for the same reason as deviceReady_: the driver may announce itself
    // ready again before it returns.
    record->controlReady = false;
    request.delivered = true;
    record->object.ReceiveControlPacket(&request.srb);
    if (!request.Completed()) Error(Describe(request) + " was not completed within the call");
    return request;
}

// Unlike device and control requests, a data request may stay with the driver after the call, so a
// missing completion is no error here. CloseStream and Finish report those that never come back.
// There is no routing step, since data requests carry no property.
HostRequest& StreamClassHost::DeliverData(HostRequest& request) {
    HostStream* record = OpenStreamRecord(request.stream);
    if (record == nullptr) {
        Error(Describe(request) + " sent to a stream that is not open");
        return request;
    }
    if (record->object.ReceiveDataPacket == nullptr) {
        Error(Describe(request) + ": the stream object has no ReceiveDataPacket");
        return request;
    }
    if (!record->dataReady) {
        Error(Describe(request) + " sent before ReadyForNextStreamDataRequest");
        return request;
    }
    // The driver may set this again while it still holds the request, so several data requests can
    // be outstanding on one stream.
    record->dataReady = false;
    request.delivered = true;
    // Not completed within the call means held; it must be completed later.
    record->object.ReceiveDataPacket(&request.srb);
    return request;
}

// ---------------------------------------------------------------------------
// Device requests

HostRequest& StreamClassHost::InitializeDevice(const DeviceConfiguration& configuration) {
    // The configuration record is a member of the request, so the pointer given to the driver
    // stays good as long as the request does.
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, SRB_INITIALIZE_DEVICE);
    PORT_CONFIGURATION_INFORMATION& config = request.config;
    config.SizeOfThisPacket = sizeof(PORT_CONFIGURATION_INFORMATION);
    config.HwDeviceExtension = DeviceExtensionMemory();
    config.NumberOfAccessRanges = configuration.numberOfAccessRanges;
    request.srb.CommandData.ConfigInfo = &config;
    DeliverDevice(request);
    // The driver writes the descriptor size into the record during the call. It is kept only on
    // success, so a failed initialisation leaves an earlier size in place; GetStreamInfo sizes its
    // buffer from it.
    if (request.Completed() && NT_SUCCESS(request.Status())) announcedDescriptorSize_ = config.StreamDescriptorSize;
    return request;
}

HostRequest& StreamClassHost::GetStreamInfo() {
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, SRB_GET_STREAM_INFO);
    // Zero stands for "not announced", so a driver that initialises successfully but announces a
    // size of zero ends up here as well.
    if (announcedDescriptorSize_ == 0) {
        Error(Describe(request) + " sent before an initialisation announced the descriptor size");
        return request;
    }
    request.buffer.assign(announcedDescriptorSize_, 0);
    request.srb.CommandData.StreamBuffer = reinterpret_cast<PHW_STREAM_DESCRIPTOR>(request.buffer.data());
    DeliverDevice(request);
    // A copy, so the tables used for routing outlive the request's buffer. Only the descriptor's
    // own bytes are copied: the property arrays it points to remain the driver's memory.
    if (request.Completed() && NT_SUCCESS(request.Status())) descriptor_ = request.buffer;
    return request;
}

const HW_STREAM_HEADER* StreamClassHost::DescribedStreamHeader() const {
    // descriptor_ is empty until a GetStreamInfo succeeds, so null also tells callers that no
    // tables have been read.
    if (descriptor_.size() < sizeof(HW_STREAM_HEADER)) return nullptr;
    return reinterpret_cast<const HW_STREAM_HEADER*>(descriptor_.data());
}

const HW_STREAM_INFORMATION* StreamClassHost::DescribedStreamInfo(ULONG stream) const {
    const HW_STREAM_HEADER* header = DescribedStreamHeader();
    if (header == nullptr || stream >= header->NumberOfStreams) return nullptr;
    // The step between entries is the size the driver states in its header, not the host's sizeof.
    // Were the array to start at byte 48 with entries of 64 bytes, stream 2 would begin at 48 + 2
    // * 64 = 176. Widening stream to size_t first keeps the product from wrapping at 32 bits on a
    // 64-bit build.
    const size_t offset = offsetof(HW_STREAM_DESCRIPTOR, StreamInfo) + size_t{stream} * header->SizeOfHwStreamInformation;
    // NumberOfStreams is only the driver's claim, so the whole entry must also lie within the
    // bytes actually received.
    if (offset + sizeof(HW_STREAM_INFORMATION) > descriptor_.size()) return nullptr;
    return reinterpret_cast<const HW_STREAM_INFORMATION*>(descriptor_.data() + offset);
}

// The driver gets pointers into the request's own vectors, which therefore must not be resized
// after this. A bufferSize of zero is passed as a null buffer with size zero.
HostRequest& StreamClassHost::Intersect(ULONG stream, std::span<const uint8_t> range, ULONG bufferSize) {
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, SRB_GET_DATA_INTERSECTION);
    request.format.assign(range.begin(), range.end());
    request.buffer.assign(bufferSize, 0);
    request.intersect.StreamNumber = stream;
    request.intersect.DataRange = reinterpret_cast<PKSDATARANGE>(request.format.data());
    request.intersect.DataFormatBuffer = request.buffer.empty() ? nullptr : request.buffer.data();
    request.intersect.SizeOfDataFormatBuffer = bufferSize;
    request.srb.CommandData.IntersectInfo = &request.intersect;
    return DeliverDevice(request);
}

// Asks twice, as the platform's size query works: a buffer of one ULONG receives the size needed,
// then a buffer of that size receives the format. If the driver writes 118 into the first, the
// second offers 118 bytes. Any other outcome of either request gives an empty vector.
std::vector<uint8_t> StreamClassHost::IntersectFormat(ULONG stream, std::span<const uint8_t> range) {
    HostRequest& query = Intersect(stream, range, sizeof(ULONG));
    if (!query.Completed() || query.Status() != STATUS_SUCCESS || query.srb.ActualBytesTransferred != sizeof(ULONG))
        return {};
    ULONG needed = 0;
    // Copied out bytewise because the buffer is a plain byte array, not a ULONG object.
    std::memcpy(&needed, query.buffer.data(), sizeof(needed));
    HostRequest& build = Intersect(stream, range, needed);
    if (!build.Completed() || build.Status() != STATUS_SUCCESS) return {};
    std::vector<uint8_t> format = build.buffer;
    // Cuts the copy to what the driver says it wrote: 118 bytes offered and 100 reported give 100.
    // A report larger than the buffer is held to the buffer's size, so resize never adds bytes the
    // driver did not write.
    format.resize(std::min<size_t>(format.size(), build.srb.ActualBytesTransferred));
    return format;
}

HostRequest& StreamClassHost::OpenStream(ULONG stream, std::span<const uint8_t> format) {
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, SRB_OPEN_STREAM);
    // Each open gets a fresh stream object and extension; the extension is
    // filled with a pattern so that a test sees what the driver cleared.
    auto record = std::make_unique<HostStream>();
    // Each record has its own allocation and stays in streams_ after a close, because the driver
    // keeps the address of the object inside it and StreamByObject recognises notices by that
    // address.
    record->number = stream;
    record->extension.assign(initData_.PerStreamExtensionSize, 0xA5);
    record->object.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
    record->object.StreamNumber = stream;
    record->object.HwStreamExtension = record->extension.empty() ? nullptr : record->extension.data();
    record->object.HwDeviceExtension = DeviceExtensionMemory();
    // Taken before the move below, which leaves record empty.
    HostStream* opening = record.get();
    streams_.push_back(std::move(record));

    request.format.assign(format.begin(), format.end());
    // Set by hand: the request is at device level, so NewRequest did not fill it, and the stream
    // is not yet in openStreams_. Notices sent during the open still find the record, because
    // StreamByObject searches streams_.
    request.srb.StreamObject = &opening->object;
    request.srb.CommandData.OpenFormat = reinterpret_cast<PKSDATAFORMAT>(request.format.data());
    // Sent even when the stream is already open: how the driver refuses a
    // second instance is for the driver to show.
    DeliverDevice(request);
    // Only a successful open enters the map. If the driver refuses a second instance, the first
    // stays the one that later requests reach; if it accepts, the new one takes its place.
    if (request.Completed() && NT_SUCCESS(request.Status())) {
        opening->open = true;
        openStreams_[stream] = opening;
    }
    return request;
}

HostRequest& StreamClassHost::CloseStream(ULONG stream) {
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, SRB_CLOSE_STREAM);
    HostStream* record = OpenStreamRecord(stream);
    if (record == nullptr) {
        Error(Describe(request) + " for a stream that is not open");
        return request;
    }
    request.srb.StreamObject = &record->object;
    DeliverDevice(request);
    // The stream object is gone after a close, whatever the status, and
    // with it any request it still held.
    record->open = false;
    // The record is kept and only marked, so that OnStreamNotification can tell a late notice on
    // this stream from one that names an unknown object.
    record->closed = true;
    openStreams_.erase(stream);
    // Checked after the close was delivered, so requests the driver returns while handling it
    // count as completed. Only data requests are looked at, since a control request left
    // incomplete was already reported when its call returned.
    for (const auto& held : requests_)
        if (held->kind == RequestKind::StreamData && held->stream == stream && held->Outstanding())
            Error(Describe(*held) + " was neither completed nor returned when its stream was closed");
    return request;
}

HostRequest& StreamClassHost::DeviceProperty(SRB_COMMAND command, const KSPROPERTY& property,
                                             std::vector<uint8_t> data, ULONG propertySize) {
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, command);
    SetProperty(request, property, std::move(data), propertySize);
    return DeliverDevice(request);
}

// A propertySize up to sizeof(KSPROPERTY) points at the plain record and merely announces the
// smaller size. A larger one gets a zeroed block with the record at its front: with the record at
// 24 bytes, a size of 32 gives those 24 and then 8 zero bytes. The data vector is taken over, and
// its size becomes PropertyOutputSize for reads and writes alike.
void StreamClassHost::SetProperty(HostRequest& request, const KSPROPERTY& property, std::vector<uint8_t> data,
                                  ULONG propertySize) {
    request.propertyId = property;
    request.buffer = ExactlySized(std::move(data));
    request.property.Property = &request.propertyId;
    if (propertySize > sizeof(KSPROPERTY)) {
        request.propertyBytes.assign(propertySize, 0);
        std::memcpy(request.propertyBytes.data(), &property, sizeof(property));
        request.property.Property = reinterpret_cast<PKSPROPERTY>(request.propertyBytes.data());
    }
    request.property.PropertyInfo = request.buffer.empty() ? nullptr : request.buffer.data();
    request.property.PropertyInputSize = propertySize;
    request.property.PropertyOutputSize = static_cast<ULONG>(request.buffer.size());
    request.srb.CommandData.PropertyInfo = &request.property;
}

// As the platform does before it calls the driver: a property request that
// the announced tables do not admit is answered here and never delivered.
bool StreamClassHost::RoutedToDriver(HostRequest& request) {
    const SRB_COMMAND command = request.srb.Command;
    // A property command without PropertyInfo has nothing to look up, so it goes to the driver as
    // it is.
    if (!host::IsPropertyCommand(command) || request.srb.CommandData.PropertyInfo == nullptr) return true;
    const KSPROPERTY_SET* sets = nullptr;
    ULONG count = 0;
    if (request.kind == RequestKind::Device) {
        const HW_STREAM_HEADER* header = DescribedStreamHeader();
        if (header == nullptr) return true;  // no tables read yet
        sets = header->DevicePropertiesArray;
        count = header->NumDevPropArrayEntries;
    } else {
        // Without a descriptor everything passes, as for the device. Once one has been read, a
        // stream it does not describe leaves sets null and count zero, and the request is refused
        // as not found.
        if (DescribedStreamHeader() == nullptr) return true;
        const HW_STREAM_INFORMATION* info = DescribedStreamInfo(request.stream);
        if (info != nullptr) {
            sets = info->StreamPropertiesArray;
            count = info->NumStreamPropArrayEntries;
        }
    }
    PSTREAM_PROPERTY_DESCRIPTOR property = request.srb.CommandData.PropertyInfo;
    // A null table counts as empty whatever number the driver announced with it.
    const host::PropertyRoute route =
        host::RouteProperty(sets, sets == nullptr ? 0 : count, *property, host::IsGetPropertyCommand(command));
    if (route.Deliver) {
        // The driver receives the position of the set in its own table, so it can pick the set by
        // index.
        property->PropertySetID = route.SetIndex;
        return true;
    }
    // The request counts neither as delivered nor as completed; answeredByPlatform tells this
    // status from one the driver set.
    request.srb.Status = route.Status;
    request.answeredByPlatform = true;
    return false;
}

HostRequest& StreamClassHost::ChangePowerState(DEVICE_POWER_STATE state) {
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, SRB_CHANGE_POWER_STATE);
    request.srb.CommandData.DeviceState = state;
    return DeliverDevice(request);
}

// For commands that need no command data from the caller. Without withIrp the driver sees a null
// Irp.
HostRequest& StreamClassHost::SendDeviceRequest(SRB_COMMAND command, bool withIrp) {
    HostRequest& request = NewRequest(RequestKind::Device, kDeviceLevel, command);
    if (!withIrp) request.srb.Irp = nullptr;
    return DeliverDevice(request);
}

// ---------------------------------------------------------------------------
// Control requests

HostRequest& StreamClassHost::SetState(ULONG stream, KSSTATE state) {
    HostRequest& request = NewRequest(RequestKind::StreamControl, stream, SRB_SET_STREAM_STATE);
    request.srb.CommandData.StreamState = state;
    DeliverControl(request);
    // delivered is set only after DeliverControl found the stream open, so the lookup finds its
    // record. The state is noted as sent, whether or not the driver accepted it.
    if (request.delivered) OpenStreamRecord(stream)->stateSent = state;
    return request;
}

HostRequest& StreamClassHost::GetState(ULONG stream) {
    HostRequest& request = NewRequest(RequestKind::StreamControl, stream, SRB_GET_STREAM_STATE);
    // Poisoned, so a test sees that the driver wrote the state.
    request.srb.CommandData.StreamState = static_cast<KSSTATE>(0x5A5A5A5A);
    return DeliverControl(request);
}

// The format is copied into the request, so the driver's pointer does not depend on the caller's
// memory.
HostRequest& StreamClassHost::ProposeFormat(ULONG stream, std::span<const uint8_t> format) {
    HostRequest& request = NewRequest(RequestKind::StreamControl, stream, SRB_PROPOSE_DATA_FORMAT);
    request.format.assign(format.begin(), format.end());
    request.srb.CommandData.OpenFormat = reinterpret_cast<PKSDATAFORMAT>(request.format.data());
    return DeliverControl(request);
}

HostRequest& StreamClassHost::IndicateMasterClock(ULONG stream, HANDLE clock) {
    HostRequest& request = NewRequest(RequestKind::StreamControl, stream, SRB_INDICATE_MASTER_CLOCK);
    request.srb.CommandData.MasterClockHandle = clock;
    return DeliverControl(request);
}

HostRequest& StreamClassHost::StreamProperty(ULONG stream, SRB_COMMAND command, const KSPROPERTY& property,
                                             std::vector<uint8_t> data, ULONG propertySize) {
    HostRequest& request = NewRequest(RequestKind::StreamControl, stream, command);
    SetProperty(request, property, std::move(data), propertySize);
    return DeliverControl(request);
}

HostRequest& StreamClassHost::SendControlRequest(ULONG stream, SRB_COMMAND command) {
    return DeliverControl(NewRequest(RequestKind::StreamControl, stream, command));
}

// ---------------------------------------------------------------------------
// Data requests

HostRequest& StreamClassHost::Read(ULONG stream, ULONG size, uint8_t fill) {
    DataRequest read;
    read.command = SRB_READ_DATA;
    // Filled with a byte of the caller's choice, so that it can tell which bytes the driver wrote.
    // FrameExtent states the room, while DataUsed starts at zero for the driver to set.
    read.buffer.assign(size, fill);
    read.header.FrameExtent = size;
    read.header.DataUsed = 0;
    return SendData(stream, std::move(read));
}

HostRequest& StreamClassHost::Write(ULONG stream, const InputFrame& frame) {
    // Copies first, so the caller's frame keeps its samples; the overload below empties the one it
    // is given.
    InputFrame copy = frame;
    return Write(stream, std::move(copy));
}

HostRequest& StreamClassHost::Write(ULONG stream, InputFrame&& frame) {
    DataRequest write;
    write.command = SRB_WRITE_DATA;
    write.frameInfo = frame.info;
    write.buffer = std::move(frame.samples);
    write.header.PresentationTime = frame.presentationTime;
    write.header.Duration = frame.duration;
    write.header.OptionsFlags = frame.optionsFlags;
    // Both sizes are read from write.buffer because frame.samples has already been moved away.
    write.header.FrameExtent = static_cast<ULONG>(write.buffer.size());
    write.header.DataUsed = static_cast<ULONG>(write.buffer.size());
    return SendData(stream, std::move(write));
}

HostRequest& StreamClassHost::SendData(ULONG stream, DataRequest described) {
    HostRequest& request = NewRequest(RequestKind::StreamData, stream, described.command);
    request.buffer = ExactlySized(std::move(described.buffer));

    const size_t natural = sizeof(KSSTREAM_HEADER) + (described.frameInfo ? sizeof(KS_VBI_FRAME_INFO) : 0);
    // A caller may announce a header size of its own, such as one too short, to see how the driver
    // takes it. Otherwise it is the header plus, if present, the frame information.
    const size_t headerBytes = described.headerBytes ? *described.headerBytes : natural;
    // The block always holds at least a full KSSTREAM_HEADER, so the copy below fits. A
    // headerBytes of 10 still allocates the full record, but Size announces 10.
    request.header.assign(std::max(headerBytes, sizeof(KSSTREAM_HEADER)), 0);

    KSSTREAM_HEADER header = described.header;
    header.Size = static_cast<ULONG>(headerBytes);
    // Points into the request's buffer, whatever Data the described header had, so it can be set
    // only once the buffer has been moved in. withoutData clears the pointer but leaves
    // FrameExtent and DataUsed as described.
    header.Data = (described.withoutData || request.buffer.empty()) ? nullptr : request.buffer.data();
    std::memcpy(request.header.data(), &header, sizeof(header));
    // The frame information follows directly after the header and is left out when the chosen size
    // has no room for it. Bytes beyond both stay zero.
    if (described.frameInfo && request.header.size() >= natural)
        std::memcpy(request.header.data() + sizeof(KSSTREAM_HEADER), &*described.frameInfo, sizeof(KS_VBI_FRAME_INFO));

    request.srb.NumberOfBuffers = 1;
    // withoutBufferArray gives the driver a null array while NumberOfBuffers still says 1.
    request.srb.CommandData.DataBufferArray =
        described.withoutBufferArray ? nullptr : reinterpret_cast<PKSSTREAM_HEADER>(request.header.data());
    return DeliverData(request);
}

// ---------------------------------------------------------------------------
// Cancellation and time-outs

void StreamClassHost::Cancel(HostRequest& request) {
    if (!registered_ || initData_.HwCancelPacket == nullptr) {
        Error(Describe(request) + ": cancel without a registered HwCancelPacket");
        return;
    }
    // Nothing about the request changes here; it counts as completed only once the driver sends
    // the completion notice, from within this call or later.
    initData_.HwCancelPacket(&request.srb);
}

void StreamClassHost::TimeOut(HostRequest& request) {
    if (!registered_ || initData_.HwRequestTimeoutHandler == nullptr) {
        Error(Describe(request) + ": time-out without a registered HwRequestTimeoutHandler");
        return;
    }
    // The caller decides when the time is up: the handler is called at once, whatever
    // TimeoutCounter holds.
    initData_.HwRequestTimeoutHandler(&request.srb);
}

// ---------------------------------------------------------------------------
// Streams and records

StreamClassHost::HostStream* StreamClassHost::OpenStreamRecord(ULONG stream) {
    auto found = openStreams_.find(stream);
    return found == openStreams_.end() ? nullptr : found->second;
}

const StreamClassHost::HostStream* StreamClassHost::OpenStreamRecord(ULONG stream) const {
    auto found = openStreams_.find(stream);
    return found == openStreams_.end() ? nullptr : found->second;
}

// Searches closed streams too, so late notices can be recognised. The address is only compared,
// never read through, so an unknown pointer simply gives null.
StreamClassHost::HostStream* StreamClassHost::StreamByObject(const HW_STREAM_OBJECT* object) {
    for (const auto& record : streams_) {
        if (&record->object == object) return record.get();
    }
    return nullptr;
}

HostRequest* StreamClassHost::RequestBySrb(const HW_STREAM_REQUEST_BLOCK* srb) {
    auto found = requestsBySrb_.find(srb);
    return found == requestsBySrb_.end() ? nullptr : found->second;
}

bool StreamClassHost::StreamOpen(ULONG stream) const { return OpenStreamRecord(stream) != nullptr; }

// A stream that is not open reads as KSSTATE_STOP, the same as one that was last sent to stop.
KSSTATE StreamClassHost::StateSent(ULONG stream) const {
    const HostStream* record = OpenStreamRecord(stream);
    return record == nullptr ? KSSTATE_STOP : record->stateSent;
}

HW_STREAM_OBJECT* StreamClassHost::StreamObject(ULONG stream) {
    HostStream* record = OpenStreamRecord(stream);
    return record == nullptr ? nullptr : &record->object;
}

// Null either when the stream is not open or when the driver registered a stream extension of size
// zero.
PVOID StreamClassHost::StreamExtensionMemory(ULONG stream) {
    HW_STREAM_OBJECT* object = StreamObject(stream);
    return object == nullptr ? nullptr : object->HwStreamExtension;
}

bool StreamClassHost::IsDataReady(ULONG stream) const {
    const HostStream* record = OpenStreamRecord(stream);
    return record != nullptr && record->dataReady;
}

bool StreamClassHost::IsControlReady(ULONG stream) const {
    const HostStream* record = OpenStreamRecord(stream);
    return record != nullptr && record->controlReady;
}

// A mark is a position counted from the start of the run, not an index into notices_, so it stays
// valid when older notices are forgotten. Asking for forgotten ones records an error and returns
// what is left.
std::vector<Notice> StreamClassHost::NoticesSince(size_t mark) {
    if (mark < forgottenNotices_) {
        Error("notices since mark " + std::to_string(mark) + " asked for, but those before " +
              std::to_string(forgottenNotices_) + " were forgotten");
        mark = forgottenNotices_;
    }
    // With 10 forgotten and 5 kept, the vector holds positions 10 to 14: mark 12 gives index 2 and
    // returns the last three, while mark 15 returns nothing.
    const size_t kept = mark - forgottenNotices_;
    if (kept >= notices_.size()) return {};
    return std::vector<Notice>(notices_.begin() + static_cast<std::ptrdiff_t>(kept), notices_.end());
}

void StreamClassHost::ForgetNoticesBefore(size_t mark) {
    if (mark <= forgottenNotices_) return;
    // With 10 forgotten and 5 kept, mark 13 drops three; mark 40 drops only the five there are.
    const size_t drop = std::min(mark - forgottenNotices_, notices_.size());
    notices_.erase(notices_.begin(), notices_.begin() + static_cast<std::ptrdiff_t>(drop));
    // Advances by what was really dropped, not up to mark, so that position and index stay in step
    // for notices still to come.
    forgottenNotices_ += drop;
}

std::vector<const HostRequest*> StreamClassHost::OutstandingRequests() const {
    std::vector<const HostRequest*> outstanding;
    for (const auto& request : requests_) {
        if (request->Outstanding()) outstanding.push_back(request.get());
    }
    return outstanding;
}

// Frees the buffers of completed requests but keeps their records for a while, still in
// requestsBySrb_, so a second completion is reported as such and not as an unknown request.
// Requests not completed stay where they are, including those never delivered.
void StreamClassHost::DiscardCompletedRequests() {
    constexpr size_t kKeptDiscarded = 256;
    for (auto it = requests_.begin(); it != requests_.end();) {
        if ((*it)->Completed()) {
            // Freed now, so that the sanitizers see a late use of the buffers.
            (*it)->header = {};
            (*it)->buffer = {};
            (*it)->format = {};
            (*it)->propertyBytes = {};
            // Moving the pointer leaves the record at its address, which the map entry depends on.
            discarded_.push_back(std::move(*it));
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
    // Only the latest 256 records are kept: after 300 discards the oldest 44 are gone. The map
    // entry goes before the record, since its key is an address inside it that a new request might
    // later be given.
    while (discarded_.size() > kKeptDiscarded) {
        requestsBySrb_.erase(&discarded_.front()->srb);
        discarded_.pop_front();
    }
}

// ---------------------------------------------------------------------------
// Notices

void StreamClassHost::RecordCompletion(NoticeType type, ULONG stream, PHW_STREAM_REQUEST_BLOCK srb,
                                       bool deviceNotice) {
    const char* notice = deviceNotice ? "DeviceRequestComplete" : "StreamRequestComplete";
    HostRequest* request = srb == nullptr ? nullptr : RequestBySrb(srb);
    if (request == nullptr) {
        Error(std::string(notice) + " for a request the stand-in did not send");
        notices_.push_back({type, 0, stream, srb == nullptr ? 0 : srb->Status});
        return;
    }
    // Recorded before the checks, so the list also shows completions that turn out to be wrong.
    // The checks are independent, and one notice can raise several errors.
    notices_.push_back({type, request->id, stream, srb->Status});
    if (!request->delivered) Error(std::string(notice) + " for " + Describe(*request) + ", which was never delivered");
    // Tested before the count goes up at the end, so a first completion passes and a second is
    // reported.
    if (request->Completed()) Error(Describe(*request) + " completed twice");
    if (deviceNotice && request->kind != RequestKind::Device)
        Error(Describe(*request) + " is a stream request but was completed with DeviceRequestComplete");
    if (!deviceNotice && request->kind == RequestKind::Device)
        Error(Describe(*request) + " is a device request but was completed with StreamRequestComplete");
    if (!deviceNotice && request->kind != RequestKind::Device && stream != request->stream)
        Error(Describe(*request) + " was completed on stream " + std::to_string(stream));
    ++request->completions;
}

void StreamClassHost::OnDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type, PVOID deviceExtension,
                                           PHW_STREAM_REQUEST_BLOCK srb) {
    // The error does not stop the notice from being handled; otherwise a completion with a wrong
    // extension would also leave its request outstanding.
    if (deviceExtension == nullptr || deviceExtension != DeviceExtensionMemory())
        Error("device notice " + std::to_string(type) + " names a device extension the stand-in did not allocate");
    switch (type) {
    case DeviceRequestComplete:
        RecordCompletion(NoticeType::DeviceRequestComplete, kDeviceLevel, srb, true);
        break;
    case ReadyForNextDeviceRequest:
        // Being told twice is no error: the flag stays set, though each notice is recorded.
        deviceReady_ = true;
        notices_.push_back(DeviceReady());
        break;
    default:
        Error("unknown device notice type " + std::to_string(type));
        break;
    }
}

void StreamClassHost::OnStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                           PHW_STREAM_OBJECT streamObject, PHW_STREAM_REQUEST_BLOCK srb) {
    HostStream* record = StreamByObject(streamObject);
    if (record == nullptr) {
        Error("stream notice " + std::to_string(type) + " names a stream object the stand-in did not make");
        // The completion is still counted, so the request does not also appear as never completed.
        // kDeviceLevel takes the place of the unknown stream number.
        if (type == StreamRequestComplete) RecordCompletion(NoticeType::StreamRequestComplete, kDeviceLevel, srb, false);
        return;
    }
    // Handling goes on after the error, so a late completion still counts. A ready flag set on a
    // closed record has no effect on delivery, which looks only at open streams.
    if (record->closed) Error("stream notice " + std::to_string(type) + " on stream " + std::to_string(record->number) +
                              " after it was closed");
    switch (type) {
    case StreamRequestComplete:
        RecordCompletion(NoticeType::StreamRequestComplete, record->number, srb, false);
        break;
    case ReadyForNextStreamDataRequest:
        record->dataReady = true;
        notices_.push_back(DataReady(record->number));
        break;
    case ReadyForNextStreamControlRequest:
        record->controlReady = true;
        notices_.push_back(ControlReady(record->number));
        break;
    case HardwareStarved:
        // Only recorded; it changes no readiness flag and completes no request.
        notices_.push_back({NoticeType::HardwareStarved, 0, record->number, 0});
        break;
    default:
        Error("unknown stream notice type " + std::to_string(type));
        break;
    }
}

}  // namespace host
