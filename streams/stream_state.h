// Per-stream state: the record of an open stream, in the size registered at
// load (the stream class driver allocates it; the driver never does), the
// two streams' numbers, and the filter sets it shares with the adapter's
// record (streams/device_extension.h).
#pragma once

#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"

constexpr ULONG kStreamCount = 2;
constexpr ULONG kInputStream = 0;   // raw VBI frames in
constexpr ULONG kOutputStream = 1;  // teletext samples out

// Registered size; the record must fit in it on every build.
constexpr ULONG kStreamExtensionSize = 1472;

// The four codec-filtering bit arrays, in the order both records hold them.
struct FilterSets {
    VBICODECFILTERING_SCANLINES RequestedScanlines;
    VBICODECFILTERING_SCANLINES DiscoveredScanlines;
    VBICODECFILTERING_NABTS_SUBSTREAMS RequestedSubstreams;
    VBICODECFILTERING_NABTS_SUBSTREAMS DiscoveredSubstreams;
};

struct DeviceExtension;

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

static_assert(sizeof(StreamExtension) <= kStreamExtensionSize, "StreamExtension outgrew its registered size");

// The record a request sent to a stream (or opening one) is about.
inline StreamExtension* StreamOf(PHW_STREAM_REQUEST_BLOCK srb) {
    return static_cast<StreamExtension*>(srb->StreamObject->HwStreamExtension);
}
