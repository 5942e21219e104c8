// The adapter-wide request handler, driven through the stream class
// stand-in after a real DriverEntry: every command of its table, each
// completed once and followed by readiness for the next device request, and
// device initialisation with its defaults, refusal and line-schedule reset.
#include "adapter/adapter_requests.h"

#include "adapter/descriptors.h"
#include "adapter/driver_entry.h"
#include "host/kernel_services.h"
#include "host/stream_class_host.h"
#include "slicer/line_slicer.h"
#include "streams/device_extension.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using host::BytesOf;
using host::DeviceCompleted;
using host::DeviceReady;
using host::HostRequest;
using host::StreamClassHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr ULONG kPayloadOffset = sizeof(KSPROPERTY);  // filtering payloads sit 24 bytes in

// Each test gets its own kernel services and stream class host, with the driver already
// registered. LineSchedule is global and is not restored here, so a test that checks it first
// fills it with a value the driver would have to replace.
class AdapterRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RtlInitUnicodeString(&registryPath, host::kServiceKeyPath.data());
        // Fatal assertions are used because a failure in SetUp keeps the test body from running
        // against a driver that never registered.
        ASSERT_EQ(DriverEntry(reinterpret_cast<PDRIVER_OBJECT>(&driverObject), &registryPath), STATUS_SUCCESS);
        ASSERT_TRUE(streamClass.Registered());
    }
    void TearDown() override {
        // These checks run after every test body, so a test also fails on anything the host or the
        // kernel services still report at the end.
        EXPECT_THAT(streamClass.Finish(), IsEmpty());
        EXPECT_THAT(kernel.TakeErrors(), IsEmpty());
    }

    // Returns a copy, not a view, so a snapshot taken before a request still holds the old bytes
    // when it is compared afterwards.
    std::vector<uint8_t> DeviceBytes() {
        const auto bytes = streamClass.DeviceExtensionBytes();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    DeviceExtension& Device() { return *static_cast<DeviceExtension*>(streamClass.DeviceExtensionMemory()); }

    // Exactly one completion with the request's status, then readiness.
    void ExpectAnsweredOnce(const HostRequest& request, NTSTATUS status, size_t mark) {
        EXPECT_EQ(request.Status(), status);
        EXPECT_EQ(request.completions, 1u);
        // The mark must be taken just before the request is sent. ElementsAre then accepts exactly
        // these two notices in this order; a second completion, or readiness given before
        // completion, fails.
        EXPECT_THAT(streamClass.NoticesSince(mark), ElementsAre(DeviceCompleted(request, status), DeviceReady()));
    }

    ULONG PayloadWord(const HostRequest& request, size_t word) {
        ULONG value;
        // Words are counted after the property header: word 64 is read from byte 24 + 256 = 280.
        // Copying avoids reading a ULONG through a pointer into a byte buffer.
        std::memcpy(&value, request.buffer.data() + kPayloadOffset + word * 4, 4);
        return value;
    }

    host::KernelServices kernel;
    StreamClassHost streamClass;
    uint64_t driverObject = 0;
    UNICODE_STRING registryPath{};
};

// Commands answered without any work of the driver's own.
struct CommandCase {
    // Becomes part of the generated test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* Name;
    // Kept as a plain number so that the table can also hold a value with no SRB_COMMAND name,
    // such as 0x10F.
    ULONG Command;
    bool WithIrp;
    NTSTATUS Status;
};

// The unknown device command appears twice because its status depends on the IRP: success with
// one, not implemented without.
const CommandCase kCommandCases[] = {
    {"ChangePowerState", SRB_CHANGE_POWER_STATE, true, STATUS_SUCCESS},
    {"UninitializeDevice", SRB_UNINITIALIZE_DEVICE, true, STATUS_SUCCESS},
    {"UnknownDeviceCommandWithIrp", SRB_UNKNOWN_DEVICE_COMMAND, true, STATUS_SUCCESS},
    {"UnknownDeviceCommandWithoutIrp", SRB_UNKNOWN_DEVICE_COMMAND, false, STATUS_NOT_IMPLEMENTED},
    {"OpenDeviceInstance", SRB_OPEN_DEVICE_INSTANCE, true, STATUS_NOT_IMPLEMENTED},
    {"CloseDeviceInstance", SRB_CLOSE_DEVICE_INSTANCE, true, STATUS_NOT_IMPLEMENTED},
    {"PagingOutDriver", SRB_PAGING_OUT_DRIVER, true, STATUS_NOT_IMPLEMENTED},
    {"InitializationComplete", SRB_INITIALIZATION_COMPLETE, true, STATUS_NOT_IMPLEMENTED},
    {"SurpriseRemoval", SRB_SURPRISE_REMOVAL, true, STATUS_NOT_IMPLEMENTED},
    {"StreamCommandReadData", SRB_READ_DATA, true, STATUS_NOT_IMPLEMENTED},
    {"StreamCommandUnknownStreamCommand", SRB_UNKNOWN_STREAM_COMMAND, true, STATUS_NOT_IMPLEMENTED},
    {"CommandBeyondTheTable", 0x10F, true, STATUS_NOT_IMPLEMENTED},
};

class AdapterCommands : public AdapterRequestsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(AdapterCommands, AreAnsweredOnceWithoutTouchingTheDevice) {
    const CommandCase& c = GetParam();
    streamClass.InitializeDevice();
    // Taken after initialisation, which itself changes the record, so that a difference at the end
    // can come only from the command under test.
    const std::vector<uint8_t> device = DeviceBytes();
    const size_t mark = streamClass.Mark();
    const HostRequest& request = streamClass.SendDeviceRequest(static_cast<SRB_COMMAND>(c.Command), c.WithIrp);
    ExpectAnsweredOnce(request, c.Status, mark);
    // Comparing the whole record catches a write to any field, not just to those a command might
    // be expected to change.
    EXPECT_EQ(DeviceBytes(), device);
}

INSTANTIATE_TEST_SUITE_P(Table, AdapterCommands, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.Name; });

TEST_F(AdapterRequestsTest, InitialisationAddsTheDefaultsToWhatTheRecordHolds) {
    std::vector<uint8_t> before(streamClass.DeviceExtensionBytes().size());
    // A varied pattern (11, 48, 85 and so on) instead of zeros makes it visible if initialisation
    // clears the record or stores a default over bits already there.
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 37 + 11);
    std::copy(before.begin(), before.end(), streamClass.DeviceExtensionBytes().begin());
    // With -1 in each entry beforehand, the 20s expected below must have been written by this
    // initialisation.
    std::fill(std::begin(LineSchedule), std::end(LineSchedule), -1);

    const size_t mark = streamClass.Mark();
    const HostRequest& request = streamClass.InitializeDevice();

    ExpectAnsweredOnce(request, STATUS_SUCCESS, mark);
    EXPECT_EQ(request.config.StreamDescriptorSize, kStreamDescriptorSize);  // 200 on 32-bit x86
    std::vector<uint8_t> expected = before;
    // Builds the expected record by setting bits in the old pattern. Bits already set stay set,
    // which is what tells adding a default from assigning it.
    auto orWord = [&](size_t offset, ULONG bits) {
        ULONG word;
        std::memcpy(&word, expected.data() + offset, 4);
        word |= bits;
        std::memcpy(expected.data() + offset, &word, 4);
    };
    orWord(offsetof(DeviceExtension, Filters.RequestedScanlines), 0x000FFC00);            // lines 10 to 19
    // The array is addressed in bytes here: word 64 lies 64 * 4 = 256 bytes in, and its first bit
    // is substream 64 * 32 = 2048.
    orWord(offsetof(DeviceExtension, Filters.RequestedSubstreams) + 64 * 4, 0xFFFFFFFF);  // 2048 to 2079
    // Bytes outside the two words must still hold the pattern, so a new default in the driver
    // needs its own orWord line here.
    EXPECT_EQ(DeviceBytes(), expected);
    EXPECT_THAT(LineSchedule, ::testing::Each(20));
}

TEST_F(AdapterRequestsTest, InitialisationWithAnAccessRangeIsRefusedButResetsTheSchedule) {
    std::fill(std::begin(LineSchedule), std::end(LineSchedule), -1);
    // The snapshot comes before the only initialisation in this test, since a refused one must
    // leave the record exactly as it was.
    const std::vector<uint8_t> device = DeviceBytes();
    const size_t mark = streamClass.Mark();
    const HostRequest& request = streamClass.InitializeDevice({.numberOfAccessRanges = 1});

    ExpectAnsweredOnce(request, STATUS_NO_SUCH_DEVICE, mark);
    EXPECT_EQ(request.config.StreamDescriptorSize, 0u);
    EXPECT_EQ(DeviceBytes(), device);
    // The schedule is reset even though the request fails, so the reset must not be made to depend
    // on the access range check.
    EXPECT_THAT(LineSchedule, ::testing::Each(20));
}

// Device properties go through the platform's routing, which needs the
// stream information; the device-level items ask for a property as large as
// their data.
TEST_F(AdapterRequestsTest, DeviceDefaultsReadBackThroughDeviceProperties) {
    streamClass.InitializeDevice();
    streamClass.GetStreamInfo();
    // The buffer holds the 24-byte header and 128 bytes of data, 32 words of scanline bits. The
    // 0xEE filling shows up in the comparisons if part of the answer is left unwritten.
    const HostRequest& scanlines = streamClass.DeviceProperty(
        SRB_GET_DEVICE_PROPERTY, {KSPROPSETID_VBICodecFiltering, KSPROPERTY_VBICODECFILTERING_SCANLINES_REQUESTED_BIT_ARRAY,
                                  KSPROPERTY_TYPE_GET},
        std::vector<uint8_t>(kPayloadOffset + 128, 0xEE), 128);
    // Fatal, because the payload words mean nothing unless the read succeeded.
    ASSERT_EQ(scanlines.Status(), STATUS_SUCCESS);
    EXPECT_EQ(scanlines.srb.ActualBytesTransferred, 128u);
    EXPECT_EQ(PayloadWord(scanlines, 0), 0x000FFC00u);
    for (size_t word = 1; word < 32; ++word) EXPECT_EQ(PayloadWord(scanlines, word), 0u) << word;

    const HostRequest& substreams = streamClass.DeviceProperty(
        SRB_GET_DEVICE_PROPERTY, {KSPROPSETID_VBICodecFiltering, KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_REQUESTED_BIT_ARRAY,
                                  KSPROPERTY_TYPE_GET},
        std::vector<uint8_t>(kPayloadOffset + 512, 0xEE), 512);
    ASSERT_EQ(substreams.Status(), STATUS_SUCCESS);
    // 512 bytes make 128 words, and only word 64 carries the default. The word index is printed on
    // failure to show which one differs.
    for (size_t word = 0; word < 128; ++word)
        EXPECT_EQ(PayloadWord(substreams, word), word == 64 ? 0xFFFFFFFFu : 0u) << word;
}

TEST_F(AdapterRequestsTest, DevicePropertySetIsWhatTheNextGetReturns) {
    streamClass.InitializeDevice();
    streamClass.GetStreamInfo();
    std::vector<uint8_t> data(kPayloadOffset + 128, 0);
    // The bytes run from 1 to 128, all different and none zero, so a shifted, swapped or shortened
    // copy cannot compare equal.
    for (size_t i = 0; i < 128; ++i) data[kPayloadOffset + i] = static_cast<uint8_t>(i + 1);
    const KSPROPERTY property = {KSPROPSETID_VBICodecFiltering,
                                 KSPROPERTY_VBICODECFILTERING_SCANLINES_REQUESTED_BIT_ARRAY, KSPROPERTY_TYPE_SET};
    EXPECT_EQ(streamClass.DeviceProperty(SRB_SET_DEVICE_PROPERTY, property, data, 128).Status(), STATUS_SUCCESS);
    // The set replaces the defaults instead of adding to them. The first word sent is 0x04030201;
    // combined with the default 0x000FFC00 it would read 0x040FFE01 and fail here.
    EXPECT_EQ(std::memcmp(&Device().Filters.RequestedScanlines, data.data() + kPayloadOffset, 128), 0);

    const HostRequest& read = streamClass.DeviceProperty(
        SRB_GET_DEVICE_PROPERTY, {property.Set, property.Id, KSPROPERTY_TYPE_GET},
        std::vector<uint8_t>(kPayloadOffset + 128, 0xEE), 128);
    // Only the payloads are compared, as the bytes before them belong to the property header.
    EXPECT_EQ(std::vector<uint8_t>(read.buffer.begin() + kPayloadOffset, read.buffer.end()),
              std::vector<uint8_t>(data.begin() + kPayloadOffset, data.end()));
}

// Nothing on the platform writes the device's discovered arrays (their set
// direction is not announced), so the test puts bits there itself.
TEST_F(AdapterRequestsTest, DeviceDiscoveredArraysAreReadAndCleared) {
    streamClass.InitializeDevice();
    streamClass.GetStreamInfo();
    // Word 3 covers substreams 96 to 127. A single word away from the start also shows that the
    // position is kept in the answer.
    Device().Filters.DiscoveredSubstreams.SubstreamMask[3] = 0x12345678;
    const KSPROPERTY property = {KSPROPSETID_VBICodecFiltering,
                                 KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_DISCOVERED_BIT_ARRAY, KSPROPERTY_TYPE_GET};
    const HostRequest& first =
        streamClass.DeviceProperty(SRB_GET_DEVICE_PROPERTY, property, std::vector<uint8_t>(kPayloadOffset + 512), 512);
    EXPECT_EQ(PayloadWord(first, 3), 0x12345678u);
    // The same request again: the first read hands the bits over and clears them, so a reader must
    // keep what it got.
    const HostRequest& second =
        streamClass.DeviceProperty(SRB_GET_DEVICE_PROPERTY, property, std::vector<uint8_t>(kPayloadOffset + 512), 512);
    EXPECT_EQ(PayloadWord(second, 3), 0u);
    // Checks the record itself as well as the second answer, across the whole array.
    EXPECT_THAT(Device().Filters.DiscoveredSubstreams.SubstreamMask, ::testing::Each(0u));
}

TEST_F(AdapterRequestsTest, StreamInformationComesBackInTheAnnouncedBuffer) {
    streamClass.InitializeDevice();
    const size_t mark = streamClass.Mark();
    const HostRequest& request = streamClass.GetStreamInfo();
    ExpectAnsweredOnce(request, STATUS_SUCCESS, mark);
    // The pointer is checked fatally before it is followed; the same holds for the stream
    // information below.
    ASSERT_NE(streamClass.DescribedStreamHeader(), nullptr);
    EXPECT_EQ(streamClass.DescribedStreamHeader()->NumberOfStreams, 2u);
    ASSERT_NE(streamClass.DescribedStreamInfo(1), nullptr);
    EXPECT_EQ(streamClass.DescribedStreamInfo(1)->DataFlow, KSPIN_DATAFLOW_OUT);
}

TEST_F(AdapterRequestsTest, IntersectionAnswersTheSizeThenTheFormat) {
    streamClass.InitializeDevice();
    size_t mark = streamClass.Mark();
    // Room for only four bytes asks for the size of the format, and the answer is that size as one
    // ULONG.
    const HostRequest& query = streamClass.Intersect(kInputStream, BytesOf(VbiRangeA), 4);
    ExpectAnsweredOnce(query, STATUS_SUCCESS, mark);
    ULONG needed = 0;
    std::memcpy(&needed, query.buffer.data(), 4);
    EXPECT_EQ(needed, 112u);

    // A new mark leaves the first query's two notices out of the second check.
    mark = streamClass.Mark();
    // Two streams are announced, numbered 0 and 1, so 2 is the first number beyond them. The
    // buffer has the full 112 bytes, so its size cannot be the reason for the refusal.
    const HostRequest& beyond = streamClass.Intersect(2, BytesOf(VbiRangeA), 112);
    ExpectAnsweredOnce(beyond, STATUS_NOT_IMPLEMENTED, mark);
}

TEST_F(AdapterRequestsTest, StreamsOpenAndCloseThroughTheAdapter) {
    streamClass.InitializeDevice();
    // The format for opening comes from the driver's own intersection, so the open is tried with
    // one it offered itself.
    const std::vector<uint8_t> format = streamClass.IntersectFormat(kInputStream, BytesOf(VbiRangeA));
    ASSERT_EQ(format.size(), 112u);
    // Filled after InitializeDevice, which also resets the schedule, so that the 20s below can
    // come only from opening the stream.
    std::fill(std::begin(LineSchedule), std::end(LineSchedule), -1);

    size_t mark = streamClass.Mark();
    const HostRequest& open = streamClass.OpenStream(kInputStream, format);
    ExpectAnsweredOnce(open, STATUS_SUCCESS, mark);
    EXPECT_TRUE(streamClass.StreamOpen(kInputStream));
    EXPECT_EQ(Device().OpenCount[kInputStream], 1u);
    EXPECT_THAT(LineSchedule, ::testing::Each(20));

    mark = streamClass.Mark();
    const HostRequest& close = streamClass.CloseStream(kInputStream);
    ExpectAnsweredOnce(close, STATUS_SUCCESS, mark);
    // Closing must undo both traces of the open: the count returns to 0 and the stream's instance
    // slot is empty again.
    EXPECT_EQ(Device().OpenCount[kInputStream], 0u);
    EXPECT_EQ(Device().InstanceTable[kInputStream], nullptr);
}

}  // namespace
