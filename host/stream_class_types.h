// The stand-in's records of what passes between it and the driver: the
// notices the driver sends, the requests the stand-in builds and what tests
// and tools describe them with.
#pragma once

#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

namespace host {

// The stream number recorded for device-level requests and notices.
constexpr ULONG kDeviceLevel = 0xFFFFFFFF;

// What the platform puts in TimeoutCounter of every request it sends.
constexpr ULONG kHostRequestTimeoutSeconds = 15;

enum class RequestKind { Device, StreamControl, StreamData };

enum class NoticeType {
    DeviceRequestComplete,
    ReadyForNextDeviceRequest,
    StreamRequestComplete,
    ReadyForNextStreamDataRequest,
    ReadyForNextStreamControlRequest,
    HardwareStarved,
};

// One notice from the driver. A completion names its request (by the id the
// host gave it) and carries the request's Status at that moment; readiness
// notices name no request and carry status 0.
struct Notice {
    NoticeType type;
    ULONG request;  // 0 when the notice names none (or one the host did not send)
    ULONG stream;   // stream number, kDeviceLevel for device notices
    NTSTATUS status;
    bool operator==(const Notice&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Notice& notice);

struct HostRequest;
Notice DeviceCompleted(const HostRequest& request, NTSTATUS status);
Notice DeviceReady();
Notice StreamCompleted(const HostRequest& request, NTSTATUS status);
Notice DataReady(ULONG stream);
Notice ControlReady(ULONG stream);

// One request block and the storage it points into. Owned by the host; the
// reference a helper returns stays valid until the host is destroyed or the
// request is discarded (the last 256 requests discarded are kept, their
// buffers freed, so that a late completion of one is recognised). Every
// buffer is allocated at exactly its size, so a read or write past its end
// is caught by the sanitizers.
struct HostRequest {
    ULONG id = 0;  // 1, 2, ... in the order the host built them
    RequestKind kind = RequestKind::Device;
    ULONG stream = kDeviceLevel;
    HW_STREAM_REQUEST_BLOCK srb{};
    bool delivered = false;  // false when the host refused to send it
    ULONG completions = 0;
    bool reportedOutstanding = false;  // Finish has reported it as never completed
    bool answeredByPlatform = false;   // refused by property routing; Status is the platform's answer

    std::vector<uint8_t> header;  // data: the stream header and what follows it
    std::vector<uint8_t> buffer;  // data buffer, format buffer, property data or stream descriptor
    std::vector<uint8_t> format;  // format opened or proposed, or the client's range
    STREAM_DATA_INTERSECT_INFO intersect{};
    STREAM_PROPERTY_DESCRIPTOR property{};
    KSPROPERTY propertyId{};
    std::vector<uint8_t> propertyBytes;  // a property longer than KSPROPERTY: propertyId, then zeros
    PORT_CONFIGURATION_INFORMATION config{};
    uint64_t irp = 0;  // what Irp points at: the driver only tests it for null

    NTSTATUS Status() const { return srb.Status; }
    bool Completed() const { return completions != 0; }
    bool Outstanding() const { return delivered && completions == 0; }
    // Data requests: the stream header (null without one) and the frame
    // information behind it (null when the header is too short to carry it).
    KSSTREAM_HEADER* Header();
    const KSSTREAM_HEADER* Header() const;
    KS_VBI_FRAME_INFO* FrameInfo();
    const KS_VBI_FRAME_INFO* FrameInfo() const;
};

// The bytes of a record, for the helpers that take formats and ranges.
template <typename T>
std::vector<uint8_t> BytesOf(const T& record) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

// A data request as a test or tool describes it. The host sets the header's
// Size (unless headerBytes says otherwise) and Data (at its copy of buffer;
// null when the buffer is empty).
struct DataRequest {
    SRB_COMMAND command = SRB_READ_DATA;
    KSSTREAM_HEADER header{};
    std::optional<KS_VBI_FRAME_INFO> frameInfo;  // placed directly behind the header
    std::vector<uint8_t> buffer;
    // Malformed requests, for the driver's handling of them.
    bool withoutBufferArray = false;   // DataBufferArray is null
    bool withoutData = false;          // Data is null
    std::optional<ULONG> headerBytes;  // Size and the bytes allocated (at least a bare header)
};

// A raw VBI frame for the input stream.
struct InputFrame {
    KS_VBI_FRAME_INFO info{};
    std::vector<uint8_t> samples;  // the frame's lines, StrideInBytes apart
    KSTIME presentationTime{};
    LONGLONG duration = 0;
    ULONG optionsFlags = 0;
};

struct DeviceConfiguration {
    ULONG numberOfAccessRanges = 0;  // the codec runs only without hardware resources
};

}  // namespace host
