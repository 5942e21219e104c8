// The image loaded now, as the mapping, the gate and the thunks share it:
// where it lies, its layout, and the callbacks it registered, kept in the
// image's convention for the gate to call.
#pragma once

#include "image_runner/driver_image.h"
#include "image_runner/pe_image.h"
#include "platform/stream_class_driver.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace image_runner {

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

// The one image loaded, or null; set and cleared by the mapping. A global
// because the image's imports are bound to plain functions that the image
// calls with the platform's arguments only, none of them ours: those
// functions, and the callbacks the stand-in calls, find the image here.
extern DriverImage::State* loadedImage;

// The address as the image's 32-bit code holds it.
inline uint32_t Address(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace image_runner
