// Movement of data: output requests are held until a frame fills them, input
// frames are sliced (or passed through) and returned at once; cancellation
// and time-outs of held requests.
#pragma once

#include "streams/stream_state.h"

VOID STREAMAPI ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb);
void ProcessInputFrame(DeviceExtension* device, StreamExtension* input);
VOID STREAMAPI HwCancelPacket(PHW_STREAM_REQUEST_BLOCK srb);
VOID STREAMAPI HwRequestTimeoutHandler(PHW_STREAM_REQUEST_BLOCK srb);
