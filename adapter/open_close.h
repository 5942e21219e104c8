// Opening and closing streams: adapter requests, and the only stream code
// that reads the stream templates.
#pragma once

#include "platform/stream_class_driver.h"

// SRB_OPEN_STREAM and SRB_CLOSE_STREAM: set the request's Status; the adapter
// dispatch completes the request.
void OpenStream(PHW_STREAM_REQUEST_BLOCK srb);
void CloseStream(PHW_STREAM_REQUEST_BLOCK srb);
