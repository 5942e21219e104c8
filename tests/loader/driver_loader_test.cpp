// The driver loaded end to end as the platform loads it: DriverEntry with
// its settings, initialisation, negotiation, both streams running, frames
// in and teletext samples out, and a teardown that leaves nothing behind.
#include "loader/driver_loader.h"

#include "adapter/driver_entry.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "streams/stream_state.h"
#include "synth/vbi_synth.h"
#include "tests/support/frames.h"
#include "tests/support/driver_under_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using host::InputFrame;
using loader::DriverLoader;
using loader::OutputSample;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// After every reset of the line schedule (initialisation and each stream
// open reset it) the first 20 frames are not sliced.
constexpr int kFramesBeforeSlicing = 20;

// Takes a copy of the frame and stamps it, so a test can send one drawn frame again and again
// while its picture number and time move on. Both stamps come from the picture argument: picture
// 20 is presented at 20 × 200000 = 4000000, which is 0.4 s. An empty result means that this frame
// completed no read.
std::vector<OutputSample> Send(DriverLoader& loader, const InputFrame& frame, LONGLONG picture) {
    InputFrame stamped = frame;
    stamped.info.PictureNumber = picture;
    stamped.presentationTime = {picture * 200000, 1, 1};  // one field every 20 ms, in 100 ns
    stamped.duration = 200000;
    stamped.optionsFlags = 0x10;
    return loader.SendFrame(std::move(stamped));
}

TEST(DriverLoader, LoadsThroughDriverEntryAndTurnsFramesIntoSamples) {
    DriverLoader loader(TestDriverImage());
    // The settings have to be in place before Start, because DriverEntry reads them while it runs.
    // The value tele.sys shows up below as the trace prefix "tele: ", without its extension.
    ASSERT_EQ(loader.Kernel().LoadValues(host::kServiceKeyPath, "DebugLevel = dword:2\nWDM_Driver = sz:tele.sys\n"),
              std::nullopt);
    const loader::StartResult started = loader.Start();
    ASSERT_TRUE(started.Ok()) << started.Message();
    EXPECT_EQ(DriverDebugLevel(), 2u);
    EXPECT_STREQ(DriverTracePrefix().data(), "tele: ");
    EXPECT_EQ(loader.Kernel().SymbolicLinks().count(u"\\DosDevices\\CODEC"), 1u);

    const InputFrame frame = TeletextFrame({2, 7});
    // Frames 0 to 19 use up the wait after the reset, so picture 20, the 21st frame, is the first
    // that can fill the read.
    for (int i = 0; i < kFramesBeforeSlicing; ++i) ASSERT_THAT(Send(loader, frame, i), IsEmpty()) << "frame " << i;
    const std::vector<OutputSample> first = Send(loader, frame, 20);
    ASSERT_EQ(first.size(), 1u);
    const OutputSample& sample = first.front();
    EXPECT_EQ(sample.Status, STATUS_SUCCESS);
    ASSERT_EQ(sample.Bytes.size(), kTeletextSampleSize);
    ASSERT_EQ(SampleLineCount(sample.Bytes), 2u);
    EXPECT_EQ(SampleRecordLine(sample.Bytes, 0), 7u);   // StartLine 5 + index 2
    EXPECT_EQ(SampleRecordLine(sample.Bytes, 1), 12u);  // 5 + 7
    // Records are packed in line order without gaps: line index 7 sits in record 1, because just
    // two lines carried a packet.
    EXPECT_EQ(SampleRecordPacket(sample.Bytes, 0), FramePacket(2));
    EXPECT_EQ(SampleRecordPacket(sample.Bytes, 1), FramePacket(7));
    LONGLONG picture = 0;
    // Copied out rather than read through a cast pointer, as a byte buffer gives no promise of
    // alignment for a LONGLONG. The picture number lies at byte 16 of the sample header.
    std::memcpy(&picture, sample.Bytes.data() + 16, sizeof(picture));
    EXPECT_EQ(picture, 20);
    // Behind the two records the fresh read's zeros are untouched.
    const size_t end = kTeletextSampleHeaderSize + 2 * kTeletextLineRecordSize;
    EXPECT_THAT(std::vector<uint8_t>(sample.Bytes.begin() + end, sample.Bytes.end()), ::testing::Each(0));
    EXPECT_EQ(sample.Header.PresentationTime.Time, 20 * 200000);
    EXPECT_EQ(sample.Header.Duration, 200000);
    EXPECT_EQ(sample.Header.OptionsFlags, 0x10u);

    // The lines that carried teletext are decoded in every frame from now on.
    const InputFrame next = TeletextFrame({2, 7}, 50);
    // This frame is drawn with other packets, so a sample that still held the first frame's bytes
    // would fail the comparison.
    const std::vector<OutputSample> second = Send(loader, next, 21);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(SampleRecordPacket(second.front().Bytes, 0), FramePacket(2, 50));
    EXPECT_EQ(loader.FramesSent(), 22u);
    EXPECT_EQ(loader.SamplesReceived(), 2u);

    EXPECT_THAT(loader.Teardown(), IsEmpty());
    EXPECT_THAT(loader.Kernel().BlocksHeld(), IsEmpty());
    // This counts the allocations made over the whole run, not those outstanding, so it still
    // reads 2 after the blocks have been given back.
    EXPECT_EQ(loader.Kernel().UsageOf(MakePoolTag('W', 'd', 'm', ' ')).Allocations, 2u);
    EXPECT_THAT(loader.StreamClass().OutstandingRequests(), IsEmpty());
}

TEST(DriverLoader, FramesWithoutTeletextKeepTheReadWaiting) {
    DriverLoader loader(TestDriverImage());
    ASSERT_TRUE(loader.Start().Ok());
    // Thirty frames go beyond the 20 of the wait, so lines do get probed here and are found empty.
    // The teardown then has to deal with a read that no frame has completed.
    for (int i = 0; i < 30; ++i) ASSERT_THAT(Send(loader, BlankFrame(), i), IsEmpty());
    EXPECT_THAT(loader.Teardown(), IsEmpty());
}

TEST(DriverLoader, OpensTheInputWithTheCallersGeometry) {
    DriverLoader loader(TestDriverImage());
    loader::VbiGeometry geometry;
    geometry.SamplingFrequency = kRate27MHz;
    geometry.SamplesPerLine = kRangeBSamplesPerLine;
    geometry.StrideInBytes = kRangeBSamplesPerLine;
    const KS_DATAFORMAT_VBIINFOHEADER format = loader::VbiFormatFor(geometry);
    EXPECT_EQ(format.DataFormat.SampleSize, 25920u);  // 1440 × 18
    ASSERT_TRUE(loader.Start(format).Ok());

    const auto* stream = static_cast<const StreamExtension*>(loader.StreamClass().StreamExtensionMemory(kInputStream));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->StreamFormat.SampleSize, 25920u);

    const synth::FrameLayout layout = synth::DefaultFrameLayout(kRate27MHz);
    const std::vector<synth::LinePacket> packets = {{4, synth::MakeTestPacket(9)}};
    // The frame has to be drawn at the sampling rate the stream was opened with. Line index 4 is
    // the one line with a packet, hence the single record expected below.
    const InputFrame frame = ToInputFrame(synth::MakeFrame(layout, synth::DefaultSignal(kRate27MHz), packets));
    for (int i = 0; i < kFramesBeforeSlicing; ++i) ASSERT_THAT(Send(loader, frame, i), IsEmpty());
    const std::vector<OutputSample> samples = Send(loader, frame, 20);
    ASSERT_EQ(samples.size(), 1u);
    ASSERT_EQ(SampleLineCount(samples.front().Bytes), 1u);
    EXPECT_EQ(SampleRecordPacket(samples.front().Bytes, 0), synth::MakeTestPacket(9));
    EXPECT_THAT(loader.Teardown(), IsEmpty());
}

TEST(DriverLoader, RefusedOpenIsAStatusTheCallerCanReport) {
    DriverLoader loader(TestDriverImage());
    loader::VbiGeometry geometry;
    geometry.EndLine = 23;  // beyond the last line the codec takes
    const loader::StartResult started = loader.Start(loader::VbiFormatFor(geometry));
    EXPECT_FALSE(started.Ok());
    EXPECT_EQ(started.Status, STATUS_INVALID_PARAMETER);
    // The message names the step that failed as well as the status, so a refused open can be told
    // from a failed load.
    EXPECT_EQ(started.Message(), "open stream 0: STATUS_INVALID_PARAMETER (0xC000000D)");
    EXPECT_FALSE(loader.StreamClass().StreamOpen(kInputStream));
    // The driver was already loaded when the open was refused, so there is still something to tear
    // down.
    EXPECT_THAT(loader.Teardown(), IsEmpty());
}

TEST(DriverLoader, FailedRegistrationStopsTheLoad) {
    DriverLoader loader(TestDriverImage());
    // This must come before Start, since it makes the next registration call fail and Start is
    // what leads to that call.
    loader.StreamClass().FailNextCall(host::PlatformCall::StreamClassRegisterAdapter, STATUS_INSUFFICIENT_RESOURCES);
    const loader::StartResult started = loader.Start();
    EXPECT_EQ(started.Message(), "load: STATUS_INSUFFICIENT_RESOURCES (0xC000009A)");
    EXPECT_THAT(loader.Teardown(), IsEmpty());
}

TEST(DriverLoader, SettingsComeFromAFile) {
    const auto file = std::filesystem::path(::testing::TempDir()) / "driver_loader_test_settings.txt";
    {
        DriverLoader loader(TestDriverImage());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before LoadSettings reads it.
        std::ofstream(file) << "# settings\nDebugLevel = dword:0x11\n";
        EXPECT_EQ(loader.LoadSettings(file), std::nullopt);
        ASSERT_TRUE(loader.Load().Ok());
        EXPECT_EQ(DriverDebugLevel(), 0x11u);
        // The file sets no WDM_Driver value, so the prefix falls back to the default name.
        EXPECT_STREQ(DriverTracePrefix().data(), "WDM_Driver: ");
        EXPECT_THAT(loader.Teardown(), IsEmpty());
    }
    {
        DriverLoader loader(TestDriverImage());
        std::ofstream(file) << "DebugLevel = 3\n";
        const auto error = loader.LoadSettings(file);
        ASSERT_TRUE(error);
        EXPECT_THAT(*error, HasSubstr("line 1"));
    }
    std::filesystem::remove(file);
}

// The first loader goes out of scope before the second is built, and it sets a name that the
// second does not. If the driver's globals were carried over, the second load would still show
// "first: ".
TEST(DriverLoader, EachLoadStartsFromAFreshImage) {
    {
        DriverLoader loader(TestDriverImage());
        loader.Kernel().SetString(host::kServiceKeyPath, u"WDM_Driver", u"first.sys");
        ASSERT_TRUE(loader.Load().Ok());
        EXPECT_STREQ(DriverTracePrefix().data(), "first: ");
    }
    DriverLoader loader(TestDriverImage());
    ASSERT_TRUE(loader.Load().Ok());
    EXPECT_STREQ(DriverTracePrefix().data(), "WDM_Driver: ");
    // Load alone does not initialise the adapter, so the counters still have the zeros of a new
    // image and not their value after a reset.
    EXPECT_THAT(std::vector<LONG>(DriverLineSchedule().begin(), DriverLineSchedule().end()), ::testing::Each(0));
}

TEST(DriverLoader, TeardownReportsABlockLeftInThePool) {
    DriverLoader loader(TestDriverImage());
    ASSERT_TRUE(loader.Start().Ok());
    void* block = ExAllocatePoolWithTag(PagedPool, 12, MakePoolTag('L', 'e', 'a', 'k'));
    EXPECT_THAT(loader.Teardown(), ElementsAre("kernel services: leak: 12 bytes of PagedPool tag 'Leak' still held"));
    // Teardown reports the block without freeing it, so the test gives it back itself while the
    // loader still exists.
    ExFreePool(block);
}

}  // namespace
