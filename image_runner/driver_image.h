// The driver as its image file, mapped and run inside the stand-in the way
// the platform's loader would: at whatever address is free, section by
// section with each section's protection (no page is ever writable and
// executable at once), base relocations applied, every import bound by name
// to the stand-in's own function of that name, entered at DriverEntry.
//
// The image speaks the platform's calling conventions, not the host's: its
// entry and callbacks are stdcall, the stand-in's functions it calls are
// stdcall (InterlockedExchange fastcall, the variadic notifications and the
// C library's functions cdecl), and its stack is 4-byte aligned only. So
// every call into the image goes through a checked gate that hands it a
// stack aligned to 4 bytes only and reports, as a stand-in error, a callee
// that leaves the stack pointer elsewhere than stdcall would (a callback of
// the wrong convention or argument size) or does not preserve ebx, esi and
// edi. The callbacks the image registers (HwReceivePacket, HwCancelPacket,
// HwRequestTimeoutHandler, each stream's ReceiveDataPacket and
// ReceiveControlPacket) are replaced, in what the stand-in sees, by host
// functions that call the image through that gate; one that does not point
// into the image's code is reported and never called.
//
// Runs only in the 32-bit x86 build; elsewhere Load refuses every image
// with a message that names that build. Only one image may be loaded at a
// time, as only one stand-in of each kind exists.
//
// The runner's parts: pe_image.* reads and checks the file (on any host),
// mapping_i386.cpp maps, relocates, binds and protects it, thunks_i386.cpp
// holds the functions its imports are bound to and the host functions that
// stand for its callbacks, gate_i386.cpp the gate; driver_image_elsewhere.cpp
// refuses every image where none can run. It stands on the stand-in (host/)
// and knows nothing of the driver's code.
#pragma once

#include "platform/nt_base.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image_runner {

// A platform function the stand-in binds an image's import to.
struct ProvidedImport {
    std::string_view Module;  // "ntoskrnl.exe"; compared without regard to case
    std::string_view Name;    // "ZwOpenKey"
};
// Every function an image may import (empty where images cannot run).
std::span<const ProvidedImport> ProvidedImports();

class DriverImage {
public:
    // Reads, checks, maps, relocates and binds the image. Null on refusal,
    // with *error saying what is wrong: "not an i386 image: machine 0x8664",
    // "imports ntoskrnl.exe!KeBugCheckEx, which the stand-in does not provide".
    static std::unique_ptr<DriverImage> Load(const std::filesystem::path& file, std::string* error);
    static std::unique_ptr<DriverImage> Load(std::span<const uint8_t> bytes, std::string* error);
    // True in the build that can run images.
    static bool Supported();

    ~DriverImage();
    DriverImage(const DriverImage&) = delete;
    DriverImage& operator=(const DriverImage&) = delete;

    // Calls DriverEntry through the gate. A breach of the convention is
    // reported to the stand-in and the entry's status returned as it came.
    NTSTATUS CallDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

    // The image loaded now, or null.
    static DriverImage* Current();

    // The image's own copy of a static object, by the name its symbol
    // table gives it ("_LineSchedule"), if bytes of it lie in one section;
    // else null. For tests that look at what the image keeps.
    void* Symbol(std::string_view name, size_t bytes) const;

    // Where it was mapped, and the range it takes.
    uintptr_t Base() const;
    size_t Size() const;

    struct State;

private:
    explicit DriverImage(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace image_runner
