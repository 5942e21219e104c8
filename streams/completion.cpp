// The two completion wrappers. Every answered request goes through one of
// them: the completion notice first, then the readiness notice that lets the
// stream class driver send the next request of the same kind.
#include "streams/completion.h"

void CompleteStreamRequest(PHW_STREAM_REQUEST_BLOCK srb, STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE next) {
    // Read before the completion notice: from then on the request belongs to
    // the stream class driver again.
    PHW_STREAM_OBJECT streamObject = srb->StreamObject;
    StreamClassStreamNotification(StreamRequestComplete, streamObject, srb);
    StreamClassStreamNotification(next, streamObject);
}

void CompleteDeviceRequest(PHW_STREAM_REQUEST_BLOCK srb) {
    PVOID deviceExtension = srb->HwDeviceExtension;
    StreamClassDeviceNotification(DeviceRequestComplete, deviceExtension, srb);
    StreamClassDeviceNotification(ReadyForNextDeviceRequest, deviceExtension);
}
