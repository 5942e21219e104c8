// The property handlers on requests of any shape: the stream and device
// dispatchers and the filtering and framing handlers themselves, with
// arbitrary sets, ids, flags and buffer sizes. The platform passes on only
// requests its routing admits by the driver's property tables (set, id,
// direction, MinProperty, MinData); the handlers are fuzzed beyond that, and
// every finding says whether the request could have passed the routing.
//
// The data buffer is exactly PropertyOutputSize bytes (the platform's
// system buffer), poisoned; each answer is checked against a model: the
// status, the bytes transferred, exactly which bytes of the buffer were
// written, and which filter sets changed and how. Nothing else of the
// request, the stream or the device may change.
#include "adapter/descriptors.h"
#include "fuzz/fuzz_input.h"
#include "host/property_routing.h"
#include "streams/device_extension.h"
#include "streams/filtering_properties.h"

#include <algorithm>
#include <cstring>
#include <string>

using fuzzing::ExactBuffer;
using fuzzing::FuzzInput;

namespace {

constexpr GUID kSets[] = {
    KSPROPSETID_VBICodecFiltering,
    KSPROPSETID_Connection,
    KSPROPSETID_Stream,
    KSDATAFORMAT_TYPE_VBI,  // a set nobody answers
};

constexpr ULONG kInterestingSizes[] = {0, 4, 23, 24, 25, 47, 48, 128, 151, 152, 153, 512, 535, 536, 537, 600};

enum class Entry {
    GetStream,
    SetStream,
    GetDevice,
    SetDevice,
    GetFiltering,
    SetFiltering,
    GetFraming,
};
constexpr int kEntries = 7;

bool IsSetRequest(Entry entry) {
    return entry == Entry::SetStream || entry == Entry::SetDevice || entry == Entry::SetFiltering;
}
bool IsDeviceRequest(Entry entry) { return entry == Entry::GetDevice || entry == Entry::SetDevice; }

[[noreturn]] void Finding(const char* what, bool routable) {
    const std::string message =
        std::string(what) + (routable ? " (the routing passes such a request)" : " (the routing stops such a request)");
    fuzzing::Fail(message.c_str());
}

void FillSets(FilterSets& sets, FuzzInput& in) {
    in.FillRepeating({reinterpret_cast<uint8_t*>(&sets), sizeof(sets)}, in.Take<uint8_t>());
}

// The array an id addresses in the model, or null.
UCHAR* ArrayOf(FilterSets& sets, ULONG id, ULONG* size, bool* readClears) {
    switch (id) {
    case 1: *size = 128; *readClears = false; return reinterpret_cast<UCHAR*>(&sets.RequestedScanlines);
    case 2: *size = 128; *readClears = true; return reinterpret_cast<UCHAR*>(&sets.DiscoveredScanlines);
    case 3: *size = 512; *readClears = false; return reinterpret_cast<UCHAR*>(&sets.RequestedSubstreams);
    case 4: *size = 512; *readClears = true; return reinterpret_cast<UCHAR*>(&sets.DiscoveredSubstreams);
    default: return nullptr;
    }
}

struct Outcome {
    NTSTATUS status;
    bool transferredWritten;
    ULONG transferred;
};

// The filtering handlers on the model's sets and buffer.
Outcome ModelFiltering(FilterSets& sets, ULONG id, bool isSet, uint8_t* buffer, ULONG outputSize) {
    ULONG size = 0;
    bool readClears = false;
    UCHAR* array = ArrayOf(sets, id, &size, &readClears);
    if (array == nullptr) return {STATUS_NOT_IMPLEMENTED, false, 0};
    const ULONG n = outputSize < 24 ? 0 : std::min(size, outputSize - 24);
    if (n == 0) {
        // nothing moves
    } else if (isSet) {
        std::memcpy(array, buffer + 24, n);
    } else {
        std::memcpy(buffer + 24, array, n);
        if (readClears) std::memset(array, 0, n);
    }
    return {STATUS_SUCCESS, true, n};
}

Outcome ModelFraming(const StreamExtension& stream, ULONG id, uint8_t* buffer, ULONG outputSize) {
    if (id != 3) return {STATUS_NOT_IMPLEMENTED, false, 0};
    // A buffer too short for the framing is refused rather than written past.
    if (outputSize < 24) return {STATUS_BUFFER_TOO_SMALL, false, 0};
    const ULONG framing[6] = {0x80000003, 0 /* NonPagedPool */, 1, stream.StreamFormat.SampleSize, 0, 0};
    std::memcpy(buffer, framing, sizeof(framing));
    return {STATUS_SUCCESS, true, 24};
}

enum class SetKind { Filtering, Connection, Stream, Other };
SetKind KindOf(const GUID& set) {
    if (IsEqualGUID(set, KSPROPSETID_VBICodecFiltering)) return SetKind::Filtering;
    if (IsEqualGUID(set, KSPROPSETID_Connection)) return SetKind::Connection;
    if (IsEqualGUID(set, KSPROPSETID_Stream)) return SetKind::Stream;
    return SetKind::Other;
}

Outcome Model(Entry entry, const KSPROPERTY& property, DeviceExtension& device, StreamExtension& stream,
              uint8_t* buffer, ULONG outputSize) {
    const SetKind kind = KindOf(property.Set);
    switch (entry) {
    case Entry::GetStream:
        if (kind == SetKind::Connection) return ModelFraming(stream, property.Id, buffer, outputSize);
        if (kind == SetKind::Filtering) return ModelFiltering(stream.Filters, property.Id, false, buffer, outputSize);
        return {STATUS_NOT_IMPLEMENTED, false, 0};
    case Entry::SetStream:
        if (kind == SetKind::Stream) return {STATUS_SUCCESS, false, 0};
        if (kind == SetKind::Filtering) return ModelFiltering(stream.Filters, property.Id, true, buffer, outputSize);
        return {STATUS_NOT_IMPLEMENTED, false, 0};
    case Entry::GetDevice:
    case Entry::SetDevice:
        if (kind == SetKind::Filtering)
            return ModelFiltering(device.Filters, property.Id, entry == Entry::SetDevice, buffer, outputSize);
        return {STATUS_SUCCESS, false, 0};
    case Entry::GetFiltering:
    case Entry::SetFiltering:
        return ModelFiltering(stream.Filters, property.Id, entry == Entry::SetFiltering, buffer, outputSize);
    case Entry::GetFraming:
        return ModelFraming(stream, property.Id, buffer, outputSize);
    }
    return {STATUS_NOT_IMPLEMENTED, false, 0};
}

void Call(Entry entry, DeviceExtension& device, StreamExtension& stream, PHW_STREAM_REQUEST_BLOCK srb) {
    (void)device;
    switch (entry) {
    case Entry::GetStream: GetStreamProperty(srb); break;
    case Entry::SetStream: SetStreamProperty(srb); break;
    case Entry::GetDevice: GetDeviceProperty(srb); break;
    case Entry::SetDevice: SetDeviceProperty(srb); break;
    case Entry::GetFiltering: GetFilteringProperty(&stream.Filters, srb); break;
    case Entry::SetFiltering: SetFilteringProperty(&stream.Filters, srb); break;
    case Entry::GetFraming: GetAllocatorFraming(srb); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    const Entry entry = static_cast<Entry>(in.Take<uint8_t>() % kEntries);

    KSPROPERTY property;
    std::memset(&property, 0, sizeof(property));
    const uint8_t setChoice = in.Take<uint8_t>();
    property.Set = setChoice < 0xF0 ? kSets[setChoice % std::size(kSets)] : in.Take<GUID>();
    property.Id = in.Flag() ? in.Take<uint32_t>() : in.Below(6);
    property.Flags = in.Take<uint32_t>();
    const uint8_t sizeChoice = in.Take<uint8_t>();
    const ULONG outputSize = sizeChoice < 0xC0 ? kInterestingSizes[sizeChoice % std::size(kInterestingSizes)]
                                               : in.Below(1200);
    const ULONG inputSize = in.Flag() ? in.Take<uint32_t>() : kInterestingSizes[in.Below(std::size(kInterestingSizes))];
    const uint8_t poison = in.Take<uint8_t>();
    const bool nullBuffer = outputSize == 0 && in.Flag();

    // The records, as a stand-in of the platform would hand them over: the
    // stream opened with some format, the sets holding anything.
    DeviceExtension device;
    StreamExtension stream;
    std::memset(&device, poison, sizeof(device));
    std::memset(&stream, poison, sizeof(stream));
    FillSets(device.Filters, in);
    FillSets(stream.Filters, in);
    stream.StreamFormat.SampleSize = in.Take<uint32_t>();
    HW_STREAM_OBJECT streamObject;
    std::memset(&streamObject, poison, sizeof(streamObject));
    streamObject.StreamNumber = in.Below(3);
    streamObject.HwStreamExtension = &stream;

    ExactBuffer buffer(outputSize, poison);
    in.FillRepeating(buffer.span(), in.Take<uint8_t>());
    STREAM_PROPERTY_DESCRIPTOR descriptor;
    std::memset(&descriptor, poison, sizeof(descriptor));
    descriptor.Property = &property;
    descriptor.PropertyInfo = nullBuffer ? nullptr : buffer.data();
    descriptor.PropertyInputSize = inputSize;
    descriptor.PropertyOutputSize = outputSize;

    HW_STREAM_REQUEST_BLOCK srb;
    std::memset(&srb, poison, sizeof(srb));
    srb.Status = STATUS_SUCCESS;
    srb.CommandData.PropertyInfo = &descriptor;
    srb.StreamObject = IsDeviceRequest(entry) ? nullptr : &streamObject;
    srb.HwDeviceExtension = &device;

    // Whether the platform's routing would pass the request on, by the
    // tables the driver announces (the output stream announces none).
    const bool get = !IsSetRequest(entry);
    bool routable = false;
    if (IsDeviceRequest(entry)) {
        routable = host::RouteProperty(DevicePropertySets, std::size(DevicePropertySets), descriptor, get).Deliver;
    } else if (streamObject.StreamNumber == 0) {
        routable = host::RouteProperty(InputStreamPropertySets, std::size(InputStreamPropertySets), descriptor, get).Deliver;
    }

    // The model works on copies.
    // Copied byte for byte, padding included, for the comparisons below.
    DeviceExtension expectedDevice;
    StreamExtension expectedStream;
    std::memcpy(&expectedDevice, &device, sizeof(device));
    std::memcpy(&expectedStream, &stream, sizeof(stream));
    std::vector<uint8_t> expectedBuffer(buffer.data(), buffer.data() + outputSize);
    const Outcome expected = Model(entry, property, expectedDevice, expectedStream, expectedBuffer.data(), outputSize);
    HW_STREAM_REQUEST_BLOCK expectedSrb;
    std::memcpy(&expectedSrb, &srb, sizeof(srb));
    expectedSrb.Status = expected.status;
    if (expected.transferredWritten) expectedSrb.ActualBytesTransferred = expected.transferred;
    KSPROPERTY propertyBefore;
    STREAM_PROPERTY_DESCRIPTOR descriptorBefore;
    HW_STREAM_OBJECT streamObjectBefore;
    std::memcpy(&propertyBefore, &property, sizeof(property));
    std::memcpy(&descriptorBefore, &descriptor, sizeof(descriptor));
    std::memcpy(&streamObjectBefore, &streamObject, sizeof(streamObject));

    Call(entry, device, stream, &srb);

    if (srb.Status != expected.status) Finding("status differs from the model", routable);
    if (std::memcmp(&srb, &expectedSrb, sizeof(srb)) != 0)
        Finding("the request block differs from the model (bytes transferred or another field)", routable);
    if (!std::equal(expectedBuffer.begin(), expectedBuffer.end(), buffer.data()))
        Finding("the data buffer differs from the model", routable);
    if (std::memcmp(&device, &expectedDevice, sizeof(device)) != 0)
        Finding("the device record differs from the model", routable);
    if (std::memcmp(&stream, &expectedStream, sizeof(stream)) != 0)
        Finding("the stream record differs from the model", routable);
    if (std::memcmp(&property, &propertyBefore, sizeof(property)) != 0 ||
        std::memcmp(&descriptor, &descriptorBefore, sizeof(descriptor)) != 0 ||
        std::memcmp(&streamObject, &streamObjectBefore, sizeof(streamObject)) != 0)
        Finding("the property, its descriptor or the stream object changed", routable);
    return 0;
}
