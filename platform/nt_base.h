// Basic types, status values and calling conventions of the NT kernel, as the
// driver sees them. Written for this project from the published names; the
// same declarations serve the Linux host build and the 32-bit x86 kernel image.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The platform's calling conventions. On 32-bit Windows every kernel and
// stream class entry point is stdcall (fastcall for the interlocked family);
// on the host they are ordinary functions.
#if defined(_WIN32) && defined(__i386__)
#define NTAPI __attribute__((stdcall))
#define FASTCALL __attribute__((fastcall))
#define PLATFORM_WINDOWS_X86 1
#else
#define NTAPI
#define FASTCALL
#endif
#define STREAMAPI NTAPI

#if defined(__i386__) || defined(_M_IX86)
#define PLATFORM_32BIT 1
#endif

// Layout checks that only make sense where pointers are 4 bytes, as on the
// real platform. On 64-bit hosts record sizes follow sizeof.
#if defined(PLATFORM_32BIT)
#define PLATFORM_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLATFORM_LAYOUT_ASSERT(cond, msg) static_assert(true, msg)
#endif

typedef uint8_t UCHAR;
typedef uint8_t BOOLEAN;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef char CHAR;
typedef char16_t WCHAR;  // UTF-16 code unit, 2 bytes as on the platform
typedef void VOID;
typedef void* PVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef ULONG* PULONG;
typedef UCHAR* PUCHAR;
typedef CHAR* PCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef const CHAR* PCSZ;
typedef size_t SIZE_T;
typedef ULONG ACCESS_MASK;
typedef LONG NTSTATUS;

#define TRUE 1
#define FALSE 0

// 64-bit members are 8-byte aligned on the platform; i386 System V only
// aligns them to 4 inside records, so the records say alignas(8) explicitly.
#define PLATFORM_ALIGN8 alignas(8)

constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;  // the request is still being worked on
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);  // warning: data cut to fit
constexpr NTSTATUS STATUS_NO_DATA_DETECTED = static_cast<NTSTATUS>(0x80000022);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_REVISION_MISMATCH = static_cast<NTSTATUS>(0xC0000059);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);
constexpr NTSTATUS STATUS_NO_MATCH = static_cast<NTSTATUS>(0xC0000272);

constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUIDs are 16 bytes in every record that holds one");

constexpr bool IsEqualGUID(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Entries of an array, for the counts the tables carry beside their arrays.
template <typename T, ULONG N>
constexpr ULONG CountOf(const T (&)[N]) {
    return N;
}

enum POOL_TYPE : LONG {
    NonPagedPool = 0,
    PagedPool = 1,
};

struct UNICODE_STRING {
    USHORT Length;         // bytes, without terminator
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

struct ANSI_STRING {
    USHORT Length;  // bytes, without terminator
    USHORT MaximumLength;
    PCHAR Buffer;
};
typedef ANSI_STRING* PANSI_STRING;

// Opaque to the driver: it passes these through to the stream class driver.
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
typedef DRIVER_OBJECT* PDRIVER_OBJECT;
typedef DEVICE_OBJECT* PDEVICE_OBJECT;
typedef IRP* PIRP;
