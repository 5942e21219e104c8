#include "streams/data_path.h"
// placeholder until the data path lands
VOID STREAMAPI ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK) {}
void ProcessInputFrame(DeviceExtension*, StreamExtension*) {}
VOID STREAMAPI HwCancelPacket(PHW_STREAM_REQUEST_BLOCK) {}
VOID STREAMAPI HwRequestTimeoutHandler(PHW_STREAM_REQUEST_BLOCK) {}
