// Stream control requests: state queries and changes, stream properties,
// the master clock notice and format proposals.
#pragma once

#include "streams/stream_state.h"

VOID STREAMAPI ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb);
void GetStreamState(PHW_STREAM_REQUEST_BLOCK srb);
void SetStreamState(PHW_STREAM_REQUEST_BLOCK srb);
