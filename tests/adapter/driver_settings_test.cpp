// The settings: what DriverEntry reads, how each setting turns into the
// debug level and the trace prefix, and how every failure leaves the
// defaults and lets the load go on; ReadRegistryValue on its own.
#include "adapter/driver_settings.h"

#include "host/kernel_services.h"
#include "tests/adapter/driver_entry_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace driver_entry_fixture;
using host::RegistryValue;
using ::testing::Each;
using ::testing::ElementsAre;

TEST_F(DriverEntryTest, ReadsBothSettingsThroughOnePoolBlockEach) {
    kernel.SetDword(kServiceKeyPath, u"DebugLevel", 3);
    kernel.SetString(kServiceKeyPath, u"WDM_Driver", u"codec.sys");
    ASSERT_EQ(DriverEntry(DriverObject(), &registryPath), STATUS_SUCCESS);

    std::vector<std::string> calls;
    for (const host::KernelCall& call : kernel.Calls()) {
        if (call.Service.rfind("RtlInit", 0) != 0) calls.push_back(call.Service + " " + call.Argument);
    }
    EXPECT_THAT(calls,
                ElementsAre("ZwOpenKey \\Registry\\Machine\\System\\CurrentControlSet\\Services\\teleslice "
                            "access=0x20019 attributes=0x40",
                            // (10 characters + terminator) × 2 + 4 + 24
                            "ExAllocatePoolWithTag PagedPool 50 bytes tag 'Wdm '",
                            "ZwQueryValueKey DebugLevel length=50", "ExFreePool 50 bytes tag 'Wdm '",
                            // (10 characters + terminator) × 2 + 40 + 24
                            "ExAllocatePoolWithTag PagedPool 86 bytes tag 'Wdm '",
                            "ZwQueryValueKey WDM_Driver length=86", "ExFreePool 86 bytes tag 'Wdm '",
                            "RtlUnicodeStringToAnsiString codec.sys",
                            "ZwClose \\Registry\\Machine\\System\\CurrentControlSet\\Services\\teleslice",
                            "IoCreateSymbolicLink \\DosDevices\\CODEC -> \\\\.\\CODEC"));
    EXPECT_EQ(kernel.UsageOf(kPoolTagWdm).Allocations, 2u);
    EXPECT_EQ(DebugLevelSetting, 3u);
    EXPECT_EQ(Prefix(), "codec: ");
}

TEST_F(DriverEntryTest, AbsentKeyLeavesTheDefaultsAndStillLoads) {
    EXPECT_EQ(DriverEntry(DriverObject(), &registryPath), STATUS_SUCCESS);
    EXPECT_EQ(DebugLevelSetting, 0u);
    EXPECT_EQ(Prefix(), kDefaultPrefix);
    EXPECT_THAT(kernel.CallNames(),
                ElementsAre("ZwOpenKey", "RtlInitUnicodeString", "RtlInitUnicodeString", "IoCreateSymbolicLink"));
    EXPECT_TRUE(streamClass.Registered());
}

TEST_F(DriverEntryTest, FailedAllocationSkipsOnlyThatSetting) {
    kernel.SetDword(kServiceKeyPath, u"DebugLevel", 3);
    kernel.SetString(kServiceKeyPath, u"WDM_Driver", u"codec.sys");
    kernel.FailNextCall(host::PlatformCall::ExAllocatePoolWithTag, STATUS_INSUFFICIENT_RESOURCES);  // the DebugLevel read's block
    EXPECT_EQ(DriverEntry(DriverObject(), &registryPath), STATUS_SUCCESS);
    EXPECT_EQ(DebugLevelSetting, 0u);
    EXPECT_EQ(Prefix(), "codec: ");
    EXPECT_TRUE(streamClass.Registered());
}

// One setting as the registry holds it, and what the driver makes of it.
struct SettingsCase {
    const char* Name;
    std::optional<RegistryValue> DebugLevel;
    std::optional<RegistryValue> DriverName;
    ULONG Level;
    const char* Prefix;
};

RegistryValue Dword(ULONG value) {
    std::vector<uint8_t> data(4);
    std::memcpy(data.data(), &value, 4);
    return {REG_DWORD, data};
}
RegistryValue Text(std::u16string_view text) { return {REG_SZ, Utf16Bytes(text, true)}; }
RegistryValue Unterminated(std::u16string_view text) { return {REG_BINARY, Utf16Bytes(text, false)}; }

const SettingsCase kSettingsCases[] = {
    {"NeitherPresent", std::nullopt, std::nullopt, 0, "WDM_Driver: "},
    {"LevelOnly", Dword(7), std::nullopt, 7, "WDM_Driver: "},
    {"LevelOfTwoBytesFillsTheLowHalf", RegistryValue{REG_BINARY, {0x34, 0x12}}, std::nullopt, 0x1234, "WDM_Driver: "},
    {"LevelOfEightBytesIsTooLong", RegistryValue{REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}}, std::nullopt, 0,
     "WDM_Driver: "},
    {"NameWithDot", std::nullopt, Text(u"codec.sys"), 0, "codec: "},
    {"NameWithoutDotIsUsedAsConverted", std::nullopt, Text(u"teleslice"), 0, "teleslice"},
    {"NineteenCharactersAreCutToTwelve", std::nullopt, Text(u"abcdefghijklmnopqrs"), 0, "abcdefghijkl"},
    {"DotAsEleventhCharacterFillsTheBuffer", std::nullopt, Text(u"abcdefghij.sys"), 0, "abcdefghij: "},
    {"DotAsTwelfthCharacterKeepsOnlyTheColon", std::nullopt, Text(u"abcdefghijk.sys"), 0, "abcdefghijk:"},
    {"DotFirst", std::nullopt, Text(u".sys"), 0, ": "},
    {"OnlyTheFirstDotCounts", std::nullopt, Text(u"a.b.c"), 0, "a: "},
    {"TwentyCharactersAreTooLong", std::nullopt, Text(u"abcdefghijklmnopqrst"), 0, "WDM_Driver: "},
    {"TwentyThreeCharactersAreTooLong", std::nullopt, Text(u"abcdefghijklmnopqrstuvw"), 0, "WDM_Driver: "},
    {"UnterminatedEndsAtTheBytesRead", std::nullopt, Unterminated(u"ab.c"), 0, "ab: "},
    {"UnterminatedFortyBytes", std::nullopt, Unterminated(u"abcdefghijklmnopqrst"), 0, "abcdefghijkl"},
    {"OddByteCountDropsTheHalfCharacter", std::nullopt, RegistryValue{REG_BINARY, {'a', 0, 'b', 0, 'c'}}, 0, "ab"},
    {"FirstTerminatorEndsTheName", std::nullopt, RegistryValue{REG_SZ, Utf16Bytes(std::u16string(u"ab\0cd.e", 7), true)},
     0, "ab"},
    {"EmptyName", std::nullopt, Text(u""), 0, ""},
    {"EmptyData", std::nullopt, RegistryValue{REG_SZ, {}}, 0, ""},
    {"Both", Dword(0xFFFFFFFF), Text(u"tele.sys"), 0xFFFFFFFF, "tele: "},
};

class DriverSettings : public DriverEntryTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(DriverSettings, BecomeTheLevelAndPrefix) {
    const SettingsCase& c = GetParam();
    kernel.CreateKey(kServiceKeyPath);
    if (c.DebugLevel) kernel.SetValue(kServiceKeyPath, u"DebugLevel", c.DebugLevel->Type, c.DebugLevel->Data);
    if (c.DriverName) kernel.SetValue(kServiceKeyPath, u"WDM_Driver", c.DriverName->Type, c.DriverName->Data);
    EXPECT_EQ(DriverEntry(DriverObject(), &registryPath), STATUS_SUCCESS);
    EXPECT_EQ(DebugLevelSetting, c.Level);
    EXPECT_EQ(Prefix(), c.Prefix);
    EXPECT_EQ(TracePrefix[kTracePrefixSize - 1], '\0');
    EXPECT_TRUE(streamClass.Registered());
}

INSTANTIATE_TEST_SUITE_P(Values, DriverSettings, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.Name; });

TEST_F(DriverEntryTest, EachLoadStartsTheLevelAtZero) {
    kernel.SetDword(kServiceKeyPath, u"DebugLevel", 9);
    ReadDriverSettings(&registryPath);
    EXPECT_EQ(DebugLevelSetting, 9u);
    kernel.DeleteValue(kServiceKeyPath, u"DebugLevel");
    ReadDriverSettings(&registryPath);
    EXPECT_EQ(DebugLevelSetting, 0u);
}

// ReadRegistryValue on its own, against an open service key.
class ReadRegistryValueTest : public DriverEntryTest {
protected:
    void SetUp() override {
        kernel.CreateKey(kServiceKeyPath);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &registryPath, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
        buffer.fill(0xEE);
    }
    void TearDown() override {
        ZwClose(key);
        DriverEntryTest::TearDown();
    }

    HANDLE key = nullptr;
    std::array<uint8_t, 40> buffer;
    ULONG dataLength = kLevelPoison;
};

TEST_F(ReadRegistryValueTest, CopiesTheDataAndLeavesTheRestOfTheBuffer) {
    kernel.SetValue(kServiceKeyPath, u"WDM_Driver", REG_BINARY, {1, 2, 3});
    EXPECT_EQ(ReadRegistryValue(key, u"WDM_Driver", buffer.data(), 40, &dataLength), STATUS_SUCCESS);
    EXPECT_EQ(dataLength, 3u);
    EXPECT_THAT(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3), ElementsAre(1, 2, 3));
    EXPECT_THAT(std::vector<uint8_t>(buffer.begin() + 3, buffer.end()), Each(0xEE));
}

TEST_F(ReadRegistryValueTest, DataLongerThanTheBufferIsTooSmall) {
    // 41 to 46 bytes come back whole from the query and are refused here.
    for (size_t size : {41u, 46u}) {
        kernel.SetValue(kServiceKeyPath, u"WDM_Driver", REG_BINARY, std::vector<uint8_t>(size, 7));
        EXPECT_EQ(ReadRegistryValue(key, u"WDM_Driver", buffer.data(), 40, &dataLength), STATUS_BUFFER_TOO_SMALL)
            << size;
    }
    // Beyond that the query itself cannot return the value, and says so.
    kernel.SetValue(kServiceKeyPath, u"WDM_Driver", REG_BINARY, std::vector<uint8_t>(47, 7));
    EXPECT_EQ(ReadRegistryValue(key, u"WDM_Driver", buffer.data(), 40, &dataLength), STATUS_BUFFER_OVERFLOW);
    EXPECT_THAT(buffer, Each(0xEE));
    EXPECT_EQ(dataLength, kLevelPoison);
}

TEST_F(ReadRegistryValueTest, AbsentValueReturnsTheQueryStatus) {
    EXPECT_EQ(ReadRegistryValue(key, u"DebugLevel", buffer.data(), 4, &dataLength), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_THAT(buffer, Each(0xEE));
    EXPECT_EQ(kernel.UsageOf(kPoolTagWdm).Frees, 1u);
}

// The kernel's usual answer to an exhausted pool; the buffer is not touched.
TEST_F(ReadRegistryValueTest, FailedAllocationIsInsufficientResources) {
    kernel.SetDword(kServiceKeyPath, u"DebugLevel", 3);
    kernel.FailNextCall(host::PlatformCall::ExAllocatePoolWithTag, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ReadRegistryValue(key, u"DebugLevel", buffer.data(), 4, &dataLength), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_THAT(buffer, Each(0xEE));
    EXPECT_EQ(dataLength, kLevelPoison);
    EXPECT_EQ(kernel.UsageOf(kPoolTagWdm).Allocations, 0u);
    // The knob fired once; the next read works.
    EXPECT_EQ(ReadRegistryValue(key, u"DebugLevel", buffer.data(), 4, &dataLength), STATUS_SUCCESS);
    EXPECT_EQ(dataLength, 4u);
}

}  // namespace
