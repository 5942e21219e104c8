// The driver image reader against arbitrary files: headers, section table,
// base relocations and imports. Every input is either refused with a reason
// or read into a layout whose every address lies within the image, and
// nothing is read outside the file (the sanitizers watch).
#include "fuzz/fuzz_input.h"
#include "image_runner/pe_image.h"

#include <span>

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const image_runner::PeParseResult parsed = image_runner::ParsePeImage(std::span<const uint8_t>(data, size));
    if (!parsed.Ok()) {
        Check(!parsed.Error.empty(), "a refusal says why");
        return 0;
    }
    const image_runner::PeImage& image = *parsed.Image;
    Check(parsed.Error.empty(), "an accepted image carries no refusal");
    Check(image.SizeOfImage <= image_runner::kLargestDriverImage && image.Memory.size() == image.SizeOfImage,
          "the laid-out image is as large as it says");
    Check(image.HeadersSize <= image.SizeOfImage, "the headers lie within the image");
    uint64_t end = image.HeadersSize;
    bool entryInCode = false;
    for (const image_runner::PeSection& section : image.Sections) {
        Check(section.Rva % image_runner::kImagePageSize == 0 && section.Size % image_runner::kImagePageSize == 0,
              "sections are whole pages");
        Check(section.Rva >= end && uint64_t{section.Rva} + section.Size <= image.SizeOfImage,
              "sections lie in order within the image");
        Check(!(section.Writable && section.Executable), "no section is writable and executable");
        entryInCode |= section.Executable && image.EntryRva >= section.Rva && image.EntryRva - section.Rva < section.Size;
        end = uint64_t{section.Rva} + section.Size;
    }
    Check(entryInCode, "the entry point is in code");
    for (uint32_t rva : image.Relocations)
        Check(rva >= image.HeadersSize && uint64_t{rva} + 4 <= image.SizeOfImage, "relocations lie within the sections");
    for (const image_runner::PeImport& import : image.Imports)
        Check(import.SlotRva >= image.HeadersSize && uint64_t{import.SlotRva} + 4 <= image.SizeOfImage,
              "import slots lie within the sections");
    return 0;
}
