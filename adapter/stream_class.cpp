#include "adapter/stream_class.h"
// placeholder until the stream class wrappers land
void CompleteStreamRequest(PHW_STREAM_REQUEST_BLOCK, STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE) {}
void CompleteDeviceRequest(PHW_STREAM_REQUEST_BLOCK) {}
