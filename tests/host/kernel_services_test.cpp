// The kernel services stand-in: the registry answers in the kernel's record
// layout, the pool accounts every block and catches misuse, the string
// services convert as the kernel does, and every knob fires once.
#include "host/kernel_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

namespace {

using host::KernelServices;
using host::kServiceKeyPath;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr ULONG kTag = MakePoolTag('T', 'e', 's', 't');
// Fills buffers before a call, so that a byte the service wrote stands out from one it left alone.
constexpr uint8_t kPoison = 0xEE;

class KernelServicesTest : public ::testing::Test {
protected:
    // Every test on this fixture must end with no untaken fault, no block held and no key open. A
    // test that provokes faults has to empty the list with TakeErrors first, and one that opens a
    // key or allocates has to give it back.
    void TearDown() override {
        EXPECT_THAT(kernel.Errors(), IsEmpty());
        EXPECT_THAT(kernel.BlocksHeld(), IsEmpty());
        EXPECT_EQ(kernel.OpenKeyCount(), 0u);
    }

    // Opens the service key through the kernel's own calls. The key must exist already, through
    // CreateKey, SetDword or SetValue, and the caller must close it. A failure is only an EXPECT,
    // since ASSERT cannot be used in a function that returns a value.
    HANDLE OpenServiceKey() {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, kServiceKeyPath.data());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE key = nullptr;
        EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
        return key;
    }

    KernelServices kernel;
};

// Copies the bytes rather than casting the pointer, so the offset need not be aligned.
ULONG WordAt(const uint8_t* bytes, size_t offset) {
    ULONG word;
    std::memcpy(&word, bytes + offset, sizeof(word));
    return word;
}

TEST_F(KernelServicesTest, OpeningAnAbsentKeyFailsAndLeavesTheHandle) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\Nowhere");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    // A recognisable value that no call produced, to show that a failed open does not write the
    // handle.
    HANDLE key = reinterpret_cast<HANDLE>(0x77);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key, reinterpret_cast<HANDLE>(0x77));
}

TEST_F(KernelServicesTest, KeyPathsAndValueNamesIgnoreCase) {
    // Both the path and the value name are stored in another case than the one they are looked up
    // in.
    kernel.SetDword(u"\\REGISTRY\\machine\\System\\CurrentControlSet\\Services\\TELESLICE", u"debuglevel", 7);
    const HANDLE key = OpenServiceKey();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"DebugLevel");
    std::array<uint8_t, 64> record{};
    ULONG needed = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, record.data(), record.size(), &needed),
              STATUS_SUCCESS);
    // The word at 8 is the data offset, and the data is read from there.
    EXPECT_EQ(WordAt(record.data(), WordAt(record.data(), 8)), 7u);
    ZwClose(key);
}

TEST_F(KernelServicesTest, AbsentValueIsNotFound) {
    kernel.CreateKey(kServiceKeyPath);
    const HANDLE key = OpenServiceKey();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"WDM_Driver");
    std::array<uint8_t, 64> record;
    record.fill(kPoison);
    ULONG needed = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, record.data(), record.size(), &needed),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_THAT(record, ::testing::Each(kPoison));
    ZwClose(key);
}

// "WDM_Driver" (20 bytes of name) with 6 bytes of data: the fixed part is 20
// bytes, the name ends at 40, the data lies at 40..45.
struct QueryCase {
    // Size the caller claims for its buffer. Below 20 not even the fixed part fits, from 20 to 45
    // only part of the record does, and from 46 everything fits.
    ULONG Length;
    NTSTATUS Status;
    bool FixedPartWritten;
    bool DataWritten;
};

class QueryValueLayout : public KernelServicesTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryValueLayout, AnswersWithTheFullInformationRecord) {
    const QueryCase c = GetParam();
    kernel.SetValue(kServiceKeyPath, u"WDM_Driver", REG_BINARY, {1, 2, 3, 4, 5, 6});
    const HANDLE key = OpenServiceKey();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"WDM_Driver");
    // The real buffer has 96 bytes whatever length is passed, so a write past that length lands in
    // poison and is seen.
    std::array<uint8_t, 96> record;
    record.fill(kPoison);
    ULONG needed = 0;

    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, record.data(), c.Length, &needed), c.Status);
    // The size needed is reported in every case, even when nothing is written, so a caller can ask
    // with length 0 and then allocate.
    EXPECT_EQ(needed, 46u);
    if (c.FixedPartWritten) {
        EXPECT_EQ(WordAt(record.data(), 0), 0u);           // TitleIndex
        EXPECT_EQ(WordAt(record.data(), 4), REG_BINARY);   // Type
        EXPECT_EQ(WordAt(record.data(), 8), 40u);          // DataOffset
        EXPECT_EQ(WordAt(record.data(), 12), 6u);          // DataLength
        EXPECT_EQ(WordAt(record.data(), 16), 20u);         // NameLength in bytes
    } else {
        EXPECT_EQ(record[0], kPoison);
    }
    if (c.DataWritten) {
        EXPECT_EQ(std::memcmp(record.data() + 20, u"WDM_Driver", 20), 0);
        EXPECT_THAT(std::vector<uint8_t>(record.begin() + 40, record.begin() + 46), ElementsAre(1, 2, 3, 4, 5, 6));
    } else {
        // At length 45 five of the six data bytes would fit, yet none may be written.
        EXPECT_EQ(record[40], kPoison);
    }
    // Nothing beyond the record or the caller's length is written.
    const size_t end = std::min<size_t>(c.DataWritten ? 46 : 40, c.Length);
    for (size_t i = end; i < record.size(); ++i) ASSERT_EQ(record[i], kPoison) << "byte " << i;
    ZwClose(key);
}

// 19 and 20 lie on either side of the fixed part's end, 45 and 46 on either side of the record's.
INSTANTIATE_TEST_SUITE_P(Lengths, QueryValueLayout,
                         ::testing::Values(QueryCase{0, STATUS_BUFFER_TOO_SMALL, false, false},
                                           QueryCase{19, STATUS_BUFFER_TOO_SMALL, false, false},
                                           QueryCase{20, STATUS_BUFFER_OVERFLOW, true, false},
                                           QueryCase{45, STATUS_BUFFER_OVERFLOW, true, false},
                                           QueryCase{46, STATUS_SUCCESS, true, true},
                                           QueryCase{96, STATUS_SUCCESS, true, true}));

// Here the offset does need rounding: 20 + 6 = 26 goes up to 28, and 4 bytes of data end at 32,
// which is also the size needed.
TEST_F(KernelServicesTest, DataFollowsTheNameOnAFourByteBoundary) {
    kernel.SetDword(kServiceKeyPath, u"Odd", 9);  // 6 bytes of name end at 26
    const HANDLE key = OpenServiceKey();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Odd");
    std::array<uint8_t, 64> record{};
    ULONG needed = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, record.data(), record.size(), &needed),
              STATUS_SUCCESS);
    EXPECT_EQ(WordAt(record.data(), 8), 28u);
    EXPECT_EQ(WordAt(record.data(), 28), 9u);
    EXPECT_EQ(needed, 32u);
    ZwClose(key);
}

// The handle is used twice after its close: each use returns an error and records a fault, in call
// order. Taking the faults also lets TearDown pass.
TEST_F(KernelServicesTest, MisusedHandlesAreFaults) {
    kernel.CreateKey(kServiceKeyPath);
    const HANDLE key = OpenServiceKey();
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"DebugLevel");
    std::array<uint8_t, 64> record{};
    ULONG needed = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, record.data(), record.size(), &needed),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
    EXPECT_THAT(kernel.TakeErrors(), ElementsAre(HasSubstr("not an open key"), HasSubstr("not open")));
}

TEST_F(KernelServicesTest, ValuesLoadFromText) {
    // One text covers comments, blank lines, both line endings, loose spaces and mixed-case hex.
    // An empty optional means no error; a string would be the message.
    EXPECT_EQ(kernel.LoadValues(kServiceKeyPath,
                                "# settings\n"
                                "\n"
                                "DebugLevel = dword:0x1F\r\n"
                                "  WDM_Driver=sz:codec.sys\n"
                                "Blob = hex:01, 0a,FF\n"
                                "DebugLevel = dword:12\n"),
              std::nullopt);
    const auto level = kernel.Value(kServiceKeyPath, u"DebugLevel");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->Type, REG_DWORD);
    EXPECT_THAT(level->Data, ElementsAre(12, 0, 0, 0));  // the later line wins
    const auto driver = kernel.Value(kServiceKeyPath, u"WDM_Driver");
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->Type, REG_SZ);
    EXPECT_EQ(driver->Data.size(), 20u);  // nine characters and the terminator
    // Compares 20 bytes, (9 + 1) * 2, so the literal's own terminator is checked as well.
    EXPECT_EQ(std::memcmp(driver->Data.data(), u"codec.sys", 20), 0);
    const auto blob = kernel.Value(kServiceKeyPath, u"Blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->Type, REG_BINARY);
    EXPECT_THAT(blob->Data, ElementsAre(0x01, 0x0A, 0xFF));
}

TEST_F(KernelServicesTest, StringValuesAreReadAsUtf8) {
    EXPECT_EQ(kernel.LoadValues(kServiceKeyPath, "Name = sz:\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xBA\n"), std::nullopt);
    const auto value = kernel.Value(kServiceKeyPath, u"Name");
    ASSERT_TRUE(value);
    const std::u16string expected = u"\u00E9t\u00E9 \U0001F4FA";
    // The last character needs a surrogate pair, so expected has 6 units and the data (6 + 1) * 2
    // = 14 bytes.
    ASSERT_EQ(value->Data.size(), (expected.size() + 1) * 2);
    EXPECT_EQ(std::memcmp(value->Data.data(), expected.c_str(), value->Data.size()), 0);
}

struct BadText {
    const char* Text;
    // Includes the line number, which is 2 because a good line is put in front.
    const char* Error;
};

class RegistryTextErrors : public KernelServicesTest, public ::testing::WithParamInterface<BadText> {};

TEST_P(RegistryTextErrors, NameTheLineAndLoadNothing) {
    const auto error = kernel.LoadValues(kServiceKeyPath, std::string("Good = dword:1\n") + GetParam().Text);
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr(GetParam().Error));
    // Nothing is stored unless the whole text parses: the good line before the faulty one must not
    // take effect either.
    EXPECT_FALSE(kernel.Value(kServiceKeyPath, u"Good"));
}

// 4294967296 is 2^32, one more than a DWORD holds. '12ab' and '2zz' begin with valid digits, so a
// parser that stops at the first bad character would take them.
INSTANTIATE_TEST_SUITE_P(Lines, RegistryTextErrors,
                         ::testing::Values(BadText{"no equals sign\n", "line 2: expected"},
                                           BadText{"Name = 12\n", "line 2: expected"},
                                           BadText{" = dword:1\n", "line 2: expected"},
                                           BadText{"Name = dword:4294967296\n", "line 2: '4294967296' is not"},
                                           BadText{"Name = dword:12ab\n", "line 2: '12ab' is not"},
                                           BadText{"Name = hex:1,2zz\n", "line 2: expected bytes"},
                                           BadText{"Name = qword:1\n", "line 2: unknown type 'qword'"}));

TEST_F(KernelServicesTest, ValuesLoadFromAFile) {
    const auto file = std::filesystem::path(::testing::TempDir()) / "kernel_services_test_values.txt";
    std::ofstream(file) << "WDM_Driver = sz:tele.sys\n";
    EXPECT_EQ(kernel.LoadValuesFromFile(kServiceKeyPath, file), std::nullopt);
    EXPECT_TRUE(kernel.Value(kServiceKeyPath, u"WDM_Driver"));
    std::filesystem::remove(file);
    const auto error = kernel.LoadValuesFromFile(kServiceKeyPath, file);
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr("cannot read"));
}

TEST_F(KernelServicesTest, PoolAccountsEveryBlockByTag) {
    void* a = ExAllocatePoolWithTag(PagedPool, 86, kTag);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 10, kTag);
    void* other = ExAllocatePoolWithTag(PagedPool, 5, MakePoolTag('O', 't', 'h', 'r'));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    // Every byte of a new block carries a fill value, so code that counts on zeroed memory shows
    // up.
    EXPECT_THAT(std::vector<uint8_t>(static_cast<uint8_t*>(a), static_cast<uint8_t*>(a) + 86), ::testing::Each(0xA5));

    host::TagUsage usage = kernel.UsageOf(kTag);
    EXPECT_EQ(usage.Allocations, 2u);
    EXPECT_EQ(usage.BlocksHeld, 2u);
    // 86 + 10: usage adds up over pool types, as one block is paged and the other not.
    EXPECT_EQ(usage.BytesHeld, 96u);
    ExFreePool(a);
    usage = kernel.UsageOf(kTag);
    EXPECT_EQ(usage.Frees, 1u);
    EXPECT_EQ(usage.BlocksHeld, 1u);
    EXPECT_EQ(usage.BytesHeld, 10u);
    ExFreePool(b);
    ExFreePool(other);
    EXPECT_EQ(kernel.UsageOf(kTag).BytesHeld, 0u);
    EXPECT_EQ(kernel.UsageOf(MakePoolTag('O', 't', 'h', 'r')).Frees, 1u);
}

TEST_F(KernelServicesTest, FailedAllocationFiresOnce) {
    kernel.FailNextCall(host::PlatformCall::ExAllocatePoolWithTag, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 16, kTag), nullptr);
    void* block = ExAllocatePoolWithTag(PagedPool, 16, kTag);
    EXPECT_NE(block, nullptr);
    ExFreePool(block);
    // The failed attempt is not counted as an allocation, but the call log keeps it with its
    // status.
    EXPECT_EQ(kernel.UsageOf(kTag).Allocations, 1u);
    EXPECT_EQ(kernel.Calls().front().Status, STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(KernelServicesTest, DoubleAndForeignFreesAreFaults) {
    void* block = ExAllocatePoolWithTag(PagedPool, 16, kTag);
    ExFreePool(block);
    // A block of the same size in between, which a reused address would
    // have let the second free take for its own (and leak unseen).
    void* next = ExAllocatePoolWithTag(PagedPool, 16, kTag);
    EXPECT_NE(next, block);
    ExFreePool(block);
    ExFreePool(next);
    int local = 0;
    // A stack address, which the pool cannot have handed out.
    ExFreePool(&local);
    EXPECT_THAT(kernel.TakeErrors(), ElementsAre(HasSubstr("double free"), HasSubstr("never handed out")));
    // Only the two rightful frees are counted; the faulty ones leave the figures alone.
    EXPECT_EQ(kernel.UsageOf(kTag).Frees, 2u);
    EXPECT_TRUE(kernel.ExpectNoBlocksHeld());
}

TEST_F(KernelServicesTest, BlocksStillHeldAreReportedAsLeaks) {
    void* block = ExAllocatePoolWithTag(PagedPool, 86, MakePoolTag('W', 'd', 'm', ' '));
    // Returns false and also records a fault for the block, which has to be taken before the test
    // ends.
    EXPECT_FALSE(kernel.ExpectNoBlocksHeld());
    EXPECT_THAT(kernel.TakeErrors(), ElementsAre("leak: 86 bytes of PagedPool tag 'Wdm ' still held"));
    ExFreePool(block);
    EXPECT_TRUE(kernel.ExpectNoBlocksHeld());
}

TEST_F(KernelServicesTest, InitialisedStringsCountBytesWithoutTheTerminator) {
    UNICODE_STRING wide;
    RtlInitUnicodeString(&wide, u"\\DosDevices\\CODEC");
    // 17 characters of 2 bytes make 34, and the terminator adds 2 to the maximum only.
    EXPECT_EQ(wide.Length, 34u);
    EXPECT_EQ(wide.MaximumLength, 36u);
    RtlInitUnicodeString(&wide, nullptr);
    EXPECT_EQ(wide.Length, 0u);
    EXPECT_EQ(wide.MaximumLength, 0u);
    EXPECT_EQ(wide.Buffer, nullptr);
    ANSI_STRING narrow;
    RtlInitAnsiString(&narrow, "codec");
    EXPECT_EQ(narrow.Length, 5u);
    EXPECT_EQ(narrow.MaximumLength, 6u);
}

struct ConversionCase {
    std::u16string Source;
    // Counts the terminator, so 13 leaves room for 12 characters.
    USHORT MaximumLength;
    NTSTATUS Status;
    // Holds the text up to the terminator, which is present even when the source was cut.
    std::string Result;
};

class AnsiConversion : public KernelServicesTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(AnsiConversion, CutsToTheBufferAndTerminates) {
    const ConversionCase& c = GetParam();
    std::u16string text = c.Source;
    UNICODE_STRING source = {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
    // Larger than any MaximumLength used, so that a write past it hits a '#' and is noticed.
    std::array<CHAR, 24> buffer;
    buffer.fill('#');
    ANSI_STRING destination = {0, c.MaximumLength, buffer.data()};
    // FALSE makes the service write to the caller's buffer instead of allocating one.
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&destination, &source, FALSE), c.Status);
    EXPECT_EQ(std::string(buffer.data()), c.Result);
    EXPECT_EQ(destination.Length, c.Result.size());
    for (size_t i = c.Result.size() + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
}

// 12 characters just fit in 13 bytes and 13 do not, which cuts the last one. In the final case
// U+00E9 becomes the single byte E9, and U+20AC, having no counterpart, becomes '?' without an
// error.
INSTANTIATE_TEST_SUITE_P(
    Sources, AnsiConversion,
    ::testing::Values(ConversionCase{u"codec.sys", 13, STATUS_SUCCESS, "codec.sys"},
                      ConversionCase{u"abcdefghijkl", 13, STATUS_SUCCESS, "abcdefghijkl"},
                      ConversionCase{u"abcdefghijklm", 13, STATUS_BUFFER_OVERFLOW, "abcdefghijkl"},
                      ConversionCase{u"a long driver name", 13, STATUS_BUFFER_OVERFLOW, "a long drive"},
                      ConversionCase{u"", 13, STATUS_SUCCESS, ""},
                      ConversionCase{u"caf\u00E9\u20AC", 13, STATUS_SUCCESS, "caf\xE9?"}));

TEST_F(KernelServicesTest, SymbolicLinksAreRecordedAndCollide) {
    UNICODE_STRING name;
    UNICODE_STRING target;
    RtlInitUnicodeString(&name, u"\\DosDevices\\CODEC");
    RtlInitUnicodeString(&target, u"\\\\.\\CODEC");
    EXPECT_EQ(IoCreateSymbolicLink(&name, &target), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&name, &target), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(kernel.SymbolicLinks().size(), 1u);
    EXPECT_EQ(kernel.SymbolicLinks().begin()->first, u"\\DosDevices\\CODEC");
    EXPECT_EQ(kernel.SymbolicLinks().begin()->second, u"\\\\.\\CODEC");
}

TEST_F(KernelServicesTest, FailedSymbolicLinkFiresOnce) {
    UNICODE_STRING name;
    UNICODE_STRING target;
    RtlInitUnicodeString(&name, u"\\DosDevices\\CODEC");
    RtlInitUnicodeString(&target, u"\\\\.\\CODEC");
    kernel.FailNextCall(host::PlatformCall::IoCreateSymbolicLink, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(IoCreateSymbolicLink(&name, &target), STATUS_INSUFFICIENT_RESOURCES);
    // The injected failure must act like a real one and leave no link behind, so the retry below
    // does not collide.
    EXPECT_THAT(kernel.SymbolicLinks(), IsEmpty());
    EXPECT_EQ(IoCreateSymbolicLink(&name, &target), STATUS_SUCCESS);
    EXPECT_EQ(kernel.SymbolicLinks().size(), 1u);
}

TEST_F(KernelServicesTest, RecordsEveryCallInOrder) {
    kernel.SetDword(kServiceKeyPath, u"DebugLevel", 1);
    const HANDLE key = OpenServiceKey();
    void* block = ExAllocatePoolWithTag(PagedPool, 64, MakePoolTag('W', 'd', 'm', ' '));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"DebugLevel");
    ULONG needed = 0;
    ZwQueryValueKey(key, &name, KeyValueFullInformation, block, 64, &needed);
    ExFreePool(block);
    ZwClose(key);

    // OpenServiceKey accounts for the first two calls. Setup through the kernel object, such as
    // SetDword, is not a kernel call and does not appear.
    EXPECT_THAT(kernel.CallNames(), ElementsAre("RtlInitUnicodeString", "ZwOpenKey", "ExAllocatePoolWithTag",
                                                "RtlInitUnicodeString", "ZwQueryValueKey", "ExFreePool", "ZwClose"));
    // 0x20019 is KEY_READ and 0x40 is OBJ_CASE_INSENSITIVE, as OpenServiceKey passes them.
    EXPECT_EQ(kernel.Calls()[1].Argument,
              "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\teleslice access=0x20019 attributes=0x40");
    EXPECT_EQ(kernel.Calls()[2].Argument, "PagedPool 64 bytes tag 'Wdm '");
    EXPECT_EQ(kernel.Calls()[4].Argument, "DebugLevel length=64");
}

// The lifetime tests use no fixture, because its member would already be a live instance and they
// need to watch one being created and destroyed.
TEST(KernelServicesLifetime, CurrentInstanceIsTheLiveOwner) {
    EXPECT_EQ(KernelServices::Current(), nullptr);
    {
        KernelServices kernel;
        EXPECT_EQ(KernelServices::Current(), &kernel);
    }
    EXPECT_EQ(KernelServices::Current(), nullptr);
}

TEST(KernelServicesLifetime, LeftoversGoToTheSinkAtTheEnd) {
    // Declared outside the inner scope, as the sink writes to it while the instance is being
    // destroyed.
    std::vector<std::string> faults;
    {
        KernelServices kernel;
        kernel.SetErrorSink([&](const std::string& message) { faults.push_back(message); });
        kernel.CreateKey(kServiceKeyPath);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, kServiceKeyPath.data());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE key = nullptr;
        ZwOpenKey(&key, KEY_READ, &attributes);
        ExAllocatePoolWithTag(PagedPool, 8, kTag);
        int local = 0;
        ExFreePool(&local);
    }
    EXPECT_THAT(faults, ElementsAre(HasSubstr("never handed out"), HasSubstr("leak: 8 bytes"),
                                    "key \\Registry\\Machine\\System\\CurrentControlSet\\Services\\teleslice "
                                    "still open at the end"));
}

TEST(KernelServicesLifetime, TakenFaultsAreNotReportedAgain) {
    std::vector<std::string> faults;
    {
        KernelServices kernel;
        kernel.SetErrorSink([&](const std::string& message) { faults.push_back(message); });
        int local = 0;
        ExFreePool(&local);
        // Taking the faults empties the list, so the destructor finds nothing to pass on.
        EXPECT_EQ(kernel.TakeErrors().size(), 1u);
    }
    EXPECT_THAT(faults, IsEmpty());
}

// The statement runs in a child process, whose end and error output are checked. The instance's
// own address serves as the foreign pointer, and the abort comes when the destructor finds the
// fault with no sink to take it.
TEST(KernelServicesLifetime, UntakenFaultsWithoutASinkAbort) {
    EXPECT_DEATH(
        {
            KernelServices kernel;
            ExFreePool(&kernel);
        },
        "never handed out");
}

}  // namespace
