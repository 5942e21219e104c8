// The fixture of DriverEntry and the settings' tests: the stand-in's kernel
// services and stream class driver, a driver object and the service key's
// path, and the settings poisoned before each test.
#pragma once

#include "adapter/driver_entry.h"
#include "adapter/driver_settings.h"
#include "host/kernel_services.h"
#include "host/stream_class_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace driver_entry_fixture {

using host::kServiceKeyPath;

constexpr ULONG kPoolTagWdm = 0x206D6457;  // "Wdm "
constexpr ULONG kLevelPoison = 0x5A5A5A5A;
constexpr char kDefaultPrefix[] = "WDM_Driver: ";

inline std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminated) {
    std::vector<uint8_t> bytes((text.size() + (terminated ? 1 : 0)) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

class DriverEntryTest : public ::testing::Test {
protected:
    DriverEntryTest() {
        RtlInitUnicodeString(&registryPath, kServiceKeyPath.data());
        kernel.ClearCalls();
        DebugLevelSetting = kLevelPoison;
        std::memcpy(TracePrefix, kDefaultPrefix, sizeof(kDefaultPrefix));
    }
    ~DriverEntryTest() override { std::memcpy(TracePrefix, kDefaultPrefix, sizeof(kDefaultPrefix)); }
    void TearDown() override {
        EXPECT_THAT(kernel.TakeErrors(), ::testing::IsEmpty());
        EXPECT_THAT(kernel.BlocksHeld(), ::testing::IsEmpty());
        EXPECT_EQ(kernel.OpenKeyCount(), 0u);
        EXPECT_THAT(streamClass.TakeErrors(), ::testing::IsEmpty());
    }

    PDRIVER_OBJECT DriverObject() { return reinterpret_cast<PDRIVER_OBJECT>(driverObjectStorage.data()); }
    std::string Prefix() const { return std::string(TracePrefix, strnlen(TracePrefix, kTracePrefixSize)); }

    host::KernelServices kernel;
    host::StreamClassHost streamClass;
    alignas(8) std::array<uint8_t, 64> driverObjectStorage{};
    UNICODE_STRING registryPath{};
};

}  // namespace driver_entry_fixture
