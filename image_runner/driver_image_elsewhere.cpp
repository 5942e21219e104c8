// Where the host is not 32-bit x86 the image's code cannot run: every image
// is refused, with the build that can run it named.
#include "image_runner/driver_image.h"

namespace image_runner {

struct DriverImage::State {};

std::span<const ProvidedImport> ProvidedImports() { return {}; }

bool DriverImage::Supported() { return false; }

namespace {
constexpr const char* kUnsupported =
    "driver images run only in the 32-bit x86 build of the stand-in (the m32 preset, build/m32); this build is not one";
}

std::unique_ptr<DriverImage> DriverImage::Load(const std::filesystem::path&, std::string* error) {
    *error = kUnsupported;
    return nullptr;
}

std::unique_ptr<DriverImage> DriverImage::Load(std::span<const uint8_t>, std::string* error) {
    *error = kUnsupported;
    return nullptr;
}

DriverImage::DriverImage(std::unique_ptr<State> state) : state_(std::move(state)) {}
DriverImage::~DriverImage() = default;

NTSTATUS DriverImage::CallDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_NOT_IMPLEMENTED; }
DriverImage* DriverImage::Current() { return nullptr; }
void* DriverImage::Symbol(std::string_view, size_t) const { return nullptr; }
uintptr_t DriverImage::Base() const { return 0; }
size_t DriverImage::Size() const { return 0; }

}  // namespace image_runner
