#include "streams/stream_control.h"
// placeholder until stream control lands
VOID STREAMAPI ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK) {}
void GetStreamState(PHW_STREAM_REQUEST_BLOCK) {}
void SetStreamState(PHW_STREAM_REQUEST_BLOCK) {}
