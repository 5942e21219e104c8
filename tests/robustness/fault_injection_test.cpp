// Faults injected through the stand-ins' one-shot knobs: every call the
// driver makes into the kernel while it loads failing in turn, the
// registration failing, and requests the driver must turn away or release
// (null and short buffers, cancels of requests nobody holds, stops and
// closes while a read is held). Each must be answered with a status, leave
// nothing held and no reference behind, and let the driver work normally
// afterwards.
#include "adapter/driver_entry.h"
#include "loader/driver_loader.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "streams/filtering_properties.h"
#include "streams/stream_state.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/driver_under_test.h"
#include "tests/support/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using host::ControlReady;
using host::DataReady;
using host::DataRequest;
using host::HostRequest;
using host::InputFrame;
using host::Notice;
using host::StreamCompleted;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------
// Load

// What the driver ends up with when one call of the load fails; the
// settings under the key are DebugLevel 3 and WDM_Driver "codec.sys".
struct LoadFault {
    host::PlatformCall service;
    unsigned call;  // 0 for the first call of the load to that service
    NTSTATUS injected;
    ULONG debugLevel;
    const char* tracePrefix;
    bool linkCreated;
};

constexpr LoadFault kLoadFaults[] = {
    // The key does not open: both settings keep their defaults.
    {host::PlatformCall::ZwOpenKey, 0, STATUS_UNSUCCESSFUL, 0, "WDM_Driver: ", true},
    // A failed read loses that setting only.
    {host::PlatformCall::ZwQueryValueKey, 0, STATUS_INSUFFICIENT_RESOURCES, 0, "codec: ", true},
    {host::PlatformCall::ZwQueryValueKey, 1, STATUS_INSUFFICIENT_RESOURCES, 3, "WDM_Driver: ", true},
    // So does a failed allocation of the read's block.
    {host::PlatformCall::ExAllocatePoolWithTag, 0, STATUS_INSUFFICIENT_RESOURCES, 0, "codec: ", true},
    {host::PlatformCall::ExAllocatePoolWithTag, 1, STATUS_INSUFFICIENT_RESOURCES, 3, "WDM_Driver: ", true},
    // The link's result is ignored: the load succeeds without it.
    {host::PlatformCall::IoCreateSymbolicLink, 0, STATUS_OBJECT_NAME_COLLISION, 3, "codec: ", false},
};

const LoadFault* FindLoadFault(host::PlatformCall service, unsigned call) {
    for (const LoadFault& fault : kLoadFaults)
        if (service == fault.service && call == fault.call) return &fault;
    return nullptr;
}

void AddSettings(loader::DriverLoader& loader) {
    loader.Kernel().SetDword(host::kServiceKeyPath, u"DebugLevel", 3);
    loader.Kernel().SetString(host::kServiceKeyPath, u"WDM_Driver", u"codec.sys");
}

// After a faulty load, the driver still runs as it should: the graph starts,
// a frame with teletext comes back as a sample, and the teardown finds
// nothing left behind.
void ExpectNormalRunAfterwards(loader::DriverLoader& loader) {
    ASSERT_TRUE(loader.Initialize().Ok());
    const std::vector<uint8_t> input = loader.IntersectInput();
    const std::vector<uint8_t> output = loader.IntersectOutput();
    ASSERT_TRUE(loader.OpenInput(input).Ok());
    ASSERT_TRUE(loader.OpenOutput(output).Ok());
    ASSERT_TRUE(loader.Run().Ok());
    const InputFrame frame = TeletextFrame({3});
    size_t samples = 0;
    for (LONG i = 0; i <= kScheduleAfterReset; ++i) samples += loader.SendFrame(frame.info, frame.samples).size();
    EXPECT_EQ(samples, 1u);
    EXPECT_THAT(loader.Teardown(), IsEmpty());
}

// Every call of each service is made to fail in turn, until the load makes
// no further call to it; each of them must be one the table knows.
TEST(LoadFaults, EveryKernelCallOfTheLoadFailingInTurnKeepsTheDefaultsAndLeavesNothingHeld) {
    size_t injected = 0;
    for (const host::PlatformCall service :
         {host::PlatformCall::ZwOpenKey, host::PlatformCall::ZwQueryValueKey, host::PlatformCall::ExAllocatePoolWithTag,
          host::PlatformCall::IoCreateSymbolicLink}) {
        for (unsigned call = 0;; ++call) {
            SCOPED_TRACE(std::string(host::CallName(service)) + " call " + std::to_string(call));
            loader::DriverLoader loader(TestDriverImage());
            AddSettings(loader);
            loader.Kernel().FailCall(service, call, STATUS_INSUFFICIENT_RESOURCES);
            const loader::StartResult loaded = loader.Load();
            if (loader.Kernel().CallFailurePending(service)) {
                // The load makes no such call: nothing was injected.
                EXPECT_TRUE(loaded.Ok());
                EXPECT_EQ(DriverDebugLevel(), 3u);
                EXPECT_STREQ(DriverTracePrefix().data(), "codec: ");
                loader.Teardown();
                break;
            }
            ++injected;
            const LoadFault* expected = FindLoadFault(service, call);
            ASSERT_NE(expected, nullptr) << "the load makes a call the table does not know";
            EXPECT_TRUE(loaded.Ok()) << loaded.Message();
            EXPECT_EQ(DriverDebugLevel(), expected->debugLevel);
            EXPECT_STREQ(DriverTracePrefix().data(), expected->tracePrefix);
            EXPECT_EQ(loader.Kernel().SymbolicLinks().size(), expected->linkCreated ? 1u : 0u);
            EXPECT_THAT(loader.Kernel().BlocksHeld(), IsEmpty());
            EXPECT_EQ(loader.Kernel().OpenKeyCount(), 0u);
            ExpectNormalRunAfterwards(loader);
        }
    }
    EXPECT_EQ(injected, std::size(kLoadFaults));
}

TEST(LoadFaults, FailedRegistrationIsReturnedAndTheLinkIsStillCreated) {
    loader::DriverLoader loader(TestDriverImage());
    AddSettings(loader);
    loader.StreamClass().FailNextCall(host::PlatformCall::StreamClassRegisterAdapter, STATUS_INSUFFICIENT_RESOURCES);

    const loader::StartResult loaded = loader.Load();

    EXPECT_EQ(loaded.Status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(loader.StreamClass().Registered());
    EXPECT_EQ(loader.Kernel().SymbolicLinks().size(), 1u);
    EXPECT_THAT(loader.Kernel().BlocksHeld(), IsEmpty());
    EXPECT_EQ(loader.Kernel().OpenKeyCount(), 0u);
    EXPECT_THAT(loader.Teardown(), IsEmpty());
}

// ---------------------------------------------------------------------------
// Requests. The fixture reads no stream information, so the stand-in
// routes no property: each reaches the handlers exactly as sent.

class RequestFaults : public DriverTest {
protected:
    // A stopped or running graph with a read waiting on the output stream.
    HostRequest& RunningWithReadHeld() {
        OpenBothStreams();
        RunBothStreams();
        HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize, 0x5A);
        EXPECT_FALSE(read.Completed());
        return read;
    }
};

KSPROPERTY Property(const GUID& set, ULONG id, ULONG flags) {
    KSPROPERTY property{};
    property.Set = set;
    property.Id = id;
    property.Flags = flags;
    return property;
}

struct BufferFault {
    const char* name;
    bool device;
    GUID set;
    ULONG id;
    bool get;
    ULONG size;             // data buffer bytes (0: no buffer at all)
    NTSTATUS status;
    ULONG transferred;
    ULONG writtenFrom;      // bytes of the buffer the driver may write
    ULONG writtenTo;
};

constexpr uint8_t kPoison = 0xC3;

const BufferFault kBufferFaults[] = {
    {"stream get of scan lines, no buffer", false, KSPROPSETID_VBICodecFiltering, 1, true, 0, STATUS_SUCCESS, 0, 0, 0},
    {"stream get of scan lines, buffer shorter than the header", false, KSPROPSETID_VBICodecFiltering, 1, true, 20,
     STATUS_SUCCESS, 0, 0, 0},
    {"stream get of scan lines, 6 bytes of payload", false, KSPROPSETID_VBICodecFiltering, 1, true, 30, STATUS_SUCCESS,
     6, 24, 30},
    {"stream set of substreams, no buffer", false, KSPROPSETID_VBICodecFiltering, 3, false, 0, STATUS_SUCCESS, 0, 0, 0},
    {"stream set of substreams, 10 bytes of payload", false, KSPROPSETID_VBICodecFiltering, 3, false, 34,
     STATUS_SUCCESS, 10, 0, 0},
    {"allocator framing, no buffer", false, KSPROPSETID_Connection, 3, true, 0, STATUS_BUFFER_TOO_SMALL, 0, 0, 0},
    {"allocator framing, 23 bytes", false, KSPROPSETID_Connection, 3, true, 23, STATUS_BUFFER_TOO_SMALL, 0, 0, 0},
    {"device get of discovered scan lines, no buffer", true, KSPROPSETID_VBICodecFiltering, 2, true, 0,
     STATUS_SUCCESS, 0, 0, 0},
    {"device set of requested scan lines, 23 bytes", true, KSPROPSETID_VBICodecFiltering, 1, false, 23,
     STATUS_SUCCESS, 0, 0, 0},
};

TEST_F(RequestFaults, PropertyRequestsWithNullOrShortBuffersAreAnsweredWithoutTouchingMore) {
    OpenBothStreams();
    for (const BufferFault& fault : kBufferFaults) {
        SCOPED_TRACE(fault.name);
        const FilterSets streamBefore = Stream(kInputStream).Filters;
        const FilterSets deviceBefore = Device().Filters;
        const KSPROPERTY property = Property(fault.set, fault.id, fault.get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET);
        const SRB_COMMAND command = fault.device ? (fault.get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY)
                                                 : (fault.get ? SRB_GET_STREAM_PROPERTY : SRB_SET_STREAM_PROPERTY);
        std::vector<uint8_t> data(fault.size, kPoison);
        const HostRequest& request = fault.device ? host.DeviceProperty(command, property, data)
                                                  : host.StreamProperty(kInputStream, command, property, data);

        ASSERT_TRUE(request.Completed());
        EXPECT_EQ(request.Status(), fault.status);
        if (fault.status == STATUS_SUCCESS) {
            EXPECT_EQ(request.srb.ActualBytesTransferred, fault.transferred);
        }
        for (ULONG i = 0; i < fault.size; ++i) {
            if (i >= fault.writtenFrom && i < fault.writtenTo) continue;
            ASSERT_EQ(request.buffer[i], kPoison) << "byte " << i << " written";
        }
        // Only a set with payload changes a set, and only its first bytes.
        const FilterSets& streamAfter = Stream(kInputStream).Filters;
        const FilterSets& deviceAfter = Device().Filters;
        if (fault.get || fault.transferred == 0) {
            EXPECT_EQ(std::memcmp(&streamAfter, &streamBefore, sizeof(FilterSets)), 0);
            EXPECT_EQ(std::memcmp(&deviceAfter, &deviceBefore, sizeof(FilterSets)), 0);
        } else {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&streamAfter.RequestedSubstreams);
            for (ULONG i = 0; i < fault.transferred; ++i) EXPECT_EQ(bytes[i], kPoison);
            EXPECT_EQ(std::memcmp(bytes + fault.transferred,
                                  reinterpret_cast<const uint8_t*>(&streamBefore.RequestedSubstreams) + fault.transferred,
                                  sizeof(VBICODECFILTERING_NABTS_SUBSTREAMS) - fault.transferred),
                      0);
        }
    }
}

struct DataFault {
    const char* name;
    ULONG stream;
    DataRequest request;
    NTSTATUS status;
};

DataRequest WithoutBufferArray() {
    DataRequest request;
    request.withoutBufferArray = true;
    return request;
}
DataRequest WithoutData(SRB_COMMAND command) {
    DataRequest request;
    request.command = command;
    request.buffer.assign(872, 0);
    request.header.FrameExtent = 872;
    request.withoutData = true;
    return request;
}
DataRequest FrameWithShortHeader() {
    const InputFrame frame = TeletextFrame({0});
    DataRequest request;
    request.command = SRB_WRITE_DATA;
    request.frameInfo = frame.info;
    request.buffer = frame.samples;
    request.header.FrameExtent = request.header.DataUsed = static_cast<ULONG>(frame.samples.size());
    request.headerBytes = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO) - 1;
    return request;
}

TEST_F(RequestFaults, DataRequestsWithoutUsableBuffersAreTurnedAwayAtOnce) {
    const std::vector<DataFault> faults = {
        {"read without a buffer array", kOutputStream, WithoutBufferArray(), STATUS_INVALID_PARAMETER},
        {"read without a data buffer", kOutputStream, WithoutData(SRB_READ_DATA), STATUS_INVALID_PARAMETER},
        {"frame without a buffer array", kInputStream, WithoutBufferArray(), STATUS_INVALID_PARAMETER},
        {"frame without a data buffer", kInputStream, WithoutData(SRB_WRITE_DATA), STATUS_INVALID_PARAMETER},
        {"frame whose header is too short for its frame information", kInputStream, FrameWithShortHeader(),
         STATUS_INVALID_PARAMETER},
    };
    OpenBothStreams();
    RunBothStreams();
    for (const DataFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const size_t mark = host.Mark();
        const HostRequest& request = host.SendData(fault.stream, fault.request);
        EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(request, fault.status), DataReady(fault.stream)));
        EXPECT_EQ(Stream(fault.stream).PendingRequest, nullptr);
    }
}

// A read too short for the sample header is held, never written, and
// released by the stop; one with room for a single record gets one.
TEST_F(RequestFaults, ShortReadsAreNeverWrittenPastTheirEnd) {
    OpenBothStreams();
    RunBothStreams();
    std::fill(DriverLineSchedule().begin(), DriverLineSchedule().end(), kScheduleCarriesTeletext);
    const InputFrame frame = TeletextFrame({0, 1, 2});

    HostRequest& tiny = host.Read(kOutputStream, kTeletextSampleHeaderSize - 1, kPoison);
    host.Write(kInputStream, frame);
    EXPECT_FALSE(tiny.Completed());
    EXPECT_THAT(tiny.buffer, ::testing::Each(kPoison));
    host.SetState(kOutputStream, KSSTATE_STOP);
    EXPECT_EQ(tiny.Status(), STATUS_CANCELLED);
    host.SetState(kOutputStream, KSSTATE_RUN);

    const ULONG oneRecord = kTeletextSampleHeaderSize + kTeletextLineRecordSize + 5;
    const HostRequest& small = host.Read(kOutputStream, oneRecord, kPoison);
    host.Write(kInputStream, frame);
    ASSERT_TRUE(small.Completed());
    EXPECT_EQ(SampleLineCount(small.buffer), 1u);
    EXPECT_EQ(SampleRecordLine(small.buffer, 0), 5u);
    EXPECT_EQ(small.Header()->DataUsed, oneRecord);
    for (ULONG i = kTeletextSampleHeaderSize + kTeletextLineRecordSize; i < oneRecord; ++i)
        EXPECT_EQ(small.buffer[i], kPoison);
}

// Cancels of requests no stream holds: completed reads and frames, device
// and control requests, and a read already cancelled once.
TEST_F(RequestFaults, CancelOfARequestNoStreamHoldsChangesNothing) {
    HostRequest& held = RunningWithReadHeld();
    HostRequest& frame = host.Write(kInputStream, BlankFrame());
    HostRequest& state = host.GetState(kOutputStream);
    HostRequest& device = host.SendDeviceRequest(SRB_CHANGE_POWER_STATE);
    host.Cancel(held);
    ASSERT_EQ(held.Status(), STATUS_CANCELLED);
    const HostRequest& next = host.Read(kOutputStream, kTeletextSampleSize);

    for (HostRequest* request : {&frame, &state, &device, &held}) {
        SCOPED_TRACE("request #" + std::to_string(request->id));
        const NTSTATUS status = request->Status();
        const size_t mark = host.Mark();
        host.Cancel(*request);
        EXPECT_THAT(host.NoticesSince(mark), IsEmpty());
        EXPECT_EQ(request->Status(), status);
        EXPECT_EQ(request->completions, 1u);
    }
    EXPECT_FALSE(next.Completed());
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, &next.srb);
    host.SetState(kOutputStream, KSSTATE_STOP);
}

TEST_F(RequestFaults, TimeOutOfAHeldReadKeepsItHeld) {
    HostRequest& read = RunningWithReadHeld();
    const size_t mark = host.Mark();
    read.srb.TimeoutCounter = 15;

    host.TimeOut(read);

    EXPECT_THAT(host.NoticesSince(mark), IsEmpty());
    EXPECT_EQ(read.srb.TimeoutCounter, 0u);
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, &read.srb);
    host.SetState(kOutputStream, KSSTATE_STOP);
}

// Stopping releases the held read once; stopping again, or stopping the
// input stream (which never holds a frame past its call), does nothing.
TEST_F(RequestFaults, StopsWhileAReadIsHeldReleaseItExactlyOnce) {
    HostRequest& read = RunningWithReadHeld();
    read.Header()->DataUsed = 99;
    size_t mark = host.Mark();

    const HostRequest& stop = host.SetState(kOutputStream, KSSTATE_STOP);

    EXPECT_THAT(host.NoticesSince(mark),
                ElementsAre(StreamCompleted(read, STATUS_CANCELLED), DataReady(kOutputStream),
                            StreamCompleted(stop, STATUS_SUCCESS), ControlReady(kOutputStream)));
    EXPECT_EQ(read.Header()->DataUsed, 0u);
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, nullptr);
    for (ULONG stream : {kOutputStream, kInputStream}) {
        mark = host.Mark();
        const HostRequest& again = host.SetState(stream, KSSTATE_STOP);
        EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(again, STATUS_SUCCESS), ControlReady(stream)));
    }
    EXPECT_EQ(read.completions, 1u);
}

// Closing with a read held releases it; nothing of the closed stream stays
// reachable from the device, and a later cancel finds nothing.
TEST_F(RequestFaults, CloseWhileAReadIsHeldReleasesItAndLeavesNoReference) {
    HostRequest& read = RunningWithReadHeld();
    const auto* closed = static_cast<const StreamExtension*>(host.StreamExtensionMemory(kOutputStream));

    host.CloseStream(kOutputStream);
    const size_t mark = host.Mark();
    host.Cancel(read);
    host.Write(kInputStream, TeletextFrame({0}));

    EXPECT_EQ(read.Status(), STATUS_CANCELLED);
    EXPECT_EQ(read.completions, 1u);
    EXPECT_EQ(closed->PendingRequest, nullptr);
    EXPECT_EQ(Device().InstanceTable[kOutputStream], nullptr);
    EXPECT_EQ(Device().OpenCount[kOutputStream], 0u);
    // Only the frame's own completion: the closed stream is out of reach.
    const std::vector<Notice> notices = host.NoticesSince(mark);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].stream, kInputStream);
}

}  // namespace
