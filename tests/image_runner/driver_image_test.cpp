// The image runner: the handmade image loaded and run where images can run
// (32-bit x86), and refused, naming that build, everywhere else.
#include "image_runner/driver_image.h"

#include "host/kernel_services.h"
#include "tests/support/handmade_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

using image_runner::DriverImage;
using ::testing::HasSubstr;
using namespace testing_image;

class ImageDriver : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DriverImage::Supported()) GTEST_SKIP() << "driver images run only in the 32-bit x86 build";
    }
};

TEST(ImageDriverElsewhere, RefusesNamingThe32BitBuild) {
    if (DriverImage::Supported()) GTEST_SKIP() << "this build runs images";
    std::string error;
    EXPECT_EQ(DriverImage::Load(HandmadeImage(), &error), nullptr);
    EXPECT_THAT(error, HasSubstr("32-bit x86 build"));
    EXPECT_THAT(error, HasSubstr("m32"));
}

TEST_F(ImageDriver, RunsTheHandmadeImageRelocatedWithItsProtections) {
    std::string error;
    std::unique_ptr<DriverImage> image = DriverImage::Load(HandmadeImage(), &error);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_NE(image->Base(), kPreferredBase);
    // DriverEntry reads its status through the relocated operand.
    EXPECT_EQ(static_cast<uint32_t>(image->CallDriverEntry(nullptr, nullptr)), kEntryStatus);
    // The import slot holds the stand-in's function, not the hint/name rva.
    uint32_t slot;
    std::memcpy(&slot, reinterpret_cast<const void*>(image->Base() + 0x2000 + kAddressTable), 4);
    EXPECT_NE(slot, 0x2000 + kHintName);
    // Each section with its own protection, none writable and executable.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int regions = 0;
    while (std::getline(maps, line)) {
        const uintptr_t start = std::stoul(line.substr(0, line.find('-')), nullptr, 16);
        if (start < image->Base() || start >= image->Base() + image->Size()) continue;
        const std::string permissions = line.substr(line.find(' ') + 1, 4);
        const uintptr_t rva = start - image->Base();
        const char* expected = rva == 0x1000 ? "r-x" : rva == 0x2000 ? "rw-" : "r--";  // headers and .reloc read-only
        EXPECT_EQ(permissions.substr(0, 3), expected) << line;
        EXPECT_FALSE(permissions[1] == 'w' && permissions[2] == 'x') << line;
        ++regions;
    }
    EXPECT_EQ(regions, 4);
}

TEST_F(ImageDriver, RefusesAnImportTheStandInDoesNotProvide) {
    std::vector<uint8_t> file = HandmadeImage();
    std::memcpy(file.data() + kImportsFile + kHintName + 2, "KeBugCheckEx", 13);
    std::string error;
    EXPECT_EQ(DriverImage::Load(file, &error), nullptr);
    EXPECT_EQ(error, "imports ntoskrnl.exe!KeBugCheckEx, which the stand-in does not provide");
}

TEST_F(ImageDriver, RefusesAKnownFunctionFromAnotherModule) {
    std::vector<uint8_t> file = HandmadeImage();
    std::memcpy(file.data() + kImportsFile + kModuleName, "hal.dll\0\0\0\0\0", 12);
    std::string error;
    EXPECT_EQ(DriverImage::Load(file, &error), nullptr);
    EXPECT_EQ(error, "imports hal.dll!ZwClose, which the stand-in does not provide");
}

TEST_F(ImageDriver, BindsModulesWithoutRegardToCase) {
    std::vector<uint8_t> file = HandmadeImage();
    std::memcpy(file.data() + kImportsFile + kModuleName, "NTOSKRNL.EXE", 12);
    std::string error;
    EXPECT_NE(DriverImage::Load(file, &error), nullptr) << error;
}

// An entry that returns with a plain ret is cdecl: its 8 bytes of arguments
// stay on the stack. The gate sees it, the stand-in reports it, and the
// host's stack is whole afterwards.
TEST_F(ImageDriver, ReportsAnEntryOfTheWrongCallingConvention) {
    std::vector<uint8_t> file = HandmadeImage();
    const uint8_t cdeclReturn[] = {0xC3, 0x90, 0x90};  // ret; nop; nop
    std::memcpy(file.data() + kTextFile + kReturn, cdeclReturn, sizeof(cdeclReturn));
    host::KernelServices kernel;
    std::vector<std::string> faults;
    kernel.SetErrorSink([&](const std::string& fault) { faults.push_back(fault); });
    std::string error;
    std::unique_ptr<DriverImage> image = DriverImage::Load(file, &error);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(static_cast<uint32_t>(image->CallDriverEntry(nullptr, nullptr)), kEntryStatus);
    EXPECT_THAT(kernel.TakeErrors(),
                ::testing::ElementsAre("driver image: DriverEntry is not stdcall with 8 bytes of arguments: it "
                                       "returned with 8 bytes of them left on the stack"));
}

TEST_F(ImageDriver, LoadsOneImageAtATime) {
    std::string error;
    std::unique_ptr<DriverImage> first = DriverImage::Load(HandmadeImage(), &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(DriverImage::Load(HandmadeImage(), &error), nullptr);
    EXPECT_EQ(error, "another driver image is loaded");
    first.reset();
    EXPECT_NE(DriverImage::Load(HandmadeImage(), &error), nullptr) << error;
}

}  // namespace
