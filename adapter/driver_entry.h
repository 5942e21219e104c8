// Driver entry: reads the two optional settings (adapter/driver_settings.h),
// registers the adapter with the stream class driver and creates the
// driver's symbolic link.
#pragma once

#include "platform/kernel_services.h"
#include "platform/stream_class_driver.h"

// What DriverEntry registers: the adapter's callbacks and extension sizes.
extern const HW_INITIALIZATION_DATA InitializationData;

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
