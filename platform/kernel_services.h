// Kernel services the driver calls at load and when a stream stops:
// registry, pool, strings, symbolic links and the interlocked exchange.
// Written for this project from the published names and layouts.
#pragma once

#include "platform/nt_base.h"

constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
typedef OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name,
                                       ULONG flags, HANDLE root, PVOID security) {
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = security;
    attributes->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS : LONG {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
};

// The value's name follows at Name; its data lies DataOffset bytes from the
// start of the record.
struct KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength;  // bytes
    WCHAR Name[1];
};
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20, "value name offset");

extern "C" {
NTSTATUS NTAPI ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess,
                         POBJECT_ATTRIBUTES objectAttributes);
NTSTATUS NTAPI ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                               KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                               PVOID keyValueInformation, ULONG length, PULONG resultLength);
NTSTATUS NTAPI ZwClose(HANDLE handle);

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
VOID NTAPI ExFreePool(PVOID block);

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
VOID NTAPI RtlInitAnsiString(PANSI_STRING destination, PCSZ source);
NTSTATUS NTAPI RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                            BOOLEAN allocateDestinationString);

NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);

LONG FASTCALL InterlockedExchange(LONG volatile* target, LONG value);
}

// Pointers are one LONG wide on the 32-bit platform; a 64-bit host provides
// its own pointer-wide exchange.
#if defined(PLATFORM_32BIT)
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return reinterpret_cast<PVOID>(static_cast<intptr_t>(InterlockedExchange(
        reinterpret_cast<LONG volatile*>(target), static_cast<LONG>(reinterpret_cast<intptr_t>(value)))));
}
#else
extern "C" PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
#endif

// strchr and the memory functions come from the kernel on the real target and
// from the C library on the host.
#if defined(PLATFORM_WINDOWS_X86)
extern "C" {
char* __cdecl strchr(const char* s, int c);
void* __cdecl memcpy(void* dst, const void* src, size_t n);
void* __cdecl memset(void* dst, int c, size_t n);
void* __cdecl memmove(void* dst, const void* src, size_t n);
}
#else
#include <string.h>
#endif

// A pool tag reads as its four characters in a memory dump: "Wdm " is 0x206D6457.
constexpr ULONG MakePoolTag(char a, char b, char c, char d) {
    return static_cast<ULONG>(static_cast<UCHAR>(a)) | (static_cast<ULONG>(static_cast<UCHAR>(b)) << 8) |
           (static_cast<ULONG>(static_cast<UCHAR>(c)) << 16) | (static_cast<ULONG>(static_cast<UCHAR>(d)) << 24);
}
