// The static tables the driver describes itself with (stream header, stream
// templates, property sets), the stream information and the intersection.
#pragma once

#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"
#include "streams/formats.h"
#include "streams/stream_state.h"

// Size of the format an intersection builds: the 64-byte header and the
// 44-byte VBI info header, padded to 112.
constexpr ULONG kBuiltFormatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER);

// Stream header and both stream informations, as SRB_GET_STREAM_INFO writes them.
constexpr ULONG kStreamDescriptorSize = sizeof(HW_STREAM_HEADER) + kStreamCount * sizeof(HW_STREAM_INFORMATION);
PLATFORM_LAYOUT_ASSERT(kStreamDescriptorSize == 200, "the stream descriptor is 200 bytes on 32-bit x86");

// What a stream announces, and the stream-object settings OpenStream installs.
struct StreamTemplate {
    HW_STREAM_INFORMATION StreamInfo;
    HW_STREAM_OBJECT StreamObject;
};

extern const HW_STREAM_HEADER StreamHeader;
extern const StreamTemplate StreamTemplates[kStreamCount];
extern const KSPROPERTY_SET DevicePropertySets[1];
extern const KSPROPERTY_SET InputStreamPropertySets[3];

void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb);
void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb);
