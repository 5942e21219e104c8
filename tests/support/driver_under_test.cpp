/*
 * Loads the driver for a test, either the linked one or an image named by an environment variable,
 * and gives access to its static objects. A single load exists at a time, held with its kernel
 * services from LoadTestDriver until ReleaseTestDriver. The accessors at the end pick the image's
 * copy of an object while an image is current, and the linked object otherwise.
 */
#include "tests/support/driver_under_test.h"

#include "adapter/driver_settings.h"
#include "host/kernel_services.h"
#include "host/stream_class_host.h"
#include "image_runner/driver_image.h"
#include "loader/driver_loader.h"
#include "slicer/line_slicer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// What a load keeps until its release. The kernel services go last: the
// image's mapping holds nothing of theirs, their destructor checks what the
// driver left behind.
struct TestDriver {
    // Declared first and so destroyed last, after the driver that uses it.
    host::KernelServices kernel;
    loader::LoadedDriver driver{TestDriverImage()};
};

std::unique_ptr<TestDriver>& Loaded() {
    static std::unique_ptr<TestDriver> loaded;
    return loaded;
}

// The image's copy of a static object; a test failure when it has none.
template <typename T>
T* InImage(image_runner::DriverImage& image, const char* symbol, size_t count) {
    void* address = image.Symbol(symbol, sizeof(T) * count);
    if (address == nullptr) ADD_FAILURE() << "the driver image has no symbol " << symbol;
    return static_cast<T*>(address);
}

}  // namespace

std::optional<std::filesystem::path> TestDriverImage() {
    const char* path = std::getenv("TELESLICE_DRIVER_IMAGE");
    // A variable set to nothing counts as unset and selects the linked driver.
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::filesystem::path(path);
}

bool LoadTestDriver(host::StreamClassHost& streamClass) {
    // Ends a load left over from an earlier test, so two never overlap.
    ReleaseTestDriver();
    Loaded() = std::make_unique<TestDriver>();
    host::KernelServices& kernel = Loaded()->kernel;
    kernel.SetErrorSink([](const std::string& fault) { ADD_FAILURE() << "kernel services stand-in: " << fault; });
    // The service key has to exist before Load runs the driver's entry.
    kernel.CreateKey(host::kServiceKeyPath);
    std::string problem;
    const NTSTATUS status = Loaded()->driver.Load(&problem);
    if (!problem.empty()) {
        ADD_FAILURE() << problem;
        return false;
    }
    EXPECT_EQ(status, STATUS_SUCCESS);
    // Success alone is not enough: the entry must also have registered with the stream class.
    return status == STATUS_SUCCESS && streamClass.Registered();
}

void ReleaseTestDriver() {
    // Makes a second release, or one without a load, harmless.
    if (Loaded() == nullptr) return;
    // Faults gathered so far are reported before the unload; the reset comes last because it
    // destroys the services.
    for (const std::string& fault : Loaded()->kernel.TakeErrors()) ADD_FAILURE() << "kernel services stand-in: " << fault;
    Loaded()->driver.Unload();
    Loaded().reset();
}

std::span<LONG> DriverLineSchedule() {
    if (image_runner::DriverImage* image = image_runner::DriverImage::Current())
        return {InImage<LONG>(*image, "_LineSchedule", kLineScheduleLines), kLineScheduleLines};
    return LineSchedule;
}

std::span<LONG> DriverDifferenceBuffer() {
    if (image_runner::DriverImage* image = image_runner::DriverImage::Current())
        return {InImage<LONG>(*image, "_DifferenceBuffer", kDifferenceBufferEntries), kDifferenceBufferEntries};
    return DifferenceBuffer;
}

ULONG& DriverDebugLevel() {
    if (image_runner::DriverImage* image = image_runner::DriverImage::Current()) return *InImage<ULONG>(*image, "_DebugLevelSetting", 1);
    return DebugLevelSetting;
}

std::span<CHAR> DriverTracePrefix() {
    if (image_runner::DriverImage* image = image_runner::DriverImage::Current())
        return {InImage<CHAR>(*image, "_TracePrefix", kTracePrefixSize), kTracePrefixSize};
    return TracePrefix;
}
