// The stream class driver's C functions, as the driver calls them: each
// reaches the one StreamClassHost alive.
#include "host/stream_class_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void FailWithoutHost(const char* function) {
    std::fprintf(stderr, "stream class stand-in: %s called while no StreamClassHost exists\n", function);
    std::abort();
}

}  // namespace

extern "C" NTSTATUS STREAMAPI StreamClassRegisterAdapter(PVOID argument1, PVOID argument2,
                                                         PHW_INITIALIZATION_DATA hwInitializationData) {
    StreamClassHost* host = StreamClassHost::Current();
    if (host == nullptr) FailWithoutHost("StreamClassRegisterAdapter");
    return host->RegisterAdapter(argument1, argument2, hwInitializationData);
}

extern "C" VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType,
                                              PVOID hwDeviceExtension, ...) {
    StreamClassHost* host = StreamClassHost::Current();
    if (host == nullptr) FailWithoutHost("StreamClassDeviceNotification");
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    // Only a completion carries a further argument, the request.
    if (notificationType == DeviceRequestComplete) {
        va_list arguments;
        va_start(arguments, hwDeviceExtension);
        srb = va_arg(arguments, PHW_STREAM_REQUEST_BLOCK);
        va_end(arguments);
    }
    host->OnDeviceNotification(notificationType, hwDeviceExtension, srb);
}

extern "C" VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                              PHW_STREAM_OBJECT streamObject, ...) {
    StreamClassHost* host = StreamClassHost::Current();
    if (host == nullptr) FailWithoutHost("StreamClassStreamNotification");
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    if (notificationType == StreamRequestComplete) {
        va_list arguments;
        va_start(arguments, streamObject);
        srb = va_arg(arguments, PHW_STREAM_REQUEST_BLOCK);
        va_end(arguments);
    }
    host->OnStreamNotification(notificationType, streamObject, srb);
}
