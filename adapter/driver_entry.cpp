// Driver entry: reads the settings, registers the adapter with the stream
// class driver and creates the driver's symbolic link. There is no unload
// routine of the driver's own.
#include "adapter/driver_entry.h"

#include "adapter/adapter_requests.h"
#include "adapter/driver_settings.h"
#include "streams/data_path.h"
#include "streams/device_extension.h"

constexpr HW_INITIALIZATION_DATA InitializationData = {
    .HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA),  // 60 bytes on 32-bit x86
    .HwInterrupt = nullptr,                                      // no hardware, no interrupt
    .HwReceivePacket = HwReceivePacket,
    .HwCancelPacket = HwCancelPacket,
    .HwRequestTimeoutHandler = HwRequestTimeoutHandler,
    .DeviceExtensionSize = kDeviceExtensionSize,  // 1320 bytes: DeviceExtension
    .PerRequestExtensionSize = 0,
    .PerStreamExtensionSize = kStreamExtensionSize,  // 1472 bytes: StreamExtension
    .FilterInstanceExtensionSize = 0,
    .BusMasterDMA = FALSE,
    .Dma24BitAddresses = FALSE,
    .BufferAlignment = 3,             // buffers start on 4-byte boundaries (alignment − 1)
    .TurnOffSynchronization = FALSE,  // the platform serialises every call into the driver
    .DmaBufferSize = 0,
    .NumNameExtensions = 0,
    .NameExtensionArray = nullptr,
};

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    if (driverObject == nullptr || registryPath == nullptr) return STATUS_SUCCESS;
    ReadDriverSettings(registryPath);

    HW_INITIALIZATION_DATA initializationData = InitializationData;
    const NTSTATUS status = StreamClassRegisterAdapter(driverObject, registryPath, &initializationData);

    // Attempted whatever the registration returned; its own result is ignored.
    UNICODE_STRING linkName;
    UNICODE_STRING linkTarget;
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\CODEC");
    RtlInitUnicodeString(&linkTarget, u"\\\\.\\CODEC");
    IoCreateSymbolicLink(&linkName, &linkTarget);
    return status;
}
