// The stand-in's records of notices and requests.
#include "host/stream_class_types.h"

#include "host/names.h"

namespace host {

// Prints notices as text, builds notice values to compare with others, and finds the stream header
// and frame information a request carries.
std::ostream& operator<<(std::ostream& out, const Notice& notice) {
    out << NoticeName(notice.type);
    if (notice.request != 0) out << " request #" << notice.request;
    if (notice.stream == kDeviceLevel) {
        out << " device";
    } else {
        out << " stream " << notice.stream;
    }
    // NTSTATUS is signed, so the cast keeps a failure code's 32-bit pattern instead of a negative
    // number.
    if (notice.type == NoticeType::DeviceRequestComplete || notice.type == NoticeType::StreamRequestComplete)
        out << " status " << Hex(static_cast<uint32_t>(notice.status));
    return out;
}

// Status comes from the caller, not from the request block, so the two may differ.
Notice DeviceCompleted(const HostRequest& request, NTSTATUS status) {
    return {NoticeType::DeviceRequestComplete, request.id, kDeviceLevel, status};
}
Notice DeviceReady() { return {NoticeType::ReadyForNextDeviceRequest, 0, kDeviceLevel, 0}; }
Notice StreamCompleted(const HostRequest& request, NTSTATUS status) {
    return {NoticeType::StreamRequestComplete, request.id, request.stream, status};
}
Notice DataReady(ULONG stream) { return {NoticeType::ReadyForNextStreamDataRequest, 0, stream, 0}; }
Notice ControlReady(ULONG stream) { return {NoticeType::ReadyForNextStreamControlRequest, 0, stream, 0}; }

// Casting const away is sound because this object is itself non-const; both overloads thus share
// one check.
KSSTREAM_HEADER* HostRequest::Header() {
    return const_cast<KSSTREAM_HEADER*>(static_cast<const HostRequest*>(this)->Header());
}

const KSSTREAM_HEADER* HostRequest::Header() const {
    // CommandData is a union: for other kinds these bytes belong to another member and would give
    // a meaningless pointer.
    if (kind != RequestKind::StreamData) return nullptr;
    return srb.CommandData.DataBufferArray;
}

KS_VBI_FRAME_INFO* HostRequest::FrameInfo() {
    return const_cast<KS_VBI_FRAME_INFO*>(static_cast<const HostRequest*>(this)->FrameInfo());
}

const KS_VBI_FRAME_INFO* HostRequest::FrameInfo() const {
    // Tests the bytes allocated, not DataBufferArray, so the result can be non-null while Header()
    // is null.
    if (header.size() < sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO)) return nullptr;
    return reinterpret_cast<const KS_VBI_FRAME_INFO*>(header.data() + sizeof(KSSTREAM_HEADER));
}

}  // namespace host
