// The kernel services' C functions, as the driver calls them. The registry,
// pool and namespace need a live KernelServices; the string services work
// without one and are recorded when one is current.
#include "host/kernel_services.h"

#include <cstring>

using host::KernelServices;

extern "C" {

NTSTATUS NTAPI ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
    return host::Require("ZwOpenKey").OpenKey(keyHandle, desiredAccess, objectAttributes);
}

NTSTATUS NTAPI ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                               KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                               ULONG length, PULONG resultLength) {
    return host::Require("ZwQueryValueKey")
        .QueryValueKey(keyHandle, valueName, keyValueInformationClass, keyValueInformation, length, resultLength);
}

NTSTATUS NTAPI ZwClose(HANDLE handle) { return host::Require("ZwClose").Close(handle); }

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    return host::Require("ExAllocatePoolWithTag").AllocatePool(poolType, numberOfBytes, tag);
}

VOID NTAPI ExFreePool(PVOID block) { host::Require("ExFreePool").FreePool(block); }

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    const size_t length = source == nullptr ? 0 : std::char_traits<char16_t>::length(source);
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : (length + 1) * sizeof(WCHAR));
    host::RecordIfCurrent("RtlInitUnicodeString", host::Narrow(std::u16string_view(source ? source : u"")), STATUS_SUCCESS);
}

VOID NTAPI RtlInitAnsiString(PANSI_STRING destination, PCSZ source) {
    const size_t length = source == nullptr ? 0 : std::strlen(source);
    destination->Buffer = const_cast<PCHAR>(source);
    destination->Length = static_cast<USHORT>(length);
    destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : length + 1);
    host::RecordIfCurrent("RtlInitAnsiString", source ? source : "", STATUS_SUCCESS);
}

// Converts into the caller's buffer as the kernel does: code units below
// 0x100 become the byte of the same value (the stand-in's code page is ISO
// 8859-1), others '?'. A string that does not fit is cut to
// MaximumLength − 1 bytes, terminated, and answered STATUS_BUFFER_OVERFLOW.
NTSTATUS NTAPI RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                            BOOLEAN allocateDestinationString) {
    const std::u16string_view text = host::View(source);
    NTSTATUS status = STATUS_SUCCESS;
    if (allocateDestinationString) {
        // Nothing in the driver frees such a string; asking for one is a leak in the making.
        if (auto* kernel = KernelServices::Current()) kernel->Error("RtlUnicodeStringToAnsiString asked to allocate");
        status = STATUS_NOT_IMPLEMENTED;
    } else if (destination->MaximumLength == 0) {
        status = STATUS_BUFFER_OVERFLOW;
    } else {
        size_t length = text.size();
        if (length >= destination->MaximumLength) {
            length = destination->MaximumLength - 1u;
            status = STATUS_BUFFER_OVERFLOW;
        }
        for (size_t i = 0; i < length; ++i)
            destination->Buffer[i] = text[i] < 0x100 ? static_cast<CHAR>(text[i]) : '?';
        destination->Buffer[length] = '\0';
        destination->Length = static_cast<USHORT>(length);
    }
    host::RecordIfCurrent("RtlUnicodeStringToAnsiString", host::Narrow(text), status);
    return status;
}

NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
    return host::Require("IoCreateSymbolicLink").CreateSymbolicLink(symbolicLinkName, deviceName);
}

}  // extern "C"
