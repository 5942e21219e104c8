// The stream class driver's C functions, as the driver calls them: each
// reaches the one StreamClassHost alive. They are the platform's C ABI, so
// they stay outside the stand-in's namespace, take no argument of ours and
// find the stand-in through StreamClassHost::Current().
#include "host/stream_class_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

// Forwards the driver's calls to the current StreamClassHost, looked up anew on each call. Without
// a host, the called function's name goes to stderr and the program aborts. The two notifications
// are variadic: their C entry points only open and close the argument list, and the Deliver
// functions read the request from it and call the host.
[[noreturn]] void FailWithoutHost(const char* function) {
    std::fprintf(stderr, "stream class stand-in: %s called while no StreamClassHost exists\n", function);
    std::abort();
}

}  // namespace

// The caller must have started the list and must end it; after this call it may not read from it
// again, since va_arg may have advanced it.
void DeliverDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType, PVOID hwDeviceExtension,
                               va_list more) {
    StreamClassHost* host = StreamClassHost::Current();
    if (host == nullptr) FailWithoutHost("StreamClassDeviceNotification");
    // Only a completion carries a further argument, the request.
    PHW_STREAM_REQUEST_BLOCK srb =
        notificationType == DeviceRequestComplete ? va_arg(more, PHW_STREAM_REQUEST_BLOCK) : nullptr;
    host->OnDeviceNotification(notificationType, hwDeviceExtension, srb);
}

void DeliverStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                               PHW_STREAM_OBJECT streamObject, va_list more) {
    StreamClassHost* host = StreamClassHost::Current();
    if (host == nullptr) FailWithoutHost("StreamClassStreamNotification");
    // The type decides whether the list is read at all: fetching an argument that was not passed
    // is undefined, so other notifications reach the host with a null request.
    PHW_STREAM_REQUEST_BLOCK srb =
        notificationType == StreamRequestComplete ? va_arg(more, PHW_STREAM_REQUEST_BLOCK) : nullptr;
    host->OnStreamNotification(notificationType, streamObject, srb);
}

}  // namespace host

extern "C" NTSTATUS STREAMAPI StreamClassRegisterAdapter(PVOID argument1, PVOID argument2,
                                                         PHW_INITIALIZATION_DATA hwInitializationData) {
    host::StreamClassHost* streamClass = host::StreamClassHost::Current();
    if (streamClass == nullptr) host::FailWithoutHost("StreamClassRegisterAdapter");
    return streamClass->RegisterAdapter(argument1, argument2, hwInitializationData);
}

extern "C" VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType,
                                              PVOID hwDeviceExtension, ...) {
    va_list more;
    va_start(more, hwDeviceExtension);
    host::DeliverDeviceNotification(notificationType, hwDeviceExtension, more);
    va_end(more);
}

extern "C" VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                              PHW_STREAM_OBJECT streamObject, ...) {
    va_list more;
    va_start(more, streamObject);
    host::DeliverStreamNotification(notificationType, streamObject, more);
    va_end(more);
}
