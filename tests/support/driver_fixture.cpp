/*
 * Takes a test from loading the driver to running streams. The constructor installs the error
 * sink, loads the driver and initialises the device; the stream helpers then intersect formats,
 * open both streams and set them running, in that order. TearDown closes the sequence in reverse.
 */
#include "tests/support/driver_fixture.h"

#include "adapter/descriptors.h"
#include "tests/support/driver_under_test.h"

#include <gmock/gmock.h>

using host::BytesOf;

bool RegisterDriver(host::StreamClassHost& host) { return LoadTestDriver(host); }

DriverTest::DriverTest() {
    host.SetErrorSink([](const std::string& message) { ADD_FAILURE() << "stream class stand-in: " << message; });
    // A refused load has already been reported as a test failure, so the device is simply left
    // uninitialised.
    if (RegisterDriver(host)) {
        EXPECT_EQ(host.InitializeDevice().Status(), STATUS_SUCCESS);
    }
}

void DriverTest::TearDown() {
    // Finish has to run while the driver is still loaded, before its release.
    EXPECT_THAT(host.Finish(), ::testing::IsEmpty());
    ReleaseTestDriver();
}

DeviceExtension& DriverTest::Device() { return *static_cast<DeviceExtension*>(host.DeviceExtensionMemory()); }

StreamExtension& DriverTest::Stream(ULONG stream) {
    return *static_cast<StreamExtension*>(host.StreamExtensionMemory(stream));
}

std::vector<uint8_t> DriverTest::InputFormat() { return host.IntersectFormat(kInputStream, BytesOf(VbiRangeA)); }

std::vector<uint8_t> DriverTest::OutputFormat() {
    return host.IntersectFormat(kOutputStream, BytesOf(TeletextRange));
}

void DriverTest::OpenBothStreams() {
    EXPECT_EQ(host.OpenStream(kInputStream, InputFormat()).Status(), STATUS_SUCCESS);
    EXPECT_EQ(host.OpenStream(kOutputStream, OutputFormat()).Status(), STATUS_SUCCESS);
}

void DriverTest::RunBothStreams() {
    EXPECT_EQ(host.SetState(kInputStream, KSSTATE_RUN).Status(), STATUS_SUCCESS);
    EXPECT_EQ(host.SetState(kOutputStream, KSSTATE_RUN).Status(), STATUS_SUCCESS);
}
