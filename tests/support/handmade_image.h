// A driver image small enough to write by hand, for the image loader's
// tests and fuzz seeds: three sections (code, imports, relocations), one
// import (ntoskrnl.exe!ZwClose), one base relocation, and a DriverEntry that
// returns the 32-bit value its relocated operand points at.
//
//   .text  (0x1000)  A1 <0x11008>   mov eax, [base + 0x1008]
//                    C2 08 00       ret 8 (stdcall, two arguments)
//          (0x1008)  C0000272       the status DriverEntry returns
//   .idata (0x2000)  one import descriptor, its lookup and address tables,
//                    the module name and the hint/name entry
//   .reloc (0x3000)  one block: a 32-bit absolute address at 0x1001
//
// The offsets below name every field the tests corrupt.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_image {

inline constexpr uint32_t kPeOffset = 0x40;                // e_lfanew
inline constexpr uint32_t kFileHeader = kPeOffset + 4;     // machine, section count, ...
inline constexpr uint32_t kOptionalHeader = kFileHeader + 20;
inline constexpr uint32_t kDirectories = kOptionalHeader + 96;
inline constexpr uint32_t kSectionTable = kOptionalHeader + 224;
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kFileSize = 0x800;
inline constexpr uint32_t kPreferredBase = 0x10000;
inline constexpr uint32_t kEntryStatus = 0xC0000272;  // STATUS_NO_MATCH, read through the relocated operand

// File offsets of the section contents.
inline constexpr uint32_t kTextFile = 0x200;    // rva 0x1000
inline constexpr uint32_t kImportsFile = 0x400;  // rva 0x2000
inline constexpr uint32_t kRelocFile = 0x600;    // rva 0x3000
// Within .idata (add kImportsFile for the file offset, 0x2000 for the rva).
inline constexpr uint32_t kLookupTable = 0x40;
inline constexpr uint32_t kAddressTable = 0x60;
inline constexpr uint32_t kModuleName = 0x80;
inline constexpr uint32_t kHintName = 0xA0;
// Within .text: the return instruction.
inline constexpr uint32_t kReturn = 5;

std::vector<uint8_t> HandmadeImage();

void Put16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value);
void Put32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value);

}  // namespace testing_image
