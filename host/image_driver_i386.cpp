// The driver image mapped and run in the 32-bit x86 stand-in: the mapping,
// the stand-in's functions in the platform's conventions that the image's
// imports are bound to, and the checked gate for every call into the image.
#include "host/image_driver.h"

#include "host/kernel_services.h"
#include "host/names.h"
#include "host/pe_image.h"
#include "host/stream_class_host.h"
#include "platform/kernel_services.h"
#include "platform/stream_class_driver.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_map>

static_assert(sizeof(void*) == 4, "driver images run only in the 32-bit x86 build");

// The gate into the image. It calls function (stdcall) with count 4-byte
// arguments on a stack aligned to 4 bytes only (8 modulo 16 at the call, as
// no host ABI would leave it: the image must not need more, and the
// stand-in's functions it calls must realign for themselves), with known
// values in ebx, esi and edi; afterwards it records in check how far the
// stack pointer is from where a stdcall callee leaves it and which of those
// registers changed, then restores everything from its own frame, so a
// callee of the wrong convention is reported instead of unbalancing the
// host's stack.
struct GateCheck {
    int32_t StackOffset;        // bytes; 0 for a proper stdcall callee
    uint32_t RegistersChanged;  // 1 ebx, 2 esi, 4 edi
};
extern "C" uint32_t teleslice_image_gate(uint32_t function, const uint32_t* arguments, uint32_t count,
                                         GateCheck* check);
asm(R"(
    .text
    .p2align 4
    .globl teleslice_image_gate
    .hidden teleslice_image_gate
    .type teleslice_image_gate, @function
teleslice_image_gate:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $4, %esp                   # -16(%ebp): the stack pointer a stdcall callee returns with
    movl 16(%ebp), %ecx
    leal 8(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    andl $-16, %edx
    addl $8, %edx
    movl %edx, %esp
    movl 12(%ebp), %esi
    xorl %eax, %eax
1:  cmpl %ecx, %eax
    je 2f
    movl (%esi,%eax,4), %edx
    movl %edx, (%esp,%eax,4)
    incl %eax
    jmp 1b
2:  leal (%esp,%ecx,4), %eax
    movl %eax, -16(%ebp)
    movl $0x0B0B0B0B, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    call *8(%ebp)
    movl %esp, %ecx
    subl -16(%ebp), %ecx
    xorl %edx, %edx
    cmpl $0x0B0B0B0B, %ebx
    je 3f
    orl $1, %edx
3:  cmpl $0x51515151, %esi
    je 4f
    orl $2, %edx
4:  cmpl $0xD1D1D1D1, %edi
    je 5f
    orl $4, %edx
5:  movl 20(%ebp), %esi
    movl %ecx, (%esi)
    movl %edx, 4(%esi)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size teleslice_image_gate, .-teleslice_image_gate
)");

// The conventions of the stand-in's functions the image calls. None may
// assume the host's 16-byte stack alignment: the image keeps 4.
#define IMAGE_STDCALL __attribute__((stdcall, force_align_arg_pointer))
#define IMAGE_FASTCALL __attribute__((fastcall, force_align_arg_pointer))
#define IMAGE_CDECL __attribute__((cdecl, force_align_arg_pointer))

namespace host {

struct DriverImage::State {
    DriverImage* owner = nullptr;
    uint8_t* base = nullptr;
    size_t size = 0;
    PeImage layout;
    // The callbacks as the image registered them, in the image's convention.
    uint32_t hwReceivePacket = 0;
    uint32_t hwCancelPacket = 0;
    uint32_t hwRequestTimeoutHandler = 0;
    struct StreamHandlers {
        uint32_t data = 0;
        uint32_t control = 0;
    };
    std::unordered_map<const HW_STREAM_OBJECT*, StreamHandlers> streams;

    bool InCode(uint32_t address) const {
        const uintptr_t start = reinterpret_cast<uintptr_t>(base);
        if (address < start || address - start >= size) return false;
        const uint32_t rva = address - start;
        return std::any_of(layout.Sections.begin(), layout.Sections.end(), [rva](const PeSection& section) {
            return section.Executable && rva >= section.Rva && rva - section.Rva < section.Size;
        });
    }
};

namespace {

// The one image loaded; the functions it calls and the callbacks the
// stand-in calls reach it here.
DriverImage::State* loaded = nullptr;

// A breach found at the boundary goes where the stand-in's own errors go.
void Report(const std::string& message) {
    if (StreamClassHost* streamClass = StreamClassHost::Current()) {
        streamClass->Error("driver image: " + message);
    } else if (KernelServices* kernel = KernelServices::Current()) {
        kernel->Error("driver image: " + message);
    } else {
        std::fprintf(stderr, "driver image: %s\n", message.c_str());
    }
}

uint32_t Address(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Calls into the image through the gate and reports what the gate saw.
uint32_t CallImage(const char* what, uint32_t function, std::initializer_list<uint32_t> arguments) {
    GateCheck check{};
    const uint32_t result = teleslice_image_gate(function, std::data(arguments), static_cast<uint32_t>(arguments.size()), &check);
    const std::string argumentBytes = std::to_string(4 * arguments.size());
    if (check.StackOffset != 0) {
        const int32_t offset = check.StackOffset;
        Report(std::string(what) + " is not stdcall with " + argumentBytes + " bytes of arguments: it returned with " +
               (offset < 0 ? std::to_string(-offset) + " bytes of them left on the stack"
                           : "the stack pointer " + std::to_string(offset) + " bytes above the caller's arguments"));
    }
    static constexpr const char* kRegisters[] = {"ebx", "esi", "edi"};
    for (unsigned i = 0; i < 3; ++i)
        if (check.RegistersChanged & (1u << i)) Report(std::string(what) + " did not preserve " + kRegisters[i]);
    return result;
}

DriverImage::State* Loaded(const char* what) {
    if (loaded == nullptr) Report(std::string(what) + " called while no image is loaded");
    return loaded;
}

// Calls one of the image's callbacks that takes a request block, if it
// points into the image's code.
void CallCallback(const char* what, uint32_t function, PHW_STREAM_REQUEST_BLOCK srb) {
    DriverImage::State* image = Loaded(what);
    if (image == nullptr) return;
    if (!image->InCode(function)) {
        Report(std::string(what) + " " + host::Hex(function) + " does not point into the image's code; not called");
        return;
    }
    CallImage(what, function, {Address(srb)});
}

// --- The callbacks as the stand-in sees them (host convention) ------------

void HostReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb);
void HostReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb);

// An open installs the stream's handlers in its stream object: the image's
// go into the record, the stand-in's gates into the object.
void TakeStreamHandlers(DriverImage::State& image, HW_STREAM_OBJECT* object) {
    if (object == nullptr) return;
    DriverImage::State::StreamHandlers& handlers = image.streams[object];
    if (object->ReceiveDataPacket != nullptr && object->ReceiveDataPacket != &HostReceiveDataPacket) {
        handlers.data = Address(reinterpret_cast<const void*>(object->ReceiveDataPacket));
        object->ReceiveDataPacket = &HostReceiveDataPacket;
    }
    if (object->ReceiveControlPacket != nullptr && object->ReceiveControlPacket != &HostReceiveControlPacket) {
        handlers.control = Address(reinterpret_cast<const void*>(object->ReceiveControlPacket));
        object->ReceiveControlPacket = &HostReceiveControlPacket;
    }
}

void HostHwReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    DriverImage::State* image = Loaded("HwReceivePacket");
    if (image == nullptr) return;
    // Taken before the call: the image may write to the request.
    const bool open = srb->Command == SRB_OPEN_STREAM;
    HW_STREAM_OBJECT* object = srb->StreamObject;
    CallCallback("HwReceivePacket", image->hwReceivePacket, srb);
    if (open) TakeStreamHandlers(*image, object);
}

void HostHwCancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    if (DriverImage::State* image = Loaded("HwCancelPacket")) CallCallback("HwCancelPacket", image->hwCancelPacket, srb);
}

void HostHwRequestTimeoutHandler(PHW_STREAM_REQUEST_BLOCK srb) {
    if (DriverImage::State* image = Loaded("HwRequestTimeoutHandler"))
        CallCallback("HwRequestTimeoutHandler", image->hwRequestTimeoutHandler, srb);
}

const DriverImage::State::StreamHandlers* HandlersOf(const char* what, PHW_STREAM_REQUEST_BLOCK srb) {
    DriverImage::State* image = Loaded(what);
    if (image == nullptr) return nullptr;
    const auto found = image->streams.find(srb->StreamObject);
    if (found == image->streams.end()) {
        Report(std::string(what) + " called for a stream object the image never opened");
        return nullptr;
    }
    return &found->second;
}

void HostReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    if (const auto* handlers = HandlersOf("ReceiveDataPacket", srb)) CallCallback("ReceiveDataPacket", handlers->data, srb);
}

void HostReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    if (const auto* handlers = HandlersOf("ReceiveControlPacket", srb))
        CallCallback("ReceiveControlPacket", handlers->control, srb);
}

// --- The stand-in's functions as the image calls them ---------------------

IMAGE_STDCALL NTSTATUS ImageStreamClassRegisterAdapter(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data) {
    DriverImage::State* image = Loaded("StreamClassRegisterAdapter");
    if (image == nullptr || data == nullptr) return ::StreamClassRegisterAdapter(argument1, argument2, data);
    // The stand-in gets the record with its own gates in place of the
    // image's callbacks; the size the image announced stays, and the
    // stand-in checks it.
    HW_INITIALIZATION_DATA registered{};
    std::memcpy(&registered, data, std::min<size_t>(sizeof(registered), std::max<ULONG>(data->HwInitializationDataSize, 4)));
    registered.HwInitializationDataSize = data->HwInitializationDataSize;
    const uint32_t receive = Address(reinterpret_cast<const void*>(registered.HwReceivePacket));
    const uint32_t cancel = Address(reinterpret_cast<const void*>(registered.HwCancelPacket));
    const uint32_t timeout = Address(reinterpret_cast<const void*>(registered.HwRequestTimeoutHandler));
    if (registered.HwReceivePacket != nullptr) registered.HwReceivePacket = &HostHwReceivePacket;
    if (registered.HwCancelPacket != nullptr) registered.HwCancelPacket = &HostHwCancelPacket;
    if (registered.HwRequestTimeoutHandler != nullptr) registered.HwRequestTimeoutHandler = &HostHwRequestTimeoutHandler;
    if (registered.HwInterrupt != nullptr) {
        Report("the image registers an interrupt handler; the stand-in never calls one");
        registered.HwInterrupt = nullptr;
    }
    // The gates call what the stand-in took: a refused registration (a
    // second one, say) leaves the record it holds, and its callbacks, alone.
    const NTSTATUS status = ::StreamClassRegisterAdapter(argument1, argument2, &registered);
    if (NT_SUCCESS(status)) {
        image->hwReceivePacket = receive;
        image->hwCancelPacket = cancel;
        image->hwRequestTimeoutHandler = timeout;
    }
    return status;
}

IMAGE_CDECL VOID ImageStreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type, PVOID extension, ...) {
    va_list more;
    va_start(more, extension);
    DeliverDeviceNotification(type, extension, more);
    va_end(more);
}

IMAGE_CDECL VOID ImageStreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                                    PHW_STREAM_OBJECT object, ...) {
    va_list more;
    va_start(more, object);
    DeliverStreamNotification(type, object, more);
    va_end(more);
}

IMAGE_STDCALL NTSTATUS ImageZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes) {
    return ::ZwOpenKey(key, access, attributes);
}
IMAGE_STDCALL NTSTATUS ImageZwQueryValueKey(HANDLE key, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS kind,
                                            PVOID information, ULONG length, PULONG resultLength) {
    return ::ZwQueryValueKey(key, name, kind, information, length, resultLength);
}
IMAGE_STDCALL NTSTATUS ImageZwClose(HANDLE handle) { return ::ZwClose(handle); }
IMAGE_STDCALL PVOID ImageExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
    return ::ExAllocatePoolWithTag(type, bytes, tag);
}
IMAGE_STDCALL VOID ImageExFreePool(PVOID block) { ::ExFreePool(block); }
IMAGE_STDCALL VOID ImageRtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    ::RtlInitUnicodeString(destination, source);
}
IMAGE_STDCALL VOID ImageRtlInitAnsiString(PANSI_STRING destination, PCSZ source) { ::RtlInitAnsiString(destination, source); }
IMAGE_STDCALL NTSTATUS ImageRtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                                         BOOLEAN allocate) {
    return ::RtlUnicodeStringToAnsiString(destination, source, allocate);
}
IMAGE_STDCALL NTSTATUS ImageIoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target) {
    return ::IoCreateSymbolicLink(link, target);
}
IMAGE_FASTCALL LONG ImageInterlockedExchange(LONG volatile* target, LONG value) { return ::InterlockedExchange(target, value); }
IMAGE_CDECL char* ImageStrchr(const char* text, int c) { return const_cast<char*>(std::strchr(text, c)); }
IMAGE_CDECL void* ImageMemcpy(void* destination, const void* source, size_t bytes) {
    return std::memcpy(destination, source, bytes);
}
IMAGE_CDECL void* ImageMemset(void* destination, int c, size_t bytes) { return std::memset(destination, c, bytes); }
IMAGE_CDECL void* ImageMemmove(void* destination, const void* source, size_t bytes) {
    return std::memmove(destination, source, bytes);
}

template <typename Function>
uint32_t Entry(Function* function) {
    return Address(reinterpret_cast<const void*>(function));
}

struct Binding {
    ProvidedImport Import;
    uint32_t Address;
};

const Binding kBindings[] = {
    {{"stream.sys", "StreamClassRegisterAdapter"}, Entry(&ImageStreamClassRegisterAdapter)},
    {{"stream.sys", "StreamClassDeviceNotification"}, Entry(&ImageStreamClassDeviceNotification)},
    {{"stream.sys", "StreamClassStreamNotification"}, Entry(&ImageStreamClassStreamNotification)},
    {{"ntoskrnl.exe", "ZwOpenKey"}, Entry(&ImageZwOpenKey)},
    {{"ntoskrnl.exe", "ZwQueryValueKey"}, Entry(&ImageZwQueryValueKey)},
    {{"ntoskrnl.exe", "ZwClose"}, Entry(&ImageZwClose)},
    {{"ntoskrnl.exe", "ExAllocatePoolWithTag"}, Entry(&ImageExAllocatePoolWithTag)},
    {{"ntoskrnl.exe", "ExFreePool"}, Entry(&ImageExFreePool)},
    {{"ntoskrnl.exe", "RtlInitUnicodeString"}, Entry(&ImageRtlInitUnicodeString)},
    {{"ntoskrnl.exe", "RtlInitAnsiString"}, Entry(&ImageRtlInitAnsiString)},
    {{"ntoskrnl.exe", "RtlUnicodeStringToAnsiString"}, Entry(&ImageRtlUnicodeStringToAnsiString)},
    {{"ntoskrnl.exe", "IoCreateSymbolicLink"}, Entry(&ImageIoCreateSymbolicLink)},
    {{"ntoskrnl.exe", "InterlockedExchange"}, Entry(&ImageInterlockedExchange)},
    {{"ntoskrnl.exe", "strchr"}, Entry(&ImageStrchr)},
    {{"ntoskrnl.exe", "memcpy"}, Entry(&ImageMemcpy)},
    {{"ntoskrnl.exe", "memset"}, Entry(&ImageMemset)},
    {{"ntoskrnl.exe", "memmove"}, Entry(&ImageMemmove)},
};

const std::vector<ProvidedImport> kProvided = [] {
    std::vector<ProvidedImport> provided;
    for (const Binding& binding : kBindings) provided.push_back(binding.Import);
    return provided;
}();

bool SameModule(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const Binding* BindingOf(const PeImport& import) {
    for (const Binding& binding : kBindings)
        if (binding.Import.Name == import.Name && SameModule(binding.Import.Module, import.Module)) return &binding;
    return nullptr;
}

int Protection(const PeSection& section) {
    if (section.Executable) return PROT_READ | PROT_EXEC;
    if (section.Writable) return PROT_READ | PROT_WRITE;
    return section.Readable ? PROT_READ : PROT_NONE;
}

}  // namespace

std::span<const ProvidedImport> ProvidedImports() { return kProvided; }

bool DriverImage::Supported() { return true; }

std::unique_ptr<DriverImage> DriverImage::Load(const std::filesystem::path& file, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadImageFile(file, &bytes, error)) {
        *error = file.string() + ": " + *error;
        return nullptr;
    }
    return Load(bytes, error);
}

// Everything is written while the whole mapping is readable and writable
// only; the sections get their protections after the last write, so no
// page is writable and executable at any moment.
std::unique_ptr<DriverImage> DriverImage::Load(std::span<const uint8_t> bytes, std::string* error) {
    if (loaded != nullptr) {
        *error = "another driver image is loaded";
        return nullptr;
    }
    PeParseResult parsed = ParsePeImage(bytes);
    if (!parsed.Ok()) {
        *error = parsed.Error;
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->layout = std::move(*parsed.Image);
    const PeImage& layout = state->layout;
    for (const PeImport& import : layout.Imports) {
        if (BindingOf(import) == nullptr) {
            *error = "imports " + import.Module + "!" + import.Name + ", which the stand-in does not provide";
            return nullptr;
        }
    }

    void* mapping = mmap(nullptr, layout.SizeOfImage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        *error = "no room to map " + std::to_string(layout.SizeOfImage) + " bytes: " + std::strerror(errno);
        return nullptr;
    }
    state->base = static_cast<uint8_t*>(mapping);
    state->size = layout.SizeOfImage;
    std::memcpy(state->base, layout.Memory.data(), layout.SizeOfImage);
    state->layout.Memory = {};  // mapped now; up to 16 MiB not kept twice

    const uint32_t delta = Address(state->base) - layout.PreferredBase;
    for (uint32_t rva : layout.Relocations) {
        uint32_t value;
        std::memcpy(&value, state->base + rva, 4);
        value += delta;
        std::memcpy(state->base + rva, &value, 4);
    }
    for (const PeImport& import : layout.Imports) {
        const uint32_t address = BindingOf(import)->Address;
        std::memcpy(state->base + import.SlotRva, &address, 4);
    }

    bool protectedAll = mprotect(state->base, layout.SizeOfImage, PROT_NONE) == 0 &&
                        mprotect(state->base, layout.HeadersSize, PROT_READ) == 0;
    for (const PeSection& section : layout.Sections)
        protectedAll = protectedAll && mprotect(state->base + section.Rva, section.Size, Protection(section)) == 0;
    if (!protectedAll) {
        *error = std::string("cannot protect the image's sections: ") + std::strerror(errno);
        munmap(state->base, state->size);
        return nullptr;
    }
    loaded = state.get();
    return std::unique_ptr<DriverImage>(new DriverImage(std::move(state)));
}

DriverImage::DriverImage(std::unique_ptr<State> state) : state_(std::move(state)) { state_->owner = this; }

DriverImage::~DriverImage() {
    if (loaded == state_.get()) loaded = nullptr;
    munmap(state_->base, state_->size);
}

NTSTATUS DriverImage::CallDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    const uint32_t entry = Address(state_->base) + state_->layout.EntryRva;
    return static_cast<NTSTATUS>(CallImage("DriverEntry", entry, {Address(driverObject), Address(registryPath)}));
}

DriverImage* DriverImage::Current() { return loaded == nullptr ? nullptr : loaded->owner; }

void* DriverImage::Symbol(std::string_view name, size_t bytes) const {
    for (const PeSymbol& symbol : state_->layout.Symbols) {
        if (symbol.Name != name) continue;
        for (const PeSection& section : state_->layout.Sections)
            if (symbol.Rva >= section.Rva && uint64_t{symbol.Rva} + bytes <= uint64_t{section.Rva} + section.Size)
                return state_->base + symbol.Rva;
    }
    return nullptr;
}

uintptr_t DriverImage::Base() const { return reinterpret_cast<uintptr_t>(state_->base); }
size_t DriverImage::Size() const { return state_->size; }

}  // namespace host
