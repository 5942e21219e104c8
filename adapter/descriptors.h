// The static tables the driver describes itself with (stream header, stream
// templates, data ranges, property sets) and the format checks built on them.
#pragma once

#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"
#include "streams/stream_state.h"

// The analog standards the codec accepts and slices (PAL, SECAM, NTSC 4.43).
constexpr ULONG VideoStandardMask = 0x1FF5F4;

// The output stream's private major format.
inline constexpr GUID TeletextFormatType = {
    0xFDE8F923, 0x0127, 0x496E, {0xB0, 0xDE, 0xAD, 0xFE, 0x93, 0xCF, 0x49, 0xE2}};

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
extern const KS_DATARANGE_VIDEO_VBI VbiRangeA;  // 35,468,950 Hz, 2000 samples × 18 lines
extern const KS_DATARANGE_VIDEO_VBI VbiRangeB;  // 35,468,950 Hz, 1440 samples × 18 lines
extern const KSDATARANGE TeletextRange;         // 872-byte teletext samples
extern const KSPROPERTY_SET DevicePropertySets[1];
extern const KSPROPERTY_SET InputStreamPropertySets[3];

bool FormatsMatch(const KSDATAFORMAT* a, const KSDATAFORMAT* b, bool compareSize);
bool VerifyFormat(const KSDATAFORMAT* format, ULONG streamNumber);
void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb);
void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb);
