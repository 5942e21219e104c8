// The driver image mapped as the platform's loader maps it: read and
// checked, laid out section by section, relocated, its imports bound to the
// thunks, each section given its protection; then entered through the gate.
#include "image_runner/driver_image.h"

#include "image_runner/gate.h"
#include "image_runner/loaded_image.h"
#include "image_runner/pe_image.h"
#include "image_runner/thunks.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace image_runner {

DriverImage::State* loadedImage = nullptr;

namespace {

int Protection(const PeSection& section) {
    if (section.Executable) return PROT_READ | PROT_EXEC;
    if (section.Writable) return PROT_READ | PROT_WRITE;
    return section.Readable ? PROT_READ : PROT_NONE;
}

}  // namespace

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
    if (loadedImage != nullptr) {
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
        if (ThunkFor(import) == 0) {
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
        const uint32_t address = ThunkFor(import);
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
    loadedImage = state.get();
    return std::unique_ptr<DriverImage>(new DriverImage(std::move(state)));
}

DriverImage::DriverImage(std::unique_ptr<State> state) : state_(std::move(state)) { state_->owner = this; }

DriverImage::~DriverImage() {
    if (loadedImage == state_.get()) loadedImage = nullptr;
    munmap(state_->base, state_->size);
}

NTSTATUS DriverImage::CallDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    const uint32_t entry = Address(state_->base) + state_->layout.EntryRva;
    return static_cast<NTSTATUS>(CallImage("DriverEntry", entry, {Address(driverObject), Address(registryPath)}));
}

DriverImage* DriverImage::Current() { return loadedImage == nullptr ? nullptr : loadedImage->owner; }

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

}  // namespace image_runner
