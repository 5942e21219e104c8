// The one data request a stream holds: put there by the data path, taken
// out by whoever answers it (a frame that fills it, a stop, a close, a
// cancellation), each through this pair.
#pragma once

#include "streams/stream_state.h"

// The stream holds srb until it is taken.
void HoldRequest(StreamExtension* stream, PHW_STREAM_REQUEST_BLOCK srb);

// The held request, now no longer held; null when the stream held none.
PHW_STREAM_REQUEST_BLOCK TakeHeldRequest(StreamExtension* stream);

// A stop and a close release the held request cancelled, with nothing
// transferred, and readiness for the next data request.
void CancelHeldRequest(StreamExtension* stream);
