// Opening and closing streams through the adapter: the record each open
// fills, the settings it installs, what a refusal leaves behind, the copied
// filter sets and the line-schedule resets.
#include "adapter/open_close.h"

#include "adapter/descriptors.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "streams/data_path.h"
#include "streams/device_extension.h"
#include "streams/stream_control.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/client_formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using host::BytesOf;
using host::DataReady;
using host::DeviceCompleted;
using host::DeviceReady;
using host::HostRequest;
using host::StreamCompleted;
using ::testing::Each;
using ::testing::ElementsAre;

constexpr uint8_t kHostPattern = 0xA5;  // what the host fills a new stream extension with

// Gives each line a different value, starting -5, -4, -3, so a later check for 20 on every line
// can only pass if the whole schedule was written again.
void ScrambleSchedule() {
    for (ULONG i = 0; i < kLineScheduleLines; ++i) LineSchedule[i] = static_cast<LONG>(i) - 5;
}

// A repeatable pattern in wrapping 32-bit arithmetic: the seed sets the first word and each
// following word is a fixed step higher. Seed 1 gives 0x9E3779B1, then 0x9F377B44. Different seeds
// give different arrays, so copies from the wrong set are noticed.
void FillWords(DWORD* words, size_t count, DWORD seed) {
    for (size_t i = 0; i < count; ++i) words[i] = seed * 0x9E3779B1u + static_cast<DWORD>(i) * 0x01000193u;
}

// Takes a copy, so the result stays valid as a snapshot after the memory it came from is changed.
std::vector<uint8_t> Bytes(const void* at, size_t size) {
    const auto* p = static_cast<const uint8_t*>(at);
    return std::vector<uint8_t>(p, p + size);
}

class StreamStateTest : public DriverTest {
protected:
    std::vector<uint8_t> DeviceBytes() {
        return std::vector<uint8_t>(host.DeviceExtensionBytes().begin(), host.DeviceExtensionBytes().end());
    }
    // Each of the four sets gets its own seed, so mixing up two of them shows. The discovered sets
    // are filled too, which is what makes their zeros in a newly opened stream meaningful. The
    // counts are in words: 32 is 128 bytes and 128 is 512 bytes, the sizes compared in the tests.
    void FillDeviceSets(DWORD seed) {
        FilterSets& sets = Device().Filters;
        FillWords(sets.RequestedScanlines.DwordBitArray, 32, seed);
        FillWords(sets.DiscoveredScanlines.DwordBitArray, 32, seed + 1);
        FillWords(sets.RequestedSubstreams.SubstreamMask, 128, seed + 2);
        FillWords(sets.DiscoveredSubstreams.SubstreamMask, 128, seed + 3);
    }
};

struct OpenCase {
    ULONG stream;
    const char* name;
};

TEST_F(StreamStateTest, OpenFillsTheRecordAndInstallsTheStreamsTemplate) {
    // Both streams are opened on the same device without a close between them, so the second round
    // also shows that the output can open while the input is in use.
    for (const OpenCase& c : {OpenCase{kInputStream, "input"}, OpenCase{kOutputStream, "output"}}) {
        SCOPED_TRACE(c.name);
        FillDeviceSets(c.stream + 7);
        ScrambleSchedule();
        const std::vector<uint8_t> format = c.stream == kInputStream ? InputFormat() : OutputFormat();
        // Taken just before the open, so only the notices the open itself causes are compared.
        const size_t mark = host.Mark();

        const HostRequest& open = host.OpenStream(c.stream, format);

        ASSERT_EQ(open.Status(), STATUS_SUCCESS);
        EXPECT_THAT(host.NoticesSince(mark), ElementsAre(DeviceCompleted(open, STATUS_SUCCESS), DeviceReady()));
        const HW_STREAM_OBJECT& object = *open.srb.StreamObject;
        StreamExtension& stream = *static_cast<StreamExtension*>(object.HwStreamExtension);
        // The table must point at the extension memory the platform supplied with the stream
        // object, not at a copy.
        EXPECT_EQ(Device().InstanceTable[c.stream], &stream);
        EXPECT_EQ(Device().OpenCount[c.stream], 1u);

        EXPECT_EQ(stream.Device, &Device());
        EXPECT_EQ(stream.StreamObject, &object);
        EXPECT_EQ(stream.State, KSSTATE_STOP);
        EXPECT_EQ(stream.PendingRequest, nullptr);
        EXPECT_EQ(stream.MasterClock, nullptr);
        EXPECT_EQ(stream.Slot, 0u);
        // Only the leading KSDATAFORMAT is compared; the info header that follows it in the format
        // is not part of this check.
        EXPECT_EQ(Bytes(&stream.StreamFormat, sizeof(KSDATAFORMAT)), Bytes(format.data(), sizeof(KSDATAFORMAT)));
        EXPECT_EQ(Bytes(&stream.Filters.RequestedScanlines, 128), Bytes(&Device().Filters.RequestedScanlines, 128));
        EXPECT_EQ(Bytes(&stream.Filters.RequestedSubstreams, 512), Bytes(&Device().Filters.RequestedSubstreams, 512));
        // The requested sets are inherited from the device, but the discovered ones start empty,
        // even though the device's own were filled above.
        EXPECT_THAT(stream.Filters.DiscoveredScanlines.DwordBitArray, Each(0u));
        EXPECT_THAT(stream.Filters.DiscoveredSubstreams.SubstreamMask, Each(0u));
        // The record is written, the rest of the registered size is not.
        const auto* extension = static_cast<const uint8_t*>(object.HwStreamExtension);
        // The host fills the extension with a pattern first. Clearing the full registered size,
        // rather than just the record, would wipe that pattern and fail here.
        EXPECT_THAT(std::vector<uint8_t>(extension + sizeof(StreamExtension), extension + kStreamExtensionSize),
                    Each(kHostPattern));

        // The settings are compared field by field because the template must not be copied over
        // the whole object: the stream number, the device extension and the packet size belong to
        // the platform.
        const HW_STREAM_OBJECT& settings = StreamTemplates[c.stream].StreamObject;
        EXPECT_EQ(object.ReceiveDataPacket, ReceiveDataPacket);
        EXPECT_EQ(object.ReceiveControlPacket, ReceiveControlPacket);
        EXPECT_EQ(object.Dma, settings.Dma);
        EXPECT_EQ(object.Pio, settings.Pio);
        EXPECT_EQ(object.Allocator, settings.Allocator);
        EXPECT_EQ(object.StreamHeaderMediaSpecific, settings.StreamHeaderMediaSpecific);
        EXPECT_EQ(object.StreamHeaderWorkspace, settings.StreamHeaderWorkspace);
        EXPECT_EQ(BytesOf(object.HWClockObject), BytesOf(settings.HWClockObject));
        // What the platform filled in stays.
        EXPECT_EQ(object.StreamNumber, c.stream);
        EXPECT_EQ(object.HwDeviceExtension, host.DeviceExtensionMemory());
        EXPECT_EQ(object.SizeOfThisPacket, sizeof(HW_STREAM_OBJECT));

        EXPECT_THAT(LineSchedule, Each(20));
    }
}

struct RefusalCase {
    const char* name;
    ULONG stream;
    // When set, the output is opened successfully first, so that the row's own open is the second
    // instance.
    bool outputAlreadyOpen;
    // A function and not ready-made bytes, because the formats come from fixture methods and the
    // table is built before any fixture exists.
    std::vector<uint8_t> (*format)(DriverTest&);
};

class OpenRefusals : public StreamStateTest, public ::testing::WithParamInterface<RefusalCase> {};

std::vector<uint8_t> InputFormatOf(DriverTest& t) { return t.InputFormat(); }
std::vector<uint8_t> OutputFormatOf(DriverTest& t) { return t.OutputFormat(); }
// Starts from the format that opens without trouble elsewhere and changes one field, so the
// refusal can only be due to the end line.
std::vector<uint8_t> EndLine23(DriverTest& t) {
    std::vector<uint8_t> format = t.InputFormat();
    reinterpret_cast<KS_DATAFORMAT_VBIINFOHEADER*>(format.data())->VBIInfoHeader.EndLine = 23;
    return format;
}
// 100 bytes reach past the 64 of KSDATAFORMAT but end inside the info header, so the fixed part is
// complete and only the rest is short.
std::vector<uint8_t> CutInsideInfoHeader(DriverTest& t) { return CutFormat(t.InputFormat(), 100); }

TEST_P(OpenRefusals, AreInvalidParameterAndLeaveOnlyAClearedRecordAndAResetSchedule) {
    const RefusalCase& c = GetParam();
    if (c.outputAlreadyOpen) {
        ASSERT_EQ(host.OpenStream(kOutputStream, OutputFormat()).Status(), STATUS_SUCCESS);
    }
    const std::vector<uint8_t> format = c.format(*this);
    // Taken after the optional first open, so the device state that must stay unchanged already
    // includes that stream's count and table entry.
    const std::vector<uint8_t> device = DeviceBytes();
    const std::vector<uint8_t> output =
        c.outputAlreadyOpen ? Bytes(host.StreamExtensionMemory(kOutputStream), kStreamExtensionSize) : std::vector<uint8_t>{};
    ScrambleSchedule();

    const HostRequest& open = host.OpenStream(c.stream, format);

    EXPECT_EQ(open.Status(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(open.completions, 1u);
    // Comparing the whole device extension covers the counts, the table and the filter sets at
    // once, so a refused open may not even change them for a moment and leave a trace.
    EXPECT_EQ(DeviceBytes(), device);
    const auto* refused = static_cast<const uint8_t*>(open.srb.StreamObject->HwStreamExtension);
    // Zeros, and not the host's fill pattern, show that the record is cleared before the checks
    // can refuse the open.
    EXPECT_THAT(std::vector<uint8_t>(refused, refused + sizeof(StreamExtension)), Each(0));
    // Still null, so the template's handlers are not installed on a stream that was refused.
    EXPECT_EQ(open.srb.StreamObject->ReceiveDataPacket, nullptr);
    EXPECT_THAT(LineSchedule, Each(20));
    if (c.outputAlreadyOpen) {
        // The refused instance has its own extension, reached through its request, so the stream
        // that was already open must keep every byte of its record.
        EXPECT_EQ(Bytes(host.StreamExtensionMemory(kOutputStream), kStreamExtensionSize), output);
        EXPECT_EQ(Device().OpenCount[kOutputStream], 1u);
    }
}

// Each row has one reason to be refused. The number -1 becomes 4294967295 as a ULONG; a check for
// only an upper limit in signed arithmetic would let it through. The last row uses a format that
// is valid for the output, so formats must be checked against the stream being opened.
const RefusalCase kRefusals[] = {
    {"StreamTwo", 2, false, InputFormatOf},
    {"NegativeStreamNumber", static_cast<ULONG>(-1), false, InputFormatOf},
    {"SecondInstanceOfTheOutput", kOutputStream, true, OutputFormatOf},
    {"RefusedFormat", kInputStream, false, EndLine23},
    {"FormatShorterThanItsInfoHeader", kInputStream, false, CutInsideInfoHeader},
    {"OutputFormatOnTheInput", kInputStream, false, OutputFormatOf},
};

INSTANTIATE_TEST_SUITE_P(Table, OpenRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(StreamStateTest, StreamSeesTheDeviceSetsAsTheyWereWhenItOpened) {
    FillDeviceSets(1);
    ASSERT_EQ(host.OpenStream(kInputStream, InputFormat()).Status(), STATUS_SUCCESS);
    // Has to be a copy, because the next fill overwrites the device's set in place.
    const std::vector<uint8_t> atFirstOpen = Bytes(&Device().Filters.RequestedScanlines, 128);
    FillDeviceSets(2);
    ASSERT_EQ(host.OpenStream(kOutputStream, OutputFormat()).Status(), STATUS_SUCCESS);

    EXPECT_EQ(Bytes(&Stream(kInputStream).Filters.RequestedScanlines, 128), atFirstOpen);
    EXPECT_EQ(Bytes(&Stream(kOutputStream).Filters.RequestedScanlines, 128),
              Bytes(&Device().Filters.RequestedScanlines, 128));
    // Guards the test itself: if both fills gave the same words, the checks above would pass even
    // for a stream that shared the device's sets.
    EXPECT_NE(atFirstOpen, Bytes(&Device().Filters.RequestedScanlines, 128));
}

TEST_F(StreamStateTest, CloseGivesTheEntryBackAndResetsTheSchedule) {
    OpenBothStreams();
    // Kept to show that closing the output neither clears nor moves the input's table entry.
    StreamExtension* input = &Stream(kInputStream);
    ScrambleSchedule();
    const size_t mark = host.Mark();

    const HostRequest& close = host.CloseStream(kOutputStream);

    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(DeviceCompleted(close, STATUS_SUCCESS), DeviceReady()));
    EXPECT_EQ(Device().OpenCount[kOutputStream], 0u);
    EXPECT_EQ(Device().InstanceTable[kOutputStream], nullptr);
    EXPECT_EQ(Device().OpenCount[kInputStream], 1u);
    EXPECT_EQ(Device().InstanceTable[kInputStream], input);
    // The schedule is reset even though the input is still open, so a close affects a stream that
    // stays in use.
    EXPECT_THAT(LineSchedule, Each(20));
    // The entry can be taken again.
    EXPECT_EQ(host.OpenStream(kOutputStream, OutputFormat()).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Device().OpenCount[kOutputStream], 1u);
}

TEST_F(StreamStateTest, CloseOfAStreamWhoseEntryIsEmptyLeavesTheCountAtZero) {
    ASSERT_EQ(host.OpenStream(kOutputStream, OutputFormat()).Status(), STATUS_SUCCESS);
    // Fetched while the stream is open, because the second close is built by hand around the same
    // object.
    HW_STREAM_OBJECT* object = host.StreamObject(kOutputStream);
    ASSERT_EQ(host.CloseStream(kOutputStream).Status(), STATUS_SUCCESS);
    ScrambleSchedule();

    // The platform would not close it twice; the driver copes if it does.
    HW_STREAM_REQUEST_BLOCK again{};
    again.Command = SRB_CLOSE_STREAM;
    again.Status = STATUS_SUCCESS;
    again.StreamObject = object;
    again.HwDeviceExtension = host.DeviceExtensionMemory();
    // Called directly, past the host. With the table entry already empty, the count must not be
    // lowered again, as an unconditional decrement would take it below zero. The request still
    // succeeds and the schedule is still reset.
    CloseStream(&again);

    EXPECT_EQ(again.Status, STATUS_SUCCESS);
    EXPECT_EQ(Device().OpenCount[kOutputStream], 0u);
    EXPECT_EQ(Device().InstanceTable[kOutputStream], nullptr);
    EXPECT_THAT(LineSchedule, Each(20));
}

// Nothing could reach the request once the stream object is gone, so the
// close releases it as a stop would, before the close itself is answered.
TEST_F(StreamStateTest, CloseCancelsAHeldRequest) {
    OpenBothStreams();
    ASSERT_EQ(host.SetState(kOutputStream, KSSTATE_RUN).Status(), STATUS_SUCCESS);
    HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    read.Header()->DataUsed = 17;
    const size_t mark = host.Mark();

    const HostRequest& close = host.CloseStream(kOutputStream);

    EXPECT_THAT(host.NoticesSince(mark),
                ElementsAre(StreamCompleted(read, STATUS_CANCELLED), DataReady(kOutputStream),
                            DeviceCompleted(close, STATUS_SUCCESS), DeviceReady()));
    EXPECT_EQ(read.Header()->DataUsed, 0u);
    EXPECT_EQ(Device().InstanceTable[kOutputStream], nullptr);
}

}  // namespace
