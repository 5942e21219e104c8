#include "adapter/adapter_requests.h"
// placeholder until the adapter requests land
VOID STREAMAPI HwReceivePacket(PHW_STREAM_REQUEST_BLOCK) {}
void InitializeDevice(PHW_STREAM_REQUEST_BLOCK) {}
