// Per-adapter and per-stream state. The stream class driver allocates both
// records in the sizes registered at load; the driver never allocates them
// itself.
#pragma once

#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"

constexpr ULONG kStreamCount = 2;
constexpr ULONG kInputStream = 0;   // raw VBI frames in
constexpr ULONG kOutputStream = 1;  // teletext samples out

// Registered extension sizes; the records must fit in them on every build.
constexpr ULONG kDeviceExtensionSize = 1320;
constexpr ULONG kStreamExtensionSize = 1472;

// The four codec-filtering bit arrays, in the order both records hold them.
struct FilterSets {
    VBICODECFILTERING_SCANLINES RequestedScanlines;
    VBICODECFILTERING_SCANLINES DiscoveredScanlines;
    VBICODECFILTERING_NABTS_SUBSTREAMS RequestedSubstreams;
    VBICODECFILTERING_NABTS_SUBSTREAMS DiscoveredSubstreams;
};

struct StreamExtension;

struct DeviceExtension {
    StreamExtension* InstanceTable[kStreamCount];  // entry n: the open instance of stream n
    ULONG OpenCount[kStreamCount];
    FilterSets Filters;
};

struct StreamExtension {
    DeviceExtension* Device;
    PHW_STREAM_OBJECT StreamObject;
    KSSTATE State;
    PHW_STREAM_REQUEST_BLOCK PendingRequest;  // the one data request held, or null
    HANDLE MasterClock;                       // recorded, never used
    ULONG Slot;                               // instance index found at open
    KSDATAFORMAT StreamFormat;                // the 64-byte header of the opened format
    FilterSets Filters;
};

static_assert(sizeof(DeviceExtension) <= kDeviceExtensionSize, "DeviceExtension outgrew its registered size");
static_assert(sizeof(StreamExtension) <= kStreamExtensionSize, "StreamExtension outgrew its registered size");

// The records a request is about: the stream's, for a request sent to a
// stream (or opening one), and the adapter's.
inline StreamExtension* StreamOf(PHW_STREAM_REQUEST_BLOCK srb) {
    return static_cast<StreamExtension*>(srb->StreamObject->HwStreamExtension);
}

inline DeviceExtension* DeviceOf(PHW_STREAM_REQUEST_BLOCK srb) {
    return static_cast<DeviceExtension*>(srb->HwDeviceExtension);
}
