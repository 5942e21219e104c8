// The driver the tests drive: the one linked into the test program, or the
// kernel image named by the environment variable TELESLICE_DRIVER_IMAGE
// (set by the image run of the 32-bit build). Tests that go through
// DriverEntry and the registered callbacks run against either; what they
// look at of the driver's static data they reach through these functions,
// which give the loaded image's own copy while an image is loaded.
#pragma once

#include "platform/nt_base.h"

#include <filesystem>
#include <optional>
#include <span>

namespace host {
class StreamClassHost;
}

// The image file to drive, or nothing for the linked driver.
std::optional<std::filesystem::path> TestDriverImage();

// Loads the driver under test through the loader (loader::LoadedDriver),
// with a kernel services stand-in of its own (an empty service key): its
// DriverEntry registers it with streamClass. False when it cannot be loaded
// or registers nothing (a test failure is recorded).
bool LoadTestDriver(host::StreamClassHost& streamClass);
// Unloads it and drops its kernel services, recording as test failures what
// they found wrong; done by the fixtures at the end.
void ReleaseTestDriver();

// The driver's static data, as a fresh load has it until the driver writes.
std::span<LONG> DriverLineSchedule();
std::span<LONG> DriverDifferenceBuffer();
ULONG& DriverDebugLevel();
std::span<CHAR> DriverTracePrefix();  // kTracePrefixSize bytes
