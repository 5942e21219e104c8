// Reading a driver image file: the checks and the layout a loader needs
// before it maps anything. Plain data in, plain data out, on any host, so
// that arbitrary files can be fed to it; mapping and running the result is
// image_runner/driver_image.h's business (32-bit x86 only). ReadImageFile reads the
// file for both.
//
// Accepted: a PE32 image for i386, native subsystem, executable, with base
// relocations (a driver is loaded wherever the kernel finds room), sections
// aligned to whole pages (each gets its own protection), none both writable
// and executable, imports by name only, and an entry point in an executable
// section. Every offset, size and address in the file is checked against the
// file and the image before it is used; anything else is refused with a
// message that says what is wrong and where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace image_runner {

// The largest image the stand-in maps. The driver is a few pages; a header
// that announces more is taken as damage, not as a driver.
inline constexpr uint32_t kLargestDriverImage = 16u << 20;  // 16 MiB

// The page size the section protections are applied in.
inline constexpr uint32_t kImagePageSize = 4096;

struct PeSection {
    std::string Name;       // ".text"; at most 8 characters
    uint32_t Rva = 0;       // where it starts in the image, page-aligned
    uint32_t Size = 0;      // bytes it spans in the image, rounded up to whole pages
    bool Readable = false;
    bool Writable = false;
    bool Executable = false;
};

// One function the image imports: the slot its code calls through, which the
// loader fills with the address of the stand-in's function of that name.
struct PeImport {
    std::string Module;  // "ntoskrnl.exe", as the image spells it
    std::string Name;    // "ZwOpenKey"
    uint32_t SlotRva = 0;  // the 4-byte import address table entry
};

// A name the image's symbol table gives an address in one of its sections
// (its static data, for tests that look at it). The symbol table is not
// needed to load; one that is damaged or absent gives no symbols.
struct PeSymbol {
    std::string Name;  // as linked: "_LineSchedule"
    uint32_t Rva = 0;
};

struct PeImage {
    uint32_t PreferredBase = 0;   // the base the image was linked at
    uint32_t SizeOfImage = 0;     // rounded up to whole pages
    uint32_t HeadersSize = 0;     // the first bytes, the headers, rounded up to whole pages
    uint32_t EntryRva = 0;        // DriverEntry
    // The image as it lies in memory at its preferred base, before
    // relocation and binding: headers, then each section at its address,
    // zeros where the file has no bytes (uninitialised data, padding).
    std::vector<uint8_t> Memory;
    std::vector<PeSection> Sections;  // in address order, not overlapping
    std::vector<uint32_t> Relocations;  // RVAs of 32-bit absolute addresses
    std::vector<PeImport> Imports;
    std::vector<PeSymbol> Symbols;  // external symbols defined in a section
};

// An image, or why the file is not one the stand-in loads.
struct PeParseResult {
    std::optional<PeImage> Image;
    std::string Error;  // "not an i386 image: machine 0x8664"; empty when Image is set
    bool Ok() const { return Image.has_value(); }
};

PeParseResult ParsePeImage(std::span<const uint8_t> file);

// The bytes of an image file, or false with why not in error, without the
// path: "it is a directory", or the system's reason ("No such file or
// directory").
bool ReadImageFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace image_runner
