// The adapter-wide request handler: device initialisation, stream
// information, opening and closing streams, device properties and data
// intersections, each answered within the call.
#pragma once

#include "platform/stream_class_driver.h"

VOID STREAMAPI HwReceivePacket(PHW_STREAM_REQUEST_BLOCK srb);
void InitializeDevice(PHW_STREAM_REQUEST_BLOCK srb);
