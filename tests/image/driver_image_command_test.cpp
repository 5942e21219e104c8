// The 32-bit teleslice decoding through the kernel image: every command that
// goes through the driver gives, byte for byte, what it gives through the
// linked driver, on the bundled sample and on noisy captures synthesised at both
// rates; an image that cannot be loaded is named with the reason.
#include "tests/tools/program_runner.h"
#include "tests/support/driver_under_test.h"

#include <gmock/gmock.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace teleslice::testing {
namespace {

using ::testing::HasSubstr;

class DriverImageCommand : public ::testing::Test {
protected:
    std::string image = TestDriverImage().value_or("").string();
    ScratchDirectory dir;

    // The same command through the linked driver and through the image.
    void ExpectSame(std::vector<std::string> args) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramResult linked = RunTeleslice(args);
        args.insert(args.begin() + 1, {"--driver-image", image});
        const ProgramResult imaged = RunTeleslice(args);
        ASSERT_EQ(linked.status, 0) << linked.err;
        EXPECT_EQ(imaged.status, 0) << imaged.err;
        EXPECT_FALSE(linked.out.empty());
        EXPECT_EQ(imaged.out, linked.out);
        EXPECT_EQ(imaged.err, linked.err);  // the summary: fields, samples, packets per line and magazine
    }

    std::string Synthesised(const std::string& preset, const std::string& noise) {
        const std::string capture = dir / (preset + ".vbi");
        const ProgramResult made = RunTeleslice({"synth", SamplePacketsPath(), "--preset", preset, "--noise", noise,
                                                 "--rise-time", "2", "--repeat", "2", "-o", capture});
        EXPECT_EQ(made.status, 0) << made.err;
        return capture;
    }
};

TEST_F(DriverImageCommand, DecodesTheSampleAsTheLinkedDriverDoes) {
    for (const char* format : {"samples", "t42", "records", "text"})
        ExpectSame({"decode", SampleCapturePath(), "--format", format});
    ExpectSame({"pages", SampleCapturePath()});
}

TEST_F(DriverImageCommand, DecodesSynthesisedCapturesAtBothRatesAsTheLinkedDriverDoes) {
    for (const char* preset : {"range-a", "27mhz"}) {
        const std::string capture = Synthesised(preset, "3");
        ExpectSame({"decode", capture, "--preset", preset, "--format", "samples"});
        ExpectSame({"pages", capture, "--preset", preset, "--input-format", "capture"});
    }
}

TEST_F(DriverImageCommand, NamesAnImageThatDoesNotLoadAndWhy) {
    const std::string notAnImage = dir / "teleslice.sys";
    WriteFile(notAnImage, std::string(4096, 'x'));
    const std::string directory = dir / "d.sys";
    std::filesystem::create_directory(directory);
    const std::string missing = (std::filesystem::path(dir / "missing") / "x.sys").string();
    const struct {
        std::string image;
        std::string reason;
    } cases[] = {
        {notAnImage, "not a PE image: no MZ signature at the start"},
        {directory, "it is a directory"},
        {missing, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const ProgramResult result = RunTeleslice({"decode", "--driver-image", c.image, SampleCapturePath()});
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, HasSubstr("teleslice: cannot load the driver image " + c.image + ": " + c.reason + "\n"));
        EXPECT_THAT(result.err, ::testing::Not(HasSubstr("internal error")));
    }
}

}  // namespace
}  // namespace teleslice::testing
