// Names and numbers as the stand-in's messages and records write them.
#include "host/names.h"

#include <cstdio>

namespace host {
namespace {

struct StatusName {
    NTSTATUS Status;
    const char* Name;
};

// Searched from the top by StatusText, so an entry added here is all a new status needs to be
// printed by name. The order does not affect the result as long as no status value appears twice.
constexpr StatusName kStatusNames[] = {
    {STATUS_SUCCESS, "STATUS_SUCCESS"},
    {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW"},
    {STATUS_NO_DATA_DETECTED, "STATUS_NO_DATA_DETECTED"},
    {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
    {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED"},
    {STATUS_INVALID_HANDLE, "STATUS_INVALID_HANDLE"},
    {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
    {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE"},
    {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
    {STATUS_NO_MEMORY, "STATUS_NO_MEMORY"},
    {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
    {STATUS_OBJECT_NAME_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND"},
    {STATUS_OBJECT_NAME_COLLISION, "STATUS_OBJECT_NAME_COLLISION"},
    {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
    {STATUS_CANCELLED, "STATUS_CANCELLED"},
    {STATUS_NOT_FOUND, "STATUS_NOT_FOUND"},
    {STATUS_NO_MATCH, "STATUS_NO_MATCH"},
};

}  // namespace

std::string Hex(uint32_t value, int digits) {
    char text[16];
    // The star takes the minimum width from digits, and the zero flag pads up to it. Longer values
    // are not cut: 0x1234 with digits 1 prints all four digits. With the default of eight, prefix,
    // digits and terminator take 11 of the 16 bytes.
    std::snprintf(text, sizeof(text), "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string StatusText(NTSTATUS status) {
    for (const StatusName& name : kStatusNames) {
        // NTSTATUS is signed, and passing it to Hex converts it to unsigned with the same bits, so
        // -1073741811 prints as 0xC000000D.
        if (name.Status == status) return std::string(name.Name) + " (" + Hex(status) + ")";
    }
    return Hex(status);
}

std::string TagText(ULONG tag) {
    std::string text(4, ' ');
    // Takes the lowest byte first, so 0x31304241 gives 0x41, 0x42, 0x30, 0x31 and reads "AB01".
    // Shifting makes the result independent of the host's byte order. Bytes are copied as they
    // are, so the text is four characters long even when some are not printable.
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    return text;
}

const char* NoticeName(NoticeType type) {
    // Without a default case, a compiler can point out an enumerator added to NoticeType but not
    // named here. The return after the switch covers values outside the enum.
    switch (type) {
    case NoticeType::DeviceRequestComplete: return "DeviceRequestComplete";
    case NoticeType::ReadyForNextDeviceRequest: return "ReadyForNextDeviceRequest";
    case NoticeType::StreamRequestComplete: return "StreamRequestComplete";
    case NoticeType::ReadyForNextStreamDataRequest: return "ReadyForNextStreamDataRequest";
    case NoticeType::ReadyForNextStreamControlRequest: return "ReadyForNextStreamControlRequest";
    case NoticeType::HardwareStarved: return "HardwareStarved";
    }
    return "?";
}

const char* CommandName(SRB_COMMAND command) {
    // Each case returns a string literal, so callers may keep the pointer and must not free it. A
    // new command needs its own case, or it is shown by the fallback text below.
    switch (command) {
    case SRB_READ_DATA: return "SRB_READ_DATA";
    case SRB_WRITE_DATA: return "SRB_WRITE_DATA";
    case SRB_GET_STREAM_STATE: return "SRB_GET_STREAM_STATE";
    case SRB_SET_STREAM_STATE: return "SRB_SET_STREAM_STATE";
    case SRB_SET_STREAM_PROPERTY: return "SRB_SET_STREAM_PROPERTY";
    case SRB_GET_STREAM_PROPERTY: return "SRB_GET_STREAM_PROPERTY";
    case SRB_OPEN_MASTER_CLOCK: return "SRB_OPEN_MASTER_CLOCK";
    case SRB_INDICATE_MASTER_CLOCK: return "SRB_INDICATE_MASTER_CLOCK";
    case SRB_UNKNOWN_STREAM_COMMAND: return "SRB_UNKNOWN_STREAM_COMMAND";
    case SRB_SET_STREAM_RATE: return "SRB_SET_STREAM_RATE";
    case SRB_PROPOSE_DATA_FORMAT: return "SRB_PROPOSE_DATA_FORMAT";
    case SRB_CLOSE_MASTER_CLOCK: return "SRB_CLOSE_MASTER_CLOCK";
    case SRB_PROPOSE_STREAM_RATE: return "SRB_PROPOSE_STREAM_RATE";
    case SRB_SET_DATA_FORMAT: return "SRB_SET_DATA_FORMAT";
    case SRB_GET_DATA_FORMAT: return "SRB_GET_DATA_FORMAT";
    case SRB_BEGIN_FLUSH: return "SRB_BEGIN_FLUSH";
    case SRB_END_FLUSH: return "SRB_END_FLUSH";
    case SRB_GET_STREAM_INFO: return "SRB_GET_STREAM_INFO";
    case SRB_OPEN_STREAM: return "SRB_OPEN_STREAM";
    case SRB_CLOSE_STREAM: return "SRB_CLOSE_STREAM";
    case SRB_OPEN_DEVICE_INSTANCE: return "SRB_OPEN_DEVICE_INSTANCE";
    case SRB_CLOSE_DEVICE_INSTANCE: return "SRB_CLOSE_DEVICE_INSTANCE";
    case SRB_GET_DEVICE_PROPERTY: return "SRB_GET_DEVICE_PROPERTY";
    case SRB_SET_DEVICE_PROPERTY: return "SRB_SET_DEVICE_PROPERTY";
    case SRB_INITIALIZE_DEVICE: return "SRB_INITIALIZE_DEVICE";
    case SRB_CHANGE_POWER_STATE: return "SRB_CHANGE_POWER_STATE";
    case SRB_UNINITIALIZE_DEVICE: return "SRB_UNINITIALIZE_DEVICE";
    case SRB_UNKNOWN_DEVICE_COMMAND: return "SRB_UNKNOWN_DEVICE_COMMAND";
    case SRB_PAGING_OUT_DRIVER: return "SRB_PAGING_OUT_DRIVER";
    case SRB_GET_DATA_INTERSECTION: return "SRB_GET_DATA_INTERSECTION";
    case SRB_INITIALIZATION_COMPLETE: return "SRB_INITIALIZATION_COMPLETE";
    case SRB_SURPRISE_REMOVAL: return "SRB_SURPRISE_REMOVAL";
    }
    // Reached when the number matches no case, which an enum variable can hold if it was filled
    // from a raw integer. Callers therefore get printable text and never null.
    return "unknown command";
}

}  // namespace host
