// A stand-in with the driver under test loaded through the loader (its
// DriverEntry registers the adapter) and its device initialised, for tests
// that drive the streams end to end.
#pragma once

#include "host/stream_class_host.h"
#include "streams/device_extension.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Loads the driver under test (tests/support/driver_under_test.h: the
// linked driver or an image), whose DriverEntry registers it with host;
// false (with a test failure) if refused. ReleaseTestDriver undoes it.
bool RegisterDriver(host::StreamClassHost& host);

class DriverTest : public ::testing::Test {
public:
    DriverTest();
    // Every request completed exactly once, and no protocol error.
    void TearDown() override;

    DeviceExtension& Device();
    StreamExtension& Stream(ULONG stream);  // of the open stream

    // The formats a client gets by intersecting range A (stream 0) and the
    // teletext range (stream 1).
    std::vector<uint8_t> InputFormat();
    std::vector<uint8_t> OutputFormat();
    // Opens both streams with those formats; then moves both to run.
    void OpenBothStreams();
    void RunBothStreams();

    host::StreamClassHost host;
};
