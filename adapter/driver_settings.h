// The driver's two optional settings under its service key, DebugLevel and
// WDM_Driver, read once at load into the named static objects that hold
// them; and the reset of every named static object of the driver to what a
// fresh load maps.
#pragma once

#include "platform/kernel_services.h"
#include "slicer/line_slicer.h"

constexpr ULONG kTracePrefixSize = 13;  // "WDM_Driver: " and its terminator

// What TracePrefix holds until the WDM_Driver setting changes it; a literal,
// so that the array can be initialised with it.
#define DRIVER_DEFAULT_TRACE_PREFIX "WDM_Driver: "

// Stored for diagnostics only; the driver emits no trace messages.
extern ULONG DebugLevelSetting;
extern CHAR TracePrefix[kTracePrefixSize];

// Every setting that cannot be read keeps its default (level 0, prefix
// "WDM_Driver: "), and nothing here stops the load.
void ReadDriverSettings(PUNICODE_STRING registryPath);

// Copies the value's data into buffer when it fits; dataLength then receives
// the number of bytes copied, which a string value needs to know where its
// data ends. On failure neither buffer nor dataLength is written.
NTSTATUS ReadRegistryValue(HANDLE key, PCWSTR valueName, PVOID buffer, ULONG bufferSize, PULONG dataLength);

// The driver's named static objects as a fresh load maps them: the slicer's
// line schedule and difference row zero, the settings at their defaults. A
// kernel maps the image afresh for every load; whatever links the driver
// and loads it more than once calls this before each DriverEntry. Inline,
// so that the image holds none of it.
inline void ResetDriverStatics() {
    for (ULONG i = 0; i < kLineScheduleLines; ++i) LineSchedule[i] = 0;
    for (ULONG k = 0; k < kDifferenceBufferEntries; ++k) DifferenceBuffer[k] = 0;
    DebugLevelSetting = 0;
    const CHAR defaultPrefix[kTracePrefixSize] = DRIVER_DEFAULT_TRACE_PREFIX;
    for (ULONG i = 0; i < kTracePrefixSize; ++i) TracePrefix[i] = defaultPrefix[i];
}
