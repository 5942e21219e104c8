// A driver image with one calling-convention slip: its HwReceivePacket is
// cdecl, so it returns without popping its argument, where the platform
// calls it as stdcall. In the host build NTAPI is the host's one convention
// and the slip cannot show; in the image the stand-in's gate must report it
// at the first device request, and the run must go on unharmed.
#include "platform/stream_class_driver.h"

namespace {

__attribute__((cdecl)) void ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = STATUS_SUCCESS;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
    StreamClassDeviceNotification(ReadyForNextDeviceRequest, srb->HwDeviceExtension);
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    // The slip: a cdecl function where a stdcall one belongs, as a cast lets through.
    data.HwReceivePacket = reinterpret_cast<PHW_RECEIVE_DEVICE_SRB>(&ReceivePacket);
    data.DeviceExtensionSize = 16;
    data.BufferAlignment = 3;
    return StreamClassRegisterAdapter(driverObject, registryPath, &data);
}
