// Driver entry: what DriverEntry registers and creates, and how a failure
// of either leaves the load going on.
#include "adapter/driver_entry.h"

#include "adapter/adapter_requests.h"
#include "streams/data_path.h"
#include "tests/adapter/driver_entry_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace driver_entry_fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(DriverEntryTest, NullArgumentsSucceedAndDoNothing) {
    const PUNICODE_STRING paths[] = {nullptr, &registryPath, nullptr};
    const PDRIVER_OBJECT objects[] = {nullptr, nullptr, DriverObject()};
    // The three rounds pass both null, then only the driver object null, then only the path null.
    // Nothing is reset between them, so a side effect of one round would also fail the next.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DriverEntry(objects[i], paths[i]), STATUS_SUCCESS);
        EXPECT_THAT(kernel.Calls(), IsEmpty());
        EXPECT_FALSE(streamClass.Registered());
        EXPECT_EQ(DebugLevelSetting, kLevelPoison);
        EXPECT_EQ(Prefix(), kDefaultPrefix);
    }
}

TEST_F(DriverEntryTest, RegistersTheAdapterAndLinksTheDevice) {
    // The key exists but holds no values, so this test runs with a key that opens and settings
    // that are absent.
    kernel.CreateKey(kServiceKeyPath);
    EXPECT_EQ(DriverEntry(DriverObject(), &registryPath), STATUS_SUCCESS);

    ASSERT_TRUE(streamClass.Registered());
    EXPECT_EQ(streamClass.RegisteredDriverObject(), DriverObject());
    // Compares pointers, not text: the registration must receive the caller's own string and not a
    // copy of it.
    EXPECT_EQ(streamClass.RegisteredRegistryPath(), &registryPath);
    const HW_INITIALIZATION_DATA& data = streamClass.InitializationData();
    EXPECT_EQ(data.HwInitializationDataSize, sizeof(HW_INITIALIZATION_DATA));
    EXPECT_EQ(data.HwInterrupt, nullptr);
    EXPECT_EQ(data.HwReceivePacket, &HwReceivePacket);
    EXPECT_EQ(data.HwCancelPacket, &HwCancelPacket);
    EXPECT_EQ(data.HwRequestTimeoutHandler, &HwRequestTimeoutHandler);
    // The extension sizes are written as numbers rather than with sizeof, so a change to what is
    // registered fails here instead of passing unnoticed.
    EXPECT_EQ(data.DeviceExtensionSize, 1320u);
    EXPECT_EQ(data.PerRequestExtensionSize, 0u);
    EXPECT_EQ(data.PerStreamExtensionSize, 1472u);
    EXPECT_EQ(data.FilterInstanceExtensionSize, 0u);
    EXPECT_EQ(data.BusMasterDMA, FALSE);
    EXPECT_EQ(data.Dma24BitAddresses, FALSE);
    EXPECT_EQ(data.BufferAlignment, 3u);
    EXPECT_EQ(data.TurnOffSynchronization, FALSE);
    EXPECT_EQ(data.DmaBufferSize, 0u);
    EXPECT_EQ(data.NumNameExtensions, 0u);
    EXPECT_EQ(data.NameExtensionArray, nullptr);

    EXPECT_THAT(kernel.SymbolicLinks(), ElementsAre(std::pair<const std::u16string, std::u16string>(
                                            u"\\DosDevices\\CODEC", u"\\\\.\\CODEC")));
}

TEST_F(DriverEntryTest, FailedRegistrationIsReturnedAndTheLinkStillMade) {
    // The registration status becomes the result of DriverEntry, but it does not cut the work
    // short: the link is still created afterwards.
    streamClass.FailNextCall(host::PlatformCall::StreamClassRegisterAdapter, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(DriverEntry(DriverObject(), &registryPath), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(streamClass.Registered());
    EXPECT_EQ(kernel.SymbolicLinks().count(u"\\DosDevices\\CODEC"), 1u);
}

TEST_F(DriverEntryTest, FailedLinkIsIgnored) {
    // The opposite of a failed registration: the status of the link call is dropped, so a name
    // that already exists does not stop the load.
    kernel.FailNextCall(host::PlatformCall::IoCreateSymbolicLink, STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(DriverEntry(DriverObject(), &registryPath), STATUS_SUCCESS);
    EXPECT_TRUE(streamClass.Registered());
    EXPECT_THAT(kernel.SymbolicLinks(), IsEmpty());
}

}  // namespace
