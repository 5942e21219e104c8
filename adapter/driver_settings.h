// The driver's two optional settings under its service key, DebugLevel and
// WDM_Driver, read once at load into the named static objects that hold
// them.
#pragma once

#include "platform/kernel_services.h"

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

