// The adapter's state: which instance of each stream is open, and the
// adapter's own filter sets. The stream class driver allocates the record in
// the size registered at load; the driver never allocates it itself.
#pragma once

#include "platform/stream_class_driver.h"
#include "streams/stream_state.h"

// Registered size; the record must fit in it on every build.
constexpr ULONG kDeviceExtensionSize = 1320;

struct DeviceExtension {
    StreamExtension* InstanceTable[kStreamCount];  // entry n: the open instance of stream n
    ULONG OpenCount[kStreamCount];
    FilterSets Filters;
};

static_assert(sizeof(DeviceExtension) <= kDeviceExtensionSize, "DeviceExtension outgrew its registered size");

// The adapter's record, which every request carries.
inline DeviceExtension* DeviceOf(PHW_STREAM_REQUEST_BLOCK srb) {
    return static_cast<DeviceExtension*>(srb->HwDeviceExtension);
}
