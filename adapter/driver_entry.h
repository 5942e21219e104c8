// Driver entry: reads the two optional settings, registers the adapter with
// the stream class driver and creates the driver's symbolic link.
#pragma once

#include "platform/kernel_services.h"
#include "platform/stream_class_driver.h"

constexpr ULONG kTracePrefixSize = 13;  // "WDM_Driver: " and its terminator

// Stored for diagnostics only; the driver emits no trace messages.
extern ULONG DebugLevelSetting;
extern CHAR TracePrefix[kTracePrefixSize];

// What DriverEntry registers: the adapter's callbacks and extension sizes.
extern const HW_INITIALIZATION_DATA InitializationData;

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
void ReadDriverSettings(PUNICODE_STRING registryPath);

// Copies the value's data into buffer when it fits; dataLength then receives
// the number of bytes copied, which a string value needs to know where its
// data ends. On failure neither buffer nor dataLength is written.
NTSTATUS ReadRegistryValue(HANDLE key, PCWSTR valueName, PVOID buffer, ULONG bufferSize, PULONG dataLength);
