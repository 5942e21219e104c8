#include "adapter/driver_entry.h"
// placeholder until driver entry lands
ULONG DebugLevelSetting;
CHAR TracePrefix[kTracePrefixSize] = "WDM_Driver: ";
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }
void ReadDriverSettings(PUNICODE_STRING) {}
NTSTATUS ReadRegistryValue(HANDLE, PCWSTR, PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }
