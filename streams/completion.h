// The only two ways a request is answered: each sends the completion notice
// and then the matching readiness notice to the stream class driver.
#pragma once

#include "platform/stream_class_driver.h"

void CompleteStreamRequest(PHW_STREAM_REQUEST_BLOCK srb, STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE next);
void CompleteDeviceRequest(PHW_STREAM_REQUEST_BLOCK srb);
