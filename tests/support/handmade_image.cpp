/*
 * Writes a complete PE driver image into a zero-filled buffer: headers, section table, then the
 * contents of the three sections. The zero fill does part of the work, as it supplies string
 * terminators, the ends of the import tables and each header field not set here. Offsets into the
 * buffer are file offsets, while the values stored in headers and tables are mostly rvas, so a
 * section that moves needs both changed.
 */
#include "tests/support/handmade_image.h"

#include <cstring>

namespace testing_image {

// Stores the low byte first; at() throws if either byte would fall outside the buffer.
void Put16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
    Put16(bytes, offset, static_cast<uint16_t>(value));
    Put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

namespace {

void PutSection(std::vector<uint8_t>& bytes, unsigned index, const char* name, uint32_t virtualSize, uint32_t rva,
                uint32_t fileOffset, uint32_t characteristics) {
    // With the table at 0x138, section 1 has its header at 0x160; three headers end at 0x1B0,
    // inside the 0x200 bytes of headers.
    const uint32_t header = kSectionTable + index * kSectionHeaderSize;
    std::memcpy(bytes.data() + header, name, std::strlen(name));
    Put32(bytes, header + 8, virtualSize);
    Put32(bytes, header + 12, rva);
    Put32(bytes, header + 16, 0x200);  // raw size: one file-alignment unit
    Put32(bytes, header + 20, fileOffset);
    Put32(bytes, header + 36, characteristics);
}

}  // namespace

std::vector<uint8_t> HandmadeImage() {
    std::vector<uint8_t> b(kFileSize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kPeOffset);
    std::memcpy(b.data() + kPeOffset, "PE\0\0", 4);
    Put16(b, kFileHeader + 0, 0x014C);   // i386
    Put16(b, kFileHeader + 2, 3);        // sections
    Put16(b, kFileHeader + 16, 224);     // optional header: 96 bytes and 16 directories
    Put16(b, kFileHeader + 18, 0x0102);  // executable, 32-bit machine

    Put16(b, kOptionalHeader + 0, 0x010B);  // PE32
    Put32(b, kOptionalHeader + 16, 0x1000);  // entry point
    Put32(b, kOptionalHeader + 28, kPreferredBase);
    Put32(b, kOptionalHeader + 32, 0x1000);  // section alignment
    Put32(b, kOptionalHeader + 36, 0x200);   // file alignment
    // The last section starts at 0x3000 and takes one 0x1000 alignment unit.
    Put32(b, kOptionalHeader + 56, 0x4000);  // size of image
    Put32(b, kOptionalHeader + 60, 0x200);   // size of headers
    Put16(b, kOptionalHeader + 68, 1);       // native subsystem
    Put32(b, kOptionalHeader + 92, 16);      // data directories
    Put32(b, kDirectories + 1 * 8, 0x2000);  // imports
    // Two 20-byte descriptors: the one import and the all-zero one that ends the list.
    Put32(b, kDirectories + 1 * 8 + 4, 40);
    Put32(b, kDirectories + 5 * 8, 0x3000);  // base relocations
    Put32(b, kDirectories + 5 * 8 + 4, 12);

    PutSection(b, 0, ".text", 0x10, 0x1000, kTextFile, 0x60000020);     // code, execute, read
    PutSection(b, 1, ".idata", 0x100, 0x2000, kImportsFile, 0xC0000040);  // data, read, write
    PutSection(b, 2, ".reloc", 0x0C, 0x3000, kRelocFile, 0x42000040);   // data, discardable, read

    // The operand is the preferred base 0x10000 plus 0x1008. Mapped at 0x50000, relocation must
    // turn it into 0x51008 for the load to find the status.
    const uint8_t code[] = {0xA1, 0x08, 0x10, 0x01, 0x00, 0xC2, 0x08, 0x00};  // mov eax, [0x11008]; ret 8
    std::memcpy(b.data() + kTextFile, code, sizeof(code));
    Put32(b, kTextFile + 8, kEntryStatus);

    Put32(b, kImportsFile + 0, 0x2000 + kLookupTable);
    Put32(b, kImportsFile + 12, 0x2000 + kModuleName);
    Put32(b, kImportsFile + 16, 0x2000 + kAddressTable);
    Put32(b, kImportsFile + kLookupTable, 0x2000 + kHintName);
    // Starts out equal to the lookup table; a loader overwrites this entry with the address of the
    // import.
    Put32(b, kImportsFile + kAddressTable, 0x2000 + kHintName);
    std::memcpy(b.data() + kImportsFile + kModuleName, "ntoskrnl.exe", 12);
    // The name follows a two-byte hint, which stays 0.
    std::memcpy(b.data() + kImportsFile + kHintName + 2, "ZwClose", 7);

    Put32(b, kRelocFile + 0, 0x1000);          // page
    Put32(b, kRelocFile + 4, 12);              // block size: 8 + two entries
    // The top four bits hold the type, 3, and the low twelve the offset in the page, 1: the
    // operand just after the opcode byte.
    Put16(b, kRelocFile + 8, 0x3000 | 0x001);  // HIGHLOW at 0x1001
    Put16(b, kRelocFile + 10, 0);              // padding
    return b;
}

}  // namespace testing_image
