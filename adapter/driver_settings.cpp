// The settings reader: DebugLevel and WDM_Driver under the service key,
// each read into a pool block the size of its own value record, and the
// trace prefix made from the second.
#include "adapter/driver_settings.h"

ULONG DebugLevelSetting = 0;
CHAR TracePrefix[kTracePrefixSize] = DRIVER_DEFAULT_TRACE_PREFIX;

namespace {

constexpr ULONG kSettingsPoolTag = MakePoolTag('W', 'd', 'm', ' ');  // reads "Wdm " in a pool dump

// Room a value read needs besides the name and the data: the fixed part of
// KEY_VALUE_FULL_INFORMATION (20 bytes) and 4 to spare.
constexpr ULONG kValueRecordOverhead = 24;

// "WDM_Driver" holds at most 19 characters and the terminator: 40 bytes.
constexpr ULONG kDriverNameChars = 20;

// Characters of a string value up to its first terminator or the end of the
// bytes read, whichever comes first, in bytes; nothing past them is read.
USHORT TerminatedLength(const WCHAR* text, ULONG bytesRead) {
    const ULONG chars = bytesRead / sizeof(WCHAR);
    ULONG length = 0;
    while (length < chars && text[length] != 0) ++length;
    return static_cast<USHORT>(length * sizeof(WCHAR));
}

// The prefix takes at most 12 characters of the name; "codec.sys" becomes
// "codec: ". The rewrite from the '.' stays inside the 13 bytes: when the
// '.' is the twelfth character only the ':' and the terminator fit.
void SetTracePrefix(PWCHAR name, ULONG bytesRead) {
    UNICODE_STRING source = {
        .Length = TerminatedLength(name, bytesRead),
        .MaximumLength = kDriverNameChars * sizeof(WCHAR),
        .Buffer = name,
    };
    ANSI_STRING prefix = {
        .Length = 0,
        .MaximumLength = kTracePrefixSize,
        .Buffer = TracePrefix,
    };
    // A longer name is cut to what fits, terminator included; the warning
    // that reports the cut is not a reason to keep the old prefix.
    RtlUnicodeStringToAnsiString(&prefix, &source, FALSE);
    CHAR* dot = strchr(TracePrefix, '.');
    if (dot == nullptr) return;
    const ULONG at = static_cast<ULONG>(dot - TracePrefix);
    TracePrefix[at] = ':';
    if (at + 2 < kTracePrefixSize) {
        TracePrefix[at + 1] = ' ';
        TracePrefix[at + 2] = '\0';
    } else {
        TracePrefix[at + 1] = '\0';
    }
}

}  // namespace

void ReadDriverSettings(PUNICODE_STRING registryPath) {
    DebugLevelSetting = 0;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return;

    ULONG bytesRead = 0;
    ULONG level = 0;
    if (NT_SUCCESS(ReadRegistryValue(key, u"DebugLevel", &level, sizeof(level), &bytesRead))) DebugLevelSetting = level;

    WCHAR name[kDriverNameChars];
    if (NT_SUCCESS(ReadRegistryValue(key, u"WDM_Driver", name, sizeof(name), &bytesRead))) SetTracePrefix(name, bytesRead);

    ZwClose(key);
}

// A failed allocation answers STATUS_INSUFFICIENT_RESOURCES, the kernel's own
// answer when pool runs out; the caller keeps its default as for any failed
// read. The value's registry type is not checked.
NTSTATUS ReadRegistryValue(HANDLE key, PCWSTR valueName, PVOID buffer, ULONG bufferSize, PULONG dataLength) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    const ULONG blockSize = (name.Length + sizeof(WCHAR)) + bufferSize + kValueRecordOverhead;
    auto* record = static_cast<KEY_VALUE_FULL_INFORMATION*>(ExAllocatePoolWithTag(PagedPool, blockSize, kSettingsPoolTag));
    if (record == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    ULONG resultLength = 0;
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValueFullInformation, record, blockSize, &resultLength);
    if (NT_SUCCESS(status)) {
        if (bufferSize >= record->DataLength) {
            memcpy(buffer, reinterpret_cast<const UCHAR*>(record) + record->DataOffset, record->DataLength);
            *dataLength = record->DataLength;
        } else {
            status = STATUS_BUFFER_TOO_SMALL;
        }
    }
    ExFreePool(record);
    return status;
}
