// A driver image whose HwReceivePacket points at its data, not its code, as
// a wrong cast or a corrupted table would leave it. The stand-in must
// report the callback and never jump to it.
#include "platform/stream_class_driver.h"

namespace {

// Writable data: in a section that is never executable.
ULONG NotCode[4] = {0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC};

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    data.HwReceivePacket = reinterpret_cast<PHW_RECEIVE_DEVICE_SRB>(&NotCode);
    data.DeviceExtensionSize = 16;
    data.BufferAlignment = 3;
    return StreamClassRegisterAdapter(driverObject, registryPath, &data);
}
