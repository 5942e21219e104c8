// The kernel image itself, driven in the 32-bit stand-in: mapped as the
// platform maps it, its DriverEntry registering what the platform expects,
// its samples matching the reference slicer and the linked driver byte for
// byte (the image slices with mingw's code generation, general registers
// only), and a calling-convention slip only an image can have reported by
// the stand-in instead of going unseen. Run by the image-run test preset,
// which names the image in TELESLICE_DRIVER_IMAGE; the image build puts the
// images with one fault each in faults/ beside it.
#include "host/kernel_services.h"
#include "host/stream_class_host.h"
#include "image_runner/driver_image.h"
#include "loader/driver_loader.h"
#include "slicer/teletext_sample.h"
#include "streams/stream_state.h"
#include "synth/vbi_synth.h"
#include "tests/support/driver_under_test.h"
#include "tests/support/reference_slicer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host::HostRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::filesystem::path Image() {
    const std::optional<std::filesystem::path> image = TestDriverImage();
    if (!image) ADD_FAILURE() << "TELESLICE_DRIVER_IMAGE names no image";
    return image.value_or("");
}

std::filesystem::path FaultImage(const char* name) {
    return Image().parent_path() / "faults" / (std::string("teleslice_fault_") + name + ".sys");
}

TEST(ImageRun, DriverEntryRegistersWhatThePlatformExpects) {
    loader::DriverLoader loader(Image());
    ASSERT_EQ(loader.ImageError(), std::nullopt);
    ASSERT_TRUE(loader.Load().Ok());
    const HW_INITIALIZATION_DATA& data = loader.StreamClass().InitializationData();
    EXPECT_EQ(data.HwInitializationDataSize, 60u);
    EXPECT_EQ(data.HwInterrupt, nullptr);
    EXPECT_NE(data.HwReceivePacket, nullptr);
    EXPECT_NE(data.HwCancelPacket, nullptr);
    EXPECT_NE(data.HwRequestTimeoutHandler, nullptr);
    EXPECT_EQ(data.DeviceExtensionSize, 1320u);
    EXPECT_EQ(data.PerStreamExtensionSize, 1472u);
    EXPECT_EQ(data.BufferAlignment, 3u);
    EXPECT_EQ(data.TurnOffSynchronization, FALSE);
    ASSERT_EQ(loader.Kernel().SymbolicLinks().size(), 1u);
    // Mapped away from its link base; its static data found by name.
    ASSERT_NE(loader.Image(), nullptr);
    EXPECT_NE(loader.Image()->Base(), 0x10000u);
    EXPECT_STREQ(DriverTracePrefix().data(), "WDM_Driver: ");
    EXPECT_THAT(loader.Teardown(), IsEmpty());
}

// The import libraries the image links against (image/*.def) and the
// functions the stand-in binds imports to are the same list.
std::set<std::string> DefinitionNames(const char* file) {
    std::ifstream in(std::filesystem::path(TELESLICE_SOURCE_DIR) / "image" / file);
    EXPECT_TRUE(in) << file;
    std::set<std::string> names;
    bool exports = false;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "EXPORTS") {
            exports = true;
        } else if (exports) {
            // Undecorated, as --kill-at imports it: @Name@N, Name@N, Name.
            if (word[0] == '@') word.erase(0, 1);
            names.insert(word.substr(0, word.find('@')));
        }
    }
    return names;
}

TEST(ImageRun, TheStandInProvidesExactlyTheFunctionsOfTheImportLibraries) {
    for (const auto& [module, file] : {std::pair{"stream.sys", "stream.def"}, std::pair{"ntoskrnl.exe", "ntoskrnl.def"}}) {
        std::set<std::string> provided;
        for (const image_runner::ProvidedImport& import : image_runner::ProvidedImports())
            if (import.Module == module) provided.insert(std::string(import.Name));
        EXPECT_EQ(provided, DefinitionNames(file)) << module;
    }
}

// A run of frames at one rate: teletext on most lines of every frame, now
// and then missing from one, never on the others, with varying noise and
// rise times, so that the line schedule skips, decodes, rests and probes.
std::vector<synth::SynthFrame> Frames(ULONG rate, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<synth::SynthFrame> frames;
    for (int f = 0; f < 300; ++f) {
        synth::LineSignal signal = synth::DefaultSignal(rate);
        signal.noise = (random() % 4) * 1.5;
        signal.riseTime = (random() % 3) * 1.0;
        signal.seed = random();
        std::vector<synth::LinePacket> packets;
        for (ULONG line = 0; line < 18; ++line)
            if (line % 4 != 3 && random() % 25 != 0) packets.push_back({line, synth::MakeTestPacket(random())});
        frames.push_back(synth::MakeFrame(synth::DefaultFrameLayout(rate), signal, packets));
    }
    return frames;
}

// Every sample the driver completes for the frames, as the consumer got it.
std::vector<std::vector<uint8_t>> ThroughDriver(std::optional<std::filesystem::path> image, ULONG rate,
                                                const std::vector<synth::SynthFrame>& frames) {
    loader::DriverLoader loader(std::move(image));
    const synth::FrameLayout layout = synth::DefaultFrameLayout(rate);
    const loader::VbiGeometry geometry{.SamplingFrequency = rate,
                                     .SamplesPerLine = layout.samplesPerLine,
                                     .StrideInBytes = layout.strideInBytes};
    const loader::StartResult started = loader.Start(loader::VbiFormatFor(geometry));
    EXPECT_TRUE(started.Ok()) << started.Message();
    std::vector<std::vector<uint8_t>> samples;
    for (const synth::SynthFrame& frame : frames)
        for (loader::OutputSample& sample : loader.SendFrame(frame.Info(), frame.Samples())) samples.push_back(sample.Bytes);
    EXPECT_THAT(loader.Teardown(), IsEmpty());
    return samples;
}

// The reference slicer on the same frames, holding its output buffer as the
// driver holds a read: the same buffer until a frame yields a record.
std::vector<std::vector<uint8_t>> ThroughReference(const std::vector<synth::SynthFrame>& frames) {
    ReferenceSlicer reference;
    reference.ResetLineSchedule();
    std::vector<std::vector<uint8_t>> samples;
    std::vector<uint8_t> held(kTeletextSampleSize, 0);
    for (const synth::SynthFrame& frame : frames) {
        if (reference.SliceFrame(frame.Header(), held.data(), kTeletextSampleSize) == 0) continue;
        samples.push_back(held);
        held.assign(kTeletextSampleSize, 0);
    }
    return samples;
}

TEST(ImageRun, SamplesMatchTheReferenceSlicerAndTheLinkedDriverAtBothRates) {
    for (ULONG rate : {kRate35MHz, kRate27MHz}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const std::vector<synth::SynthFrame> frames = Frames(rate, rate);
        const auto fromImage = ThroughDriver(Image(), rate, frames);
        const auto fromReference = ThroughReference(frames);
        const auto fromLinked = ThroughDriver(std::nullopt, rate, frames);
        ASSERT_GT(fromImage.size(), 250u);
        ASSERT_EQ(fromImage.size(), fromReference.size());
        for (size_t i = 0; i < fromImage.size(); ++i) ASSERT_EQ(fromImage[i], fromReference[i]) << "sample " << i;
        EXPECT_EQ(fromImage, fromLinked);
    }
}

// HwReceivePacket is cdecl in this image: the gate sees its argument left on
// the stack, the stand-in reports it, and the request is still answered
// (the gate restored the stack), so the run goes on.
TEST(ImageRun, ACallbackOfTheWrongCallingConventionIsReported) {
    loader::DriverLoader loader(FaultImage("cdecl_callback"));
    ASSERT_EQ(loader.ImageError(), std::nullopt);
    ASSERT_TRUE(loader.Load().Ok());
    EXPECT_THAT(loader.Problems(), IsEmpty());
    const HostRequest& init = loader.StreamClass().InitializeDevice();
    EXPECT_TRUE(init.Completed());
    EXPECT_THAT(loader.StreamClass().TakeErrors(),
                ElementsAre("driver image: HwReceivePacket is not stdcall with 4 bytes of arguments: it returned "
                            "with 4 bytes of them left on the stack"));
    loader.StreamClass().SendDeviceRequest(SRB_UNINITIALIZE_DEVICE);
    EXPECT_EQ(loader.StreamClass().TakeErrors().size(), 1u);
    loader.Teardown();
}

TEST(ImageRun, ACallbackOutsideTheImagesCodeIsReportedAndNeverCalled) {
    loader::DriverLoader loader(FaultImage("callback_outside_code"));
    ASSERT_EQ(loader.ImageError(), std::nullopt);
    ASSERT_TRUE(loader.Load().Ok());
    const HostRequest& init = loader.StreamClass().InitializeDevice();
    EXPECT_FALSE(init.Completed());
    const std::vector<std::string> errors = loader.StreamClass().TakeErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], ::testing::MatchesRegex("driver image: HwReceivePacket 0x[0-9A-F]{8} does not point into "
                                                   "the image's code; not called"));
    EXPECT_THAT(errors[1], HasSubstr("was not completed within the call"));
    loader.StreamClass().Finish();
    loader.Teardown();
}

TEST(ImageRun, ARefusedSecondRegistrationLeavesTheFirstCallbacksCalled) {
    loader::DriverLoader loader(FaultImage("second_registration"));
    ASSERT_EQ(loader.ImageError(), std::nullopt);
    ASSERT_TRUE(loader.Load().Ok());
    EXPECT_THAT(loader.Problems(), ElementsAre(HasSubstr("StreamClassRegisterAdapter called a second time")));
    const HostRequest& init = loader.StreamClass().InitializeDevice();
    EXPECT_TRUE(init.Completed());
    EXPECT_THAT(loader.StreamClass().TakeErrors(), IsEmpty());
    loader.StreamClass().SendDeviceRequest(SRB_UNINITIALIZE_DEVICE);
    loader.Teardown();
}

TEST(ImageRun, ARefusedImageIsReportedByTheLoader) {
    loader::DriverLoader loader(FaultImage("no_such_fault"));
    ASSERT_TRUE(loader.ImageError().has_value());
    EXPECT_THAT(*loader.ImageError(), HasSubstr("teleslice_fault_no_such_fault.sys: No such file or directory"));
    const loader::StartResult loaded = loader.Load();
    EXPECT_FALSE(loaded.Ok());
    EXPECT_THAT(loader.Problems(), ElementsAre(HasSubstr("driver image")));
}

}  // namespace
