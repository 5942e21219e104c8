// The stand-in's functions as the image calls them, each in the platform's
// convention and forwarding to the stand-in's own function of that name;
// and, for each callback the image registers, a host function that the
// stream class stand-in calls in its place and that calls the image through
// the gate.
#include "image_runner/thunks.h"

#include "host/names.h"
#include "host/stream_class_host.h"
#include "image_runner/gate.h"
#include "image_runner/loaded_image.h"
#include "platform/kernel_services.h"
#include "platform/stream_class_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

// The conventions of the stand-in's functions the image calls. None may
// assume the host's 16-byte stack alignment: the image keeps 4.
#define IMAGE_STDCALL __attribute__((stdcall, force_align_arg_pointer))
#define IMAGE_FASTCALL __attribute__((fastcall, force_align_arg_pointer))
#define IMAGE_CDECL __attribute__((cdecl, force_align_arg_pointer))

namespace image_runner {
namespace {

DriverImage::State* Loaded(const char* what) {
    if (loadedImage == nullptr) Report(std::string(what) + " called while no image is loaded");
    return loadedImage;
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
    host::DeliverDeviceNotification(type, extension, more);
    va_end(more);
}

IMAGE_CDECL VOID ImageStreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                                    PHW_STREAM_OBJECT object, ...) {
    va_list more;
    va_start(more, object);
    host::DeliverStreamNotification(type, object, more);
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

// The image calls each import through a slot of its import address table:
// 32 bits holding a plain address, in the platform's calling convention.
// So each binding holds its thunk's address as that number. A function's
// address turned into a number is not a constant expression, so this table,
// and the names made from it below, are filled by dynamic initialisers
// before main; nothing reads them during static initialisation (an image is
// loaded only from main on).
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

}  // namespace

std::span<const ProvidedImport> ProvidedImports() { return kProvided; }

uint32_t ThunkFor(const PeImport& import) {
    const Binding* binding = BindingOf(import);
    return binding == nullptr ? 0 : binding->Address;
}

}  // namespace image_runner
