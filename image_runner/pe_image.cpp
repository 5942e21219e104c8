// Reading a driver image file. Every field is read through bounds-checked
// helpers and every sum is formed in 64 bits, so no header value, however
// wild, can make the reader look outside the file or the laid-out image.
#include "image_runner/pe_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace image_runner {
namespace {

// Offsets and values of the PE format that the reader uses.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kNewHeaderOffsetField = 0x3C;  // e_lfanew
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSignatureSize = 4;             // "PE\0\0"
constexpr uint32_t kOptionalHeaderFixedSize = 96;  // PE32, up to the data directories
constexpr uint32_t kDataDirectorySize = 8;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kMaximumSections = 96;  // as the platform's loader allows
constexpr uint32_t kMaximumImports = 1024;
constexpr uint32_t kMaximumNameLength = 255;
constexpr uint32_t kSymbolSize = 18;
constexpr uint32_t kImageBaseAlignment = 0x10000;  // 64 KB: images are placed on allocation granules
constexpr uint32_t kSmallestFileAlignment = 0x200;
constexpr uint32_t kLargestFileAlignment = 0x10000;
constexpr uint32_t kMaximumSymbols = 1u << 20;
constexpr uint8_t kSymbolExternal = 2;

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kOptionalMagicPe32 = 0x010B;
constexpr uint16_t kOptionalMagicPe32Plus = 0x020B;
constexpr uint16_t kSubsystemNative = 1;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;

constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryBaseRelocation = 5;

constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

constexpr uint16_t kRelocationAbsolute = 0;  // padding, nothing to adjust
constexpr uint16_t kRelocationHighLow = 3;   // a 32-bit absolute address
constexpr uint32_t kImportByOrdinal = 0x80000000;

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

const char* MachineName(uint16_t machine) {
    switch (machine) {
    case 0x8664: return " (x86-64)";
    case 0x01C0: return " (ARM)";
    case 0x01C4: return " (ARM Thumb-2)";
    case 0xAA64: return " (ARM64)";
    case 0x0200: return " (Itanium)";
    default: return "";
    }
}

const char* SubsystemName(uint16_t subsystem) {
    switch (subsystem) {
    case 2: return " (Windows GUI)";
    case 3: return " (Windows console)";
    case 10: return " (EFI application)";
    case 11: return " (EFI boot service driver)";
    case 12: return " (EFI runtime driver)";
    default: return "";
    }
}

uint64_t RoundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Little-endian reads from a span; false past its end.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const { return bytes_.size(); }
    bool Has(uint64_t offset, uint64_t length) const { return offset <= bytes_.size() && length <= bytes_.size() - offset; }
    bool U16(uint64_t offset, uint16_t* value) const {
        if (!Has(offset, 2)) return false;
        *value = static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
        return true;
    }
    bool U32(uint64_t offset, uint32_t* value) const {
        if (!Has(offset, 4)) return false;
        *value = static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
                 static_cast<uint32_t>(bytes_[offset + 2]) << 16 | static_cast<uint32_t>(bytes_[offset + 3]) << 24;
        return true;
    }
    // A terminated string of at most kMaximumNameLength characters.
    bool CString(uint64_t offset, std::string* text) const {
        text->clear();
        for (uint64_t at = offset; at < bytes_.size(); ++at) {
            const char c = static_cast<char>(bytes_[at]);
            if (c == '\0') return true;
            if (text->size() == kMaximumNameLength) return false;
            text->push_back(c);
        }
        return false;
    }
    const uint8_t* At(uint64_t offset) const { return bytes_.data() + offset; }

private:
    std::span<const uint8_t> bytes_;
};

// Section names and imported names go into messages: keep them printable.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return text;
}

struct DataDirectory {
    uint32_t Rva = 0;
    uint32_t Size = 0;
};

class Parser {
public:
    explicit Parser(std::span<const uint8_t> file) : file_(file) {}

    PeParseResult Run() {
        if (!Headers() || !SectionTable() || !Entry() || !BaseRelocations() || !ImportTable()) return {std::nullopt, error_};
        SymbolTable();
        return {std::move(image_), {}};
    }

private:
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool Headers() {
        if (file_.Size() < kDosHeaderSize)
            return Fail("not a PE image: the file is " + std::to_string(file_.Size()) + " bytes, too short for an MZ header");
        if (file_.At(0)[0] != 'M' || file_.At(0)[1] != 'Z') return Fail("not a PE image: no MZ signature at the start");
        uint32_t peOffset = 0;
        file_.U32(kNewHeaderOffsetField, &peOffset);
        if (!file_.Has(peOffset, kSignatureSize + kFileHeaderSize))
            return Fail("truncated: the PE header at offset " + Hex(peOffset) + " lies past the end of the file (" +
                        Hex(file_.Size()) + " bytes)");
        const uint8_t* signature = file_.At(peOffset);
        if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0)
            return Fail("not a PE image: no PE signature at offset " + Hex(peOffset));

        const uint64_t fileHeader = uint64_t{peOffset} + kSignatureSize;
        uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0;
        file_.U16(fileHeader + 0, &machine);
        file_.U16(fileHeader + 2, &sectionCount);
        file_.U16(fileHeader + 16, &optionalSize);
        file_.U16(fileHeader + 18, &characteristics);
        file_.U32(fileHeader + 8, &symbolTable_);
        file_.U32(fileHeader + 12, &symbolCount_);
        if (machine != kMachineI386)
            return Fail("not an i386 image: machine " + Hex(machine) + MachineName(machine));

        optional_ = fileHeader + kFileHeaderSize;
        uint16_t magic = 0;
        if (!file_.U16(optional_, &magic))
            return Fail("truncated: the optional header at offset " + Hex(optional_) + " lies past the end of the file");
        if (magic == kOptionalMagicPe32Plus) return Fail("not a PE32 image: optional header of a 64-bit image (PE32+)");
        if (magic != kOptionalMagicPe32) return Fail("not a PE32 image: optional header magic " + Hex(magic));
        if (optionalSize < kOptionalHeaderFixedSize)
            return Fail("not a PE32 image: optional header of " + std::to_string(optionalSize) + " bytes, fewer than " +
                        std::to_string(kOptionalHeaderFixedSize));
        if (!file_.Has(optional_, optionalSize))
            return Fail("truncated: the optional header (" + std::to_string(optionalSize) + " bytes at offset " +
                        Hex(optional_) + ") runs past the end of the file (" + Hex(file_.Size()) + " bytes)");
        if ((characteristics & kFileExecutableImage) == 0)
            return Fail("not an executable image: characteristics " + Hex(characteristics) + " lack the executable flag");

        uint16_t subsystem = 0;
        uint32_t entry = 0, base = 0, sectionAlignment = 0, fileAlignment = 0, sizeOfImage = 0, headersSize = 0, directoryCount = 0;
        file_.U32(optional_ + 16, &entry);
        file_.U32(optional_ + 28, &base);
        file_.U32(optional_ + 32, &sectionAlignment);
        file_.U32(optional_ + 36, &fileAlignment);
        file_.U32(optional_ + 56, &sizeOfImage);
        file_.U32(optional_ + 60, &headersSize);
        file_.U16(optional_ + 68, &subsystem);
        file_.U32(optional_ + 92, &directoryCount);
        if (subsystem != kSubsystemNative)
            return Fail("not a native-subsystem image: subsystem " + std::to_string(subsystem) + SubsystemName(subsystem));
        if (sectionAlignment == 0 || sectionAlignment % kImagePageSize != 0)
            return Fail("section alignment " + Hex(sectionAlignment) +
                        " is not a multiple of the page size: sections could not each get their own protection");
        if (sizeOfImage == 0 || sizeOfImage > kLargestDriverImage)
            return Fail("image size " + Hex(sizeOfImage) + " is outside what a driver takes (1 byte to " +
                        Hex(kLargestDriverImage) + ")");
        if (headersSize == 0 || headersSize > sizeOfImage || headersSize > file_.Size())
            return Fail("truncated: headers of " + Hex(headersSize) + " bytes do not fit the file (" + Hex(file_.Size()) +
                        " bytes) and the image (" + Hex(sizeOfImage) + " bytes)");
        // The format's own rules for these values. The reader needs none of
        // them to stay inside the file, but a header that breaks them was not
        // written by a linker; above all a base off the 64 KB grid is one
        // edited after linking, and the absolute addresses in the code, which
        // the relocations adjust relative to that base, then point elsewhere.
        if (base % kImageBaseAlignment != 0)
            return Fail("image base " + Hex(base) + " is not a multiple of 64 KB, as the base of every image must be");
        if (fileAlignment < kSmallestFileAlignment || fileAlignment > kLargestFileAlignment ||
            (fileAlignment & (fileAlignment - 1)) != 0)
            return Fail("file alignment " + Hex(fileAlignment) + " is not a power of 2 from " + Hex(kSmallestFileAlignment) +
                        " to " + Hex(kLargestFileAlignment));
        if (fileAlignment > sectionAlignment)
            return Fail("file alignment " + Hex(fileAlignment) + " is larger than the section alignment " +
                        Hex(sectionAlignment));
        const uint64_t directoriesFit = (optionalSize - kOptionalHeaderFixedSize) / kDataDirectorySize;
        directoryCount = static_cast<uint32_t>(std::min<uint64_t>(directoryCount, directoriesFit));

        if ((characteristics & kFileRelocsStripped) != 0)
            return Fail("no relocations: the image was linked with them stripped and loads only at its base " + Hex(base));
        imports_ = Directory(kDirectoryImport, directoryCount);
        relocations_ = Directory(kDirectoryBaseRelocation, directoryCount);

        sectionCount_ = sectionCount;
        sectionTable_ = optional_ + optionalSize;
        image_.PreferredBase = base;
        image_.SizeOfImage = static_cast<uint32_t>(RoundUp(sizeOfImage, kImagePageSize));
        image_.HeadersSize = static_cast<uint32_t>(RoundUp(headersSize, kImagePageSize));
        image_.EntryRva = entry;
        headersFileSize_ = headersSize;
        fileAlignment_ = fileAlignment;
        sectionAlignment_ = sectionAlignment;
        return true;
    }

    DataDirectory Directory(uint32_t index, uint32_t count) const {
        DataDirectory directory;
        if (index >= count) return directory;
        const uint64_t at = optional_ + kOptionalHeaderFixedSize + uint64_t{index} * kDataDirectorySize;
        file_.U32(at, &directory.Rva);
        file_.U32(at + 4, &directory.Size);
        return directory;
    }

    bool SectionTable() {
        if (sectionCount_ == 0) return Fail("the image has no sections");
        if (sectionCount_ > kMaximumSections)
            return Fail(std::to_string(sectionCount_) + " sections, more than the " + std::to_string(kMaximumSections) +
                        " an image may have");
        if (!file_.Has(sectionTable_, uint64_t{sectionCount_} * kSectionHeaderSize))
            return Fail("truncated: the section table (" + std::to_string(sectionCount_) + " sections at offset " +
                        Hex(sectionTable_) + ") runs past the end of the file (" + Hex(file_.Size()) + " bytes)");
        const uint64_t headersEnd = sectionTable_ + uint64_t{sectionCount_} * kSectionHeaderSize;
        if (headersFileSize_ % fileAlignment_ != 0 || headersFileSize_ < headersEnd)
            return Fail("size of headers " + Hex(headersFileSize_) + " is not the headers (" + Hex(headersEnd) +
                        " bytes) rounded up to the file alignment " + Hex(fileAlignment_));

        image_.Memory.assign(image_.SizeOfImage, 0);
        std::copy_n(file_.At(0), headersFileSize_, image_.Memory.begin());
        uint64_t end = image_.HeadersSize;  // where the previous section ended
        for (uint32_t i = 0; i < sectionCount_; ++i) {
            const uint64_t header = sectionTable_ + uint64_t{i} * kSectionHeaderSize;
            std::string name(reinterpret_cast<const char*>(file_.At(header)), 8);
            name = Printable(name.substr(0, name.find('\0')));
            uint32_t virtualSize = 0, rva = 0, rawSize = 0, rawOffset = 0, characteristics = 0;
            file_.U32(header + 8, &virtualSize);
            file_.U32(header + 12, &rva);
            file_.U32(header + 16, &rawSize);
            file_.U32(header + 20, &rawOffset);
            file_.U32(header + 36, &characteristics);
            const std::string what = "section " + std::to_string(i + 1) + " (" + name + ")";

            const uint64_t extent = virtualSize != 0 ? virtualSize : rawSize;
            const uint64_t size = RoundUp(std::max<uint64_t>(extent, 1), kImagePageSize);
            if (rva % sectionAlignment_ != 0)
                return Fail(what + ": address " + Hex(rva) + " is not aligned to the section alignment " + Hex(sectionAlignment_));
            if (rva < end)
                return Fail(what + ": address " + Hex(rva) + " overlaps the headers or the section before it");
            if (uint64_t{rva} + size > image_.SizeOfImage)
                return Fail(what + ": " + Hex(extent) + " bytes at address " + Hex(rva) + " lie outside the image (" +
                            Hex(image_.SizeOfImage) + " bytes)");
            if (rawSize != 0 && !file_.Has(rawOffset, rawSize))
                return Fail(what + ": its " + Hex(rawSize) + " bytes at offset " + Hex(rawOffset) +
                            " lie outside the file (" + Hex(file_.Size()) + " bytes)");
            const bool writable = (characteristics & kSectionWrite) != 0;
            const bool executable = (characteristics & kSectionExecute) != 0;
            if (writable && executable) return Fail(what + " is both writable and executable");

            if (rawSize != 0)
                std::copy_n(file_.At(rawOffset), std::min<uint64_t>(rawSize, extent), image_.Memory.begin() + rva);
            image_.Sections.push_back({name, rva, static_cast<uint32_t>(size), (characteristics & kSectionRead) != 0,
                                       writable, executable});
            end = uint64_t{rva} + size;
        }
        return true;
    }

    // The section that holds length bytes at rva, or null.
    const PeSection* SectionOf(uint64_t rva, uint64_t length) const {
        for (const PeSection& section : image_.Sections)
            if (rva >= section.Rva && rva + length <= uint64_t{section.Rva} + section.Size) return &section;
        return nullptr;
    }

    bool Entry() {
        const PeSection* section = SectionOf(image_.EntryRva, 1);
        if (section == nullptr || !section->Executable)
            return Fail("the entry point " + Hex(image_.EntryRva) + " is not in an executable section");
        return true;
    }

    bool BaseRelocations() {
        if (relocations_.Size == 0)
            return Fail("no relocations: the image has no base relocation directory and loads only at its base " +
                        Hex(image_.PreferredBase));
        const Bytes memory(image_.Memory);
        if (!memory.Has(relocations_.Rva, relocations_.Size))
            return Fail("the base relocation directory (" + Hex(relocations_.Size) + " bytes at address " +
                        Hex(relocations_.Rva) + ") lies outside the image");
        const uint64_t directoryEnd = uint64_t{relocations_.Rva} + relocations_.Size;
        for (uint64_t block = relocations_.Rva; block < directoryEnd;) {
            uint32_t page = 0, blockSize = 0;
            if (directoryEnd - block < 8)
                return Fail("relocation block at address " + Hex(block) + " is cut off by the end of its directory");
            memory.U32(block, &page);
            memory.U32(block + 4, &blockSize);
            if (blockSize < 8 || blockSize % 2 != 0 || blockSize > directoryEnd - block)
                return Fail("relocation block at address " + Hex(block) + ": size " + Hex(blockSize) +
                            " does not fit its directory");
            for (uint64_t entry = block + 8; entry < block + blockSize; entry += 2) {
                uint16_t value = 0;
                memory.U16(entry, &value);
                const uint16_t type = value >> 12;
                const uint64_t target = uint64_t{page} + (value & 0x0FFF);
                if (type == kRelocationAbsolute) continue;
                if (type != kRelocationHighLow)
                    return Fail("relocation of type " + std::to_string(type) + " at address " + Hex(target) +
                                ": only 32-bit absolute relocations belong in an i386 image");
                if (SectionOf(target, 4) == nullptr)
                    return Fail("relocation block at address " + Hex(block) + ": the relocation of " + Hex(target) +
                                " points outside the image's sections");
                image_.Relocations.push_back(static_cast<uint32_t>(target));
            }
            block += blockSize;
        }
        return true;
    }

    bool ImportTable() {
        if (imports_.Rva == 0 && imports_.Size == 0) return true;
        const Bytes memory(image_.Memory);
        for (uint64_t descriptor = imports_.Rva;; descriptor += kImportDescriptorSize) {
            const std::string where = "import entry at address " + Hex(descriptor);
            if (!memory.Has(descriptor, kImportDescriptorSize)) return Fail(where + " lies outside the image");
            uint32_t lookup = 0, nameRva = 0, slots = 0;
            memory.U32(descriptor, &lookup);
            memory.U32(descriptor + 12, &nameRva);
            memory.U32(descriptor + 16, &slots);
            if (lookup == 0 && nameRva == 0 && slots == 0) return true;
            std::string module;
            if (!memory.CString(nameRva, &module))
                return Fail(where + ": the module name at " + Hex(nameRva) + " is not a string within the image");
            module = Printable(module);
            if (slots == 0) return Fail(where + " (" + module + ") has no import address table");
            if (lookup == 0) lookup = slots;
            for (uint64_t i = 0;; ++i) {
                const uint64_t entryAt = lookup + 4 * i;
                const uint64_t slotAt = slots + 4 * i;
                uint32_t entry = 0;
                if (!memory.U32(entryAt, &entry))
                    return Fail(where + " (" + module + "): its lookup table runs out of the image at " + Hex(entryAt));
                if (entry == 0) break;
                if (SectionOf(slotAt, 4) == nullptr)
                    return Fail(where + " (" + module + "): import address slot " + Hex(slotAt) +
                                " points outside the image's sections");
                if ((entry & kImportByOrdinal) != 0)
                    return Fail(where + ": " + module + " ordinal " + std::to_string(entry & 0xFFFF) +
                                " is imported by number; the stand-in binds imports by name only");
                std::string name;
                if (!memory.Has(entry, 2) || !memory.CString(uint64_t{entry} + 2, &name))
                    return Fail(where + " (" + module + "): the name at " + Hex(entry) + " is not a string within the image");
                if (image_.Imports.size() == kMaximumImports)
                    return Fail("more than " + std::to_string(kMaximumImports) + " imports");
                image_.Imports.push_back({module, Printable(name), static_cast<uint32_t>(slotAt)});
            }
        }
    }

    // External symbols with a section: the COFF records (a short name in
    // place, a long one as an offset into the string table behind them).
    void SymbolTable() {
        if (symbolTable_ == 0 || symbolCount_ == 0 || symbolCount_ > kMaximumSymbols) return;
        const uint64_t strings = symbolTable_ + uint64_t{symbolCount_} * kSymbolSize;
        if (!file_.Has(symbolTable_, strings - symbolTable_)) return;
        for (uint64_t i = 0; i < symbolCount_; ++i) {
            const uint64_t at = symbolTable_ + i * kSymbolSize;
            uint32_t shortName = 0, offset = 0, value = 0;
            uint16_t section = 0;
            file_.U32(at, &shortName);
            file_.U32(at + 4, &offset);
            file_.U32(at + 8, &value);
            file_.U16(at + 12, &section);
            const uint8_t storageClass = file_.At(at + 16)[0];
            const uint8_t auxiliary = file_.At(at + 17)[0];
            if (storageClass == kSymbolExternal && section >= 1 && section <= image_.Sections.size()) {
                std::string name;
                if (shortName != 0) {
                    const char* text = reinterpret_cast<const char*>(file_.At(at));
                    name.assign(text, std::find(text, text + 8, '\0'));
                } else if (!file_.CString(strings + offset, &name)) {
                    name.clear();
                }
                const PeSection& owner = image_.Sections[section - 1];
                if (!name.empty() && value < owner.Size) image_.Symbols.push_back({Printable(name), owner.Rva + value});
            }
            i += auxiliary;
        }
    }

    Bytes file_;
    PeImage image_;
    std::string error_;
    uint64_t optional_ = 0;
    uint64_t sectionTable_ = 0;
    uint32_t sectionCount_ = 0;
    uint32_t headersFileSize_ = 0;
    uint32_t sectionAlignment_ = 0;
    uint32_t fileAlignment_ = 0;
    uint32_t symbolTable_ = 0;
    uint32_t symbolCount_ = 0;
    DataDirectory imports_;
    DataDirectory relocations_;
};

}  // namespace

PeParseResult ParsePeImage(std::span<const uint8_t> file) { return Parser(file).Run(); }

// Plain POSIX reads: a stream would turn a directory or a failed read into
// an exception with no reason the user can act on.
bool ReadImageFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && S_ISDIR(status.st_mode)) {
        ::close(fd);
        *error = "it is a directory";
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    while (ok) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
        // No driver image is larger; a device or a pipe could go on for ever.
        if (bytes->size() > kLargestDriverImage) {
            ::close(fd);
            *error = "larger than " + std::to_string(kLargestDriverImage) + " bytes, more than any driver image";
            return false;
        }
    }
    if (!ok) *error = std::strerror(errno);
    ::close(fd);
    return ok;
}

}  // namespace image_runner
