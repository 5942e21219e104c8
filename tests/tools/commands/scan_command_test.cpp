// `teleslice scan` run as a user runs it.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

namespace teleslice::testing {
namespace {

// A capture whose run-ins start at the given sample.
std::string Capture(const ScratchDirectory& dir, const std::string& start) {
    // The start sample is part of the name, so captures made with different starts can share one
    // scratch directory.
    const std::string path = dir / ("start-" + start + ".vbi");
    const auto made = RunTeleslice({"synth", SamplePacketsPath(), "--repeat", std::to_string(TELESLICE_SAMPLE_REPEAT), "--noise", "3", "--rise-time", "2",
                                    "--run-in-start", start, "-o", path});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning a string.
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

TEST(ScanCommand, FindsAnEarlyRunInAndTheShiftThatFixesIt) {
    ScratchDirectory dir;
    const std::string capture = Capture(dir, "60");
    const auto scan = RunTeleslice({"scan", capture});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("   7                 432                60  no\n"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("the codec decodes run-ins that start at samples 104 to 162\n"), std::string::npos);
    // The shift moves the run-in to the middle of the window: (104 + 162) / 2 = 133, and 133 - 60
    // = 73.
    EXPECT_NE(scan.out.find("run-ins start at sample 60 (median of all lines)\n"
                            "that is outside the window: decode with --shift 73\n"),
              std::string::npos)
        << scan.out;

    // As found, the driver decodes nothing; shifted as scan says, everything.
    const auto unshifted = RunTeleslice({"decode", capture});
    // A decode that yields no packets exits with 1, whereas scan exits with 0 on the same capture.
    EXPECT_EQ(unshifted.status, 1);
    EXPECT_EQ(unshifted.out, "");
    const auto shifted = RunTeleslice({"decode", capture, "--shift", "73"});
    EXPECT_EQ(shifted.status, 0);
    // The whole output is compared, so one lost packet or wrong byte fails the test.
    EXPECT_EQ(shifted.out, RunTeleslice({"decode", SampleCapturePath()}).out);

    // Positions are reported with the shift already added: 60 + 73 = 133.
    const auto rescan = RunTeleslice({"scan", capture, "--shift", "73"});
    EXPECT_NE(rescan.out.find("run-ins start at sample 133 (median of all lines)\n"
                              "that is inside the window with --shift 73\n"),
              std::string::npos)
        << rescan.out;
}

TEST(ScanCommand, LateRunInNeedsANegativeShift) {
    ScratchDirectory dir;
    const auto scan = RunTeleslice({"scan", Capture(dir, "300")});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // The same target from the other side: 133 - 300 = -167.
    EXPECT_NE(scan.out.find("that is outside the window: decode with --shift -167\n"), std::string::npos) << scan.out;
}

TEST(ScanCommand, SampleNeedsNoShift) {
    const auto scan = RunTeleslice({"scan", SampleCapturePath()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("432 fields scanned\n"), std::string::npos);
    // 150 lies within 104 to 162, hence "yes", though one of the 432 fields gave no run-in on this
    // line.
    EXPECT_NE(scan.out.find("  22                 431               150  yes\n"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("that is inside the window: no --shift is needed\n"), std::string::npos);
}

TEST(ScanCommand, BlankCaptureHasNoRunIn) {
    ScratchDirectory dir;
    // Constant bytes make a flat signal, with no alternation to be taken for a run-in.
    WriteFile(dir / "blank.vbi", std::string(36000 * 3, '\x10'));
    const auto scan = RunTeleslice({"scan", dir / "blank.vbi"});
    // Finding no run-in is a result and not an error, so the status stays 0.
    ASSERT_EQ(scan.status, 0) << scan.err;
    // With a count of 0 there is no position to judge, so both columns show a dash.
    EXPECT_NE(scan.out.find("   5                   0                 -  -\n"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("no clock run-in was found on any line\n"), std::string::npos);
}

}  // namespace
}  // namespace teleslice::testing
