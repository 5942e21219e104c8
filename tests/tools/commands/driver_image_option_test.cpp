// --driver-image where the tool cannot run an image: a 64-bit build refuses
// it as bad usage and names the build that can. (The 32-bit build decoding
// through the image is tested by the image run, tests/image/.)
#include "image_runner/driver_image.h"
#include "tests/tools/program_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace teleslice::testing {
namespace {

using ::testing::HasSubstr;

TEST(DriverImageOption, ABuildThatCannotRunImagesRefusesItNamingTheOneThatCan) {
    if (image_runner::DriverImage::Supported()) GTEST_SKIP() << "this build runs driver images";
    ScratchDirectory dir;
    for (const char* command : {"decode", "pages"}) {
        SCOPED_TRACE(command);
        const auto result = RunTeleslice({command, "--driver-image", dir / "teleslice.sys", SampleCapturePath(), "-o", dir / "out"});
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.err, HasSubstr("only a 32-bit x86 build of teleslice"));
        EXPECT_THAT(result.err, HasSubstr("the m32 preset builds"));
        EXPECT_THAT(result.err, ::testing::Not(HasSubstr("build/m32")));  // no source-tree path: it may be installed
        EXPECT_THAT(dir.Entries(), ::testing::IsEmpty());
    }
}

TEST(DriverImageOption, GoesWithTheDriverNotWithAllLines) {
    ScratchDirectory dir;
    const auto result = RunTeleslice({"decode", "--all-lines", "--driver-image", dir / "teleslice.sys", SampleCapturePath()});
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("--all-lines decodes without one"));
}

TEST(DriverImageOption, AnEmptyPathIsBadUsage) {
    for (const char* command : {"decode", "pages"}) {
        SCOPED_TRACE(command);
        const auto result = RunTeleslice({command, "--driver-image", "", SampleCapturePath(), "-o", "/dev/null"});
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.err, HasSubstr("--driver-image needs the path of an image; it is empty"));
    }
}

}  // namespace
}  // namespace teleslice::testing
