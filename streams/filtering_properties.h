// The VBI codec filtering bit arrays at device and stream level, and the
// allocator framing of the input stream.
#pragma once

#include "streams/stream_state.h"

// Offset of the payload in a filtering property's data buffer: a header the
// size of a KSPROPERTY comes first and is neither read nor written.
constexpr ULONG kFilteringPayloadOffset = sizeof(KSPROPERTY);

void GetFilteringProperty(FilterSets* sets, PHW_STREAM_REQUEST_BLOCK srb);
void SetFilteringProperty(FilterSets* sets, PHW_STREAM_REQUEST_BLOCK srb);
void GetAllocatorFraming(PHW_STREAM_REQUEST_BLOCK srb);

// Dispatch by property set; each sets Status and leaves completion to the caller.
void GetStreamProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetStreamProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
