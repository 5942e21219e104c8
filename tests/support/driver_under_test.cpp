#include "tests/support/driver_under_test.h"

#include "adapter/driver_settings.h"
#include "host/image_driver.h"
#include "host/kernel_services.h"
#include "host/stream_class_host.h"
#include "slicer/line_slicer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct LoadedImage {
    std::unique_ptr<host::KernelServices> kernel;
    std::unique_ptr<host::DriverImage> image;
    std::u16string registryPathText{host::kServiceKeyPath};
    UNICODE_STRING registryPath{};
    alignas(8) unsigned char driverObject[64]{};
};

std::unique_ptr<LoadedImage>& Loaded() {
    static std::unique_ptr<LoadedImage> loaded;
    return loaded;
}

// The image's copy of a static object; a test failure when it has none.
template <typename T>
T* InImage(host::DriverImage& image, const char* symbol, size_t count) {
    void* address = image.Symbol(symbol, sizeof(T) * count);
    if (address == nullptr) ADD_FAILURE() << "the driver image has no symbol " << symbol;
    return static_cast<T*>(address);
}

}  // namespace

std::optional<std::filesystem::path> TestDriverImage() {
    const char* path = std::getenv("TELESLICE_DRIVER_IMAGE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::filesystem::path(path);
}

bool LoadTestDriverImage(StreamClassHost& host) {
    ReleaseTestDriverImage();
    auto loaded = std::make_unique<LoadedImage>();
    loaded->kernel = std::make_unique<host::KernelServices>();
    loaded->kernel->SetErrorSink([](const std::string& fault) { ADD_FAILURE() << "kernel services stand-in: " << fault; });
    loaded->kernel->CreateKey(host::kServiceKeyPath);
    std::string error;
    loaded->image = host::DriverImage::Load(*TestDriverImage(), &error);
    if (loaded->image == nullptr) {
        ADD_FAILURE() << "driver image " << TestDriverImage()->string() << ": " << error;
        return false;
    }
    loaded->registryPath.Buffer = loaded->registryPathText.data();
    loaded->registryPath.Length = static_cast<USHORT>(loaded->registryPathText.size() * sizeof(WCHAR));
    loaded->registryPath.MaximumLength = static_cast<USHORT>(loaded->registryPath.Length + sizeof(WCHAR));
    const NTSTATUS status =
        loaded->image->CallDriverEntry(reinterpret_cast<PDRIVER_OBJECT>(loaded->driverObject), &loaded->registryPath);
    Loaded() = std::move(loaded);
    EXPECT_EQ(status, STATUS_SUCCESS);
    return status == STATUS_SUCCESS && host.Registered();
}

void ReleaseTestDriverImage() {
    if (Loaded() == nullptr) return;
    for (const std::string& fault : Loaded()->kernel->TakeErrors()) ADD_FAILURE() << "kernel services stand-in: " << fault;
    Loaded()->image.reset();
    Loaded().reset();
}

std::span<LONG> DriverLineSchedule() {
    if (host::DriverImage* image = host::DriverImage::Current())
        return {InImage<LONG>(*image, "_LineSchedule", kLineScheduleLines), kLineScheduleLines};
    return LineSchedule;
}

std::span<LONG> DriverDifferenceBuffer() {
    if (host::DriverImage* image = host::DriverImage::Current())
        return {InImage<LONG>(*image, "_DifferenceBuffer", kDifferenceBufferEntries), kDifferenceBufferEntries};
    return DifferenceBuffer;
}

ULONG& DriverDebugLevel() {
    if (host::DriverImage* image = host::DriverImage::Current()) return *InImage<ULONG>(*image, "_DebugLevelSetting", 1);
    return DebugLevelSetting;
}

std::span<CHAR> DriverTracePrefix() {
    if (host::DriverImage* image = host::DriverImage::Current())
        return {InImage<CHAR>(*image, "_TracePrefix", kTracePrefixSize), kTracePrefixSize};
    return TracePrefix;
}
