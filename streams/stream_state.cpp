#include "streams/stream_state.h"
// placeholder until stream opening lands
void OpenStream(PHW_STREAM_REQUEST_BLOCK) {}
void CloseStream(PHW_STREAM_REQUEST_BLOCK) {}
