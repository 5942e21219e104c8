// The image file reader: what it accepts, and a table of damaged images it
// must refuse with a message that says what is wrong (never crashing). Runs
// on every build.
#include "image_runner/pe_image.h"

#include "tests/support/handmade_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using image_runner::ParsePeImage;
using ::testing::HasSubstr;
using namespace testing_image;

// Checks what the parser reports for an undamaged image. The damage table starts from the same
// bytes, so its refusals mean something only while this test passes.
TEST(PeImage, ReadsTheHandmadeImage) {
    const std::vector<uint8_t> file = HandmadeImage();
    const image_runner::PeParseResult parsed = ParsePeImage(file);
    // Stops the test here on a refusal, since the next line dereferences Image.
    ASSERT_TRUE(parsed.Ok()) << parsed.Error;
    const image_runner::PeImage& image = *parsed.Image;
    EXPECT_EQ(image.PreferredBase, kPreferredBase);
    // One page of 0x1000 bytes for the headers and one for each of the three sections at 0x1000,
    // 0x2000 and 0x3000, which ends the image at 0x4000.
    EXPECT_EQ(image.SizeOfImage, 0x4000u);
    EXPECT_EQ(image.EntryRva, 0x1000u);
    ASSERT_EQ(image.Sections.size(), 3u);
    EXPECT_EQ(image.Sections[0].Name, ".text");
    EXPECT_TRUE(image.Sections[0].Executable);
    EXPECT_FALSE(image.Sections[0].Writable);
    // The imports section has to be writable because the import slots in it are filled in when the
    // image is bound.
    EXPECT_TRUE(image.Sections[1].Writable);
    EXPECT_FALSE(image.Sections[1].Executable);
    // A relocation is the address of its block's page plus the low 12 bits of the entry: 0x1000 +
    // 0x001 = 0x1001. That is the operand right after the opcode byte 0xA1 at 0x1000, not the
    // start of the instruction.
    EXPECT_EQ(image.Relocations, std::vector<uint32_t>{0x1001});
    ASSERT_EQ(image.Imports.size(), 1u);
    EXPECT_EQ(image.Imports[0].Module, "ntoskrnl.exe");
    EXPECT_EQ(image.Imports[0].Name, "ZwClose");
    // The address of the slot to be patched, in the address table, not of the lookup table entry
    // the name was read through.
    EXPECT_EQ(image.Imports[0].SlotRva, 0x2000 + kAddressTable);
    // Laid out at the addresses, not the file offsets; the tail of .text
    // past the file's bytes is zero.
    ASSERT_EQ(image.Memory.size(), 0x4000u);
    EXPECT_EQ(image.Memory[0x1000], 0xA1);
    EXPECT_EQ(image.Memory[0x1008], 0x72);
    // The low byte of the first relocation entry, which follows the 8-byte block header. The
    // section's bytes are at offset 0x600 in the file, so file offset 0x608 has to turn up at
    // 0x3008.
    EXPECT_EQ(image.Memory[0x3008], 0x01);
}

// One way to spoil the handmade image, with the text the parser must then give.
struct Damage {
    const char* name;
    // Takes the vector itself rather than its bytes, because some rows shorten or empty the file.
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message;  // part of the refusal
};

// File offset of a field in a section's header. The section counts from 0 here but from 1 in the
// parser's messages, so SectionField(2, 12) changes what they call section 3. Field 12 is the
// section's address and field 36 its flags: SectionField(1, 12) is 0x138 + 40 + 12 = 0x16C.
uint32_t SectionField(unsigned section, uint32_t field) { return kSectionTable + section * kSectionHeaderSize + field; }

// Each row must trip its own check before any other refuses the file, so the order of the parser's
// checks matters when rows are added. Several values sit just past a limit: the directory at
// 0x3FFC starts inside the image, but its 0xC bytes end at 0x4008, beyond 0x4000, so testing the
// start alone would accept it. The header sizes follow from the table at 0x138 with 40 bytes a
// section: three sections end at 0x1B0, which rounds up to 0x200, while six end at 0x228 and no
// longer fit.
const Damage kDamages[] = {
    {"empty", [](auto& b) { b.clear(); }, "not a PE image: the file is 0 bytes"},
    {"no MZ", [](auto& b) { b[0] = 'Z'; }, "not a PE image: no MZ signature"},
    {"PE header past the end", [](auto& b) { Put32(b, 0x3C, 0x7FFFFFF0); }, "truncated: the PE header at offset 0x7ffffff0"},
    {"no PE signature", [](auto& b) { b[kPeOffset + 1] = 'X'; }, "no PE signature at offset 0x40"},
    {"x86-64", [](auto& b) { Put16(b, kFileHeader, 0x8664); }, "not an i386 image: machine 0x8664 (x86-64)"},
    {"PE32+", [](auto& b) { Put16(b, kOptionalHeader, 0x020B); }, "not a PE32 image: optional header of a 64-bit image"},
    {"Windows GUI", [](auto& b) { Put16(b, kOptionalHeader + 68, 2); }, "not a native-subsystem image: subsystem 2 (Windows GUI)"},
    {"not executable", [](auto& b) { Put16(b, kFileHeader + 18, 0x0100); }, "not an executable image"},
    {"relocations stripped", [](auto& b) { Put16(b, kFileHeader + 18, 0x0103); }, "no relocations: the image was linked with them stripped"},
    {"no relocation directory", [](auto& b) { Put32(b, kDirectories + 5 * 8 + 4, 0); }, "no relocations: the image has no base relocation directory"},
    {"cut in the headers", [](auto& b) { b.resize(kSectionTable + 50); }, "truncated: headers of 0x200 bytes do not fit the file (0x16a bytes)"},
    {"section table past the end", [](auto& b) { Put16(b, kFileHeader + 2, 90); }, "truncated: the section table (90 sections at offset 0x138)"},
    {"cut in the last section", [](auto& b) { b.resize(kRelocFile + 0x100); }, "section 3 (.reloc): its 0x200 bytes at offset 0x600 lie outside the file"},
    {"optional header cut off", [](auto& b) { b.resize(kOptionalHeader + 50); }, "truncated: the optional header"},
    {"section past the image", [](auto& b) { Put32(b, SectionField(2, 12), 0x9000); }, "section 3 (.reloc): 0xc bytes at address 0x9000 lie outside the image"},
    {"sections overlap", [](auto& b) { Put32(b, SectionField(1, 12), 0x1000); }, "section 2 (.idata): address 0x1000 overlaps"},
    {"writable code", [](auto& b) { Put32(b, SectionField(0, 36), 0xE0000020); }, "section 1 (.text) is both writable and executable"},
    {"pages too small to protect", [](auto& b) { Put32(b, kOptionalHeader + 32, 0x200); }, "is not a multiple of the page size"},
    {"base off the 64 KB grid", [](auto& b) { Put32(b, kOptionalHeader + 28, 0x17200); }, "image base 0x17200 is not a multiple of 64 KB"},
    {"base of 64 KB plus 1", [](auto& b) { Put32(b, kOptionalHeader + 28, 0x10001); }, "image base 0x10001 is not a multiple of 64 KB"},
    {"file alignment not a power of 2", [](auto& b) { Put32(b, kOptionalHeader + 36, 0x300); }, "file alignment 0x300 is not a power of 2"},
    {"file alignment 0", [](auto& b) { Put32(b, kOptionalHeader + 36, 0); }, "file alignment 0x0 is not a power of 2"},
    {"file alignment above the sections'", [](auto& b) { Put32(b, kOptionalHeader + 36, 0x2000); }, "file alignment 0x2000 is larger than the section alignment 0x1000"},
    {"headers not rounded up", [](auto& b) { Put32(b, kOptionalHeader + 60, 0x1B0); }, "size of headers 0x1b0 is not the headers (0x1b0 bytes) rounded up to the file alignment 0x200"},
    {"headers shorter than the section table", [](auto& b) { Put16(b, kFileHeader + 2, 6); }, "size of headers 0x200 is not the headers (0x228 bytes)"},
    {"image of 2 GB", [](auto& b) { Put32(b, kOptionalHeader + 56, 0x80000000); }, "image size 0x80000000 is outside"},
    {"entry point in data", [](auto& b) { Put32(b, kOptionalHeader + 16, 0x2000); }, "the entry point 0x2000 is not in an executable section"},
    {"relocation block too long", [](auto& b) { Put32(b, kRelocFile + 4, 0x100); }, "relocation block at address 0x3000: size 0x100 does not fit"},
    {"relocation block too short", [](auto& b) { Put32(b, kRelocFile + 4, 4); }, "size 0x4 does not fit"},
    {"relocation outside", [](auto& b) { Put32(b, kRelocFile, 0x7000); }, "the relocation of 0x7001 points outside the image's sections"},
    {"relocation of a 64-bit address", [](auto& b) { Put16(b, kRelocFile + 8, 0xA001); }, "relocation of type 10 at address 0x1001"},
    {"relocation directory outside", [](auto& b) { Put32(b, kDirectories + 5 * 8, 0x3FFC); }, "the base relocation directory (0xc bytes at address 0x3ffc) lies outside the image"},
    {"import descriptor outside", [](auto& b) { Put32(b, kDirectories + 1 * 8, 0x3FF8); }, "import entry at address 0x3ff8 lies outside the image"},
    {"module name outside", [](auto& b) { Put32(b, kImportsFile + 12, 0x12345678); }, "the module name at 0x12345678 is not a string within the image"},
    {"import name outside", [](auto& b) { Put32(b, kImportsFile + kLookupTable, 0x00FFFFFE); }, "the name at 0xfffffe is not a string"},
    {"import slot outside", [](auto& b) { Put32(b, kImportsFile + 16, 0x5000); }, "import address slot 0x5000 points outside the image's sections"},
    {"lookup table outside", [](auto& b) { Put32(b, kImportsFile + 0, 0x3FFE); }, "its lookup table runs out of the image"},
    {"import by ordinal", [](auto& b) { Put32(b, kImportsFile + kLookupTable, 0x80000007); }, "ntoskrnl.exe ordinal 7 is imported by number"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Damage.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class PeImageDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(PeImageDamage, IsRefusedWithItsReason) {
    // A new copy for every row, so no damage carries over to the next.
    std::vector<uint8_t> file = HandmadeImage();
    GetParam().apply(file);
    const image_runner::PeParseResult parsed = ParsePeImage(file);
    EXPECT_FALSE(parsed.Ok());
    // Matching the row's own text, not just the refusal, catches a file turned down for some other
    // reason.
    EXPECT_THAT(parsed.Error, HasSubstr(GetParam().message));
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// "PE32+" becomes "PE32_", so two rows must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Table, PeImageDamage, ::testing::ValuesIn(kDamages), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Reading the file comes before either; its refusals carry the system's reason.
TEST(PeImage, ReadsTheFileOrSaysWhyNot) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "read_image_file";
    // Clears what an interrupted earlier run may have left, so that the missing files really are
    // missing.
    std::filesystem::remove_all(dir);
    // Makes the parent and, inside it, a directory named like a driver, for the case that must be
    // refused as a directory.
    std::filesystem::create_directories(dir / "d.sys");
    const std::vector<uint8_t> image = HandmadeImage();
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is read back. Binary mode keeps them unchanged.
    std::ofstream(dir / "teleslice.sys", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    // The two missing paths differ in what is absent, the file alone or its directory too, and
    // must give the same reason.
    const struct {
        std::filesystem::path path;
        std::string error;  // empty: read
    } cases[] = {
        {dir / "teleslice.sys", ""},
        {dir / "d.sys", "it is a directory"},
        {dir / "missing.sys", "No such file or directory"},
        {dir / "missing" / "x.sys", "No such file or directory"},
        {"/dev/zero", "larger than 16777216 bytes, more than any driver image"},  // would never end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Declared inside the loop so that neither bytes nor an error from the case before can
        // satisfy the checks.
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_EQ(image_runner::ReadImageFile(c.path, &bytes, &error), c.error.empty());
        // Compares the whole message, unlike the damage table, and so also requires that a
        // successful read leaves the error empty.
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(bytes, image);
        }
    }
    // Reached even after a failed check, since the EXPECT macros let the test go on.
    std::filesystem::remove_all(dir);
}

}  // namespace
