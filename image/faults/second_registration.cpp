// A driver image that registers twice, the second time with a callback that
// points at its data. The stand-in refuses the second registration and keeps
// the first record, so the image's first callbacks must stay the ones
// called; jumping to the second record's would be calling a refused one.
#include "platform/stream_class_driver.h"

namespace {

ULONG NotCode[4] = {0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC};

VOID STREAMAPI ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = STATUS_SUCCESS;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
    StreamClassDeviceNotification(ReadyForNextDeviceRequest, srb->HwDeviceExtension);
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    data.HwReceivePacket = &ReceivePacket;
    data.DeviceExtensionSize = 16;
    data.BufferAlignment = 3;
    const NTSTATUS first = StreamClassRegisterAdapter(driverObject, registryPath, &data);
    data.HwReceivePacket = reinterpret_cast<PHW_RECEIVE_DEVICE_SRB>(&NotCode);
    StreamClassRegisterAdapter(driverObject, registryPath, &data);
    return first;
}
