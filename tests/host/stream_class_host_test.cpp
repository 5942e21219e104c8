// The stream class stand-in on its own, against a minimal minidriver that
// does what each test tells it: the records and buffers it builds, the
// readiness rules it enforces, and every protocol breach it reports.
#include "host/stream_class_host.h"
#include "slicer/teletext_sample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using host::BytesOf;
using host::DataReady;
using host::DeviceReady;
using host::HostRequest;
using host::InputFrame;
using host::StreamClassHost;
using host::StreamCompleted;
using host::kHostRequestTimeoutSeconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The three sizes differ from one another, so a host that used one in place of another would fail
// a size check.
constexpr ULONG kFakeDeviceExtensionSize = 96;
constexpr ULONG kFakeStreamExtensionSize = 200;
constexpr ULONG kFakeDescriptorSize = 120;

// What the minimal minidriver saw and is told to do. Its callbacks are
// plain functions, so they reach the test's instance through this pointer.
struct FakeDriver {
    // The three switches make the driver withhold both the completion and the readiness notice,
    // each for one kind of request. They may be changed between requests, as each callback reads
    // them when it is called.
    bool holdData = false;       // keep data requests instead of completing them
    bool leaveControl = false;   // return from the control handler without completing
    bool leaveDevice = false;    // likewise for device requests
    // Copies are needed because the live block changes: a read arrives with STATUS_PENDING and has
    // another status by the time the call returns.
    std::vector<HW_STREAM_REQUEST_BLOCK> received;  // copies, as each request arrived
    // Requests still owed a completion, newest at the back. A test must complete them, or account
    // for them, before its end.
    std::vector<PHW_STREAM_REQUEST_BLOCK> held;
    std::vector<PHW_STREAM_REQUEST_BLOCK> cancelled;
    std::vector<PHW_STREAM_REQUEST_BLOCK> timedOut;
};
// Set by the fixture for the length of one test. The callbacks use it unchecked, so a request may
// reach them only while a fixture exists; the lifetime tests at the end register no driver and so
// never get that far.
FakeDriver* fake = nullptr;

// Completes a stream request and then announces readiness for the next, the order the notice tests
// expect. The block is read again after its completion notice, so the host has to keep it alive
// beyond that point.
void CompleteStream(PHW_STREAM_REQUEST_BLOCK srb, STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE next) {
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
    StreamClassStreamNotification(next, srb->StreamObject);
}

// Records the request as it arrived, then either keeps it for CompleteHeld or completes it within
// the call.
VOID STREAMAPI FakeData(PHW_STREAM_REQUEST_BLOCK srb) {
    fake->received.push_back(*srb);
    if (fake->holdData) {
        fake->held.push_back(srb);
        return;
    }
    // Set before the notice, because the host records the status a request has at that moment.
    srb->Status = STATUS_SUCCESS;
    CompleteStream(srb, ReadyForNextStreamDataRequest);
}

VOID STREAMAPI FakeControl(PHW_STREAM_REQUEST_BLOCK srb) {
    fake->received.push_back(*srb);
    if (fake->leaveControl) return;
    srb->Status = STATUS_SUCCESS;
    CompleteStream(srb, ReadyForNextStreamControlRequest);
}

// Answers device requests. Two of them have side effects that later requests depend on: opening a
// stream installs its data and control handlers, and initialisation announces the size of the
// stream descriptor.
VOID STREAMAPI FakeReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    fake->received.push_back(*srb);
    if (fake->leaveDevice) return;
    srb->Status = STATUS_SUCCESS;
    // The handlers have to be in the stream object before the open completes, since they are how
    // data and control requests reach this driver.
    if (srb->Command == SRB_OPEN_STREAM) {
        srb->StreamObject->ReceiveDataPacket = FakeData;
        srb->StreamObject->ReceiveControlPacket = FakeControl;
    }
    if (srb->Command == SRB_INITIALIZE_DEVICE) srb->CommandData.ConfigInfo->StreamDescriptorSize = kFakeDescriptorSize;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
    StreamClassDeviceNotification(ReadyForNextDeviceRequest, srb->HwDeviceExtension);
}

// Cancelling and timing out are only recorded. The request stays outstanding until the test
// completes it.
VOID STREAMAPI FakeCancel(PHW_STREAM_REQUEST_BLOCK srb) { fake->cancelled.push_back(srb); }
VOID STREAMAPI FakeTimeout(PHW_STREAM_REQUEST_BLOCK srb) { fake->timedOut.push_back(srb); }

// A registration the host accepts as it stands. The refusal cases each change one field of it.
HW_INITIALIZATION_DATA FakeInitializationData() {
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    data.HwReceivePacket = FakeReceivePacket;
    data.HwCancelPacket = FakeCancel;
    data.HwRequestTimeoutHandler = FakeTimeout;
    data.DeviceExtensionSize = kFakeDeviceExtensionSize;
    data.PerStreamExtensionSize = kFakeStreamExtensionSize;
    return data;
}

// Ties a fake driver to a host for one test. TearDown expects Finish to return nothing, so a test
// that provokes an error must take it with TakeErrors, and one that holds a request must complete
// it or collect the report itself.
class StreamClassHostTest : public ::testing::Test {
protected:
    StreamClassHostTest() { fake = &driver; }
    ~StreamClassHostTest() override { fake = nullptr; }
    void TearDown() override { EXPECT_THAT(host.Finish(), IsEmpty()); }

    // The data is a local that is gone when this returns, so whatever the host needs later it must
    // have copied.
    void Register() {
        HW_INITIALIZATION_DATA data = FakeInitializationData();
        ASSERT_EQ(StreamClassRegisterAdapter(&driverObject, &registryPath, &data), STATUS_SUCCESS);
    }
    // The open request itself is now in driver.received; a test that counts arrivals has to clear
    // the list first.
    void RegisterAndOpen(ULONG stream) {
        Register();
        ASSERT_EQ(host.OpenStream(stream, {}).Status(), STATUS_SUCCESS);
    }
    // Completes the request the fake holds, as the driver would.
    void CompleteHeld(NTSTATUS status) {
        // back() on an empty vector is undefined. The assertion leaves only this helper, and the
        // test goes on with a failure recorded.
        ASSERT_FALSE(driver.held.empty());
        PHW_STREAM_REQUEST_BLOCK srb = driver.held.back();
        driver.held.pop_back();
        srb->Status = status;
        // Always the data notice, since only FakeData puts requests into held.
        CompleteStream(srb, ReadyForNextStreamDataRequest);
    }

    FakeDriver driver;
    StreamClassHost host;
    // These two exist for their addresses, which the registration test expects to get back
    // unchanged.
    int driverObject = 0;
    int registryPath = 0;
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(StreamClassHostTest, RegistrationKeepsTheDataAndAllocatesAZeroedDeviceExtension) {
    Register();
    EXPECT_TRUE(host.Registered());
    EXPECT_EQ(host.InitializationData().HwReceivePacket, FakeReceivePacket);
    EXPECT_EQ(host.InitializationData().PerStreamExtensionSize, kFakeStreamExtensionSize);
    EXPECT_EQ(host.RegisteredDriverObject(), &driverObject);
    EXPECT_EQ(host.RegisteredRegistryPath(), &registryPath);
    ASSERT_EQ(host.DeviceExtensionBytes().size(), kFakeDeviceExtensionSize);
    // The device extension starts zeroed, unlike a stream extension, which the open test below
    // finds filled with 0xA5.
    EXPECT_THAT(host.DeviceExtensionBytes(), ::testing::Each(0));
}

struct RegistrationCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(HW_INITIALIZATION_DATA&);
    NTSTATUS status;
    const char* error;
};

// Each refusal must leave the host unregistered, which is what lets the next case, and the valid
// registration after the loop, start afresh.
TEST_F(StreamClassHostTest, RegistrationThatBreaksTheContractIsRefusedAndReported) {
    const RegistrationCase cases[] = {
        {"SizeTooSmall", [](HW_INITIALIZATION_DATA& d) { d.HwInitializationDataSize -= 1; }, STATUS_REVISION_MISMATCH,
         "announces"},
        {"SizeTooLarge", [](HW_INITIALIZATION_DATA& d) { d.HwInitializationDataSize += 4; }, STATUS_REVISION_MISMATCH,
         "announces"},
        {"NoRequestHandler", [](HW_INITIALIZATION_DATA& d) { d.HwReceivePacket = nullptr; }, STATUS_INVALID_PARAMETER,
         "without HwReceivePacket"},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        HW_INITIALIZATION_DATA data = FakeInitializationData();
        c.change(data);
        EXPECT_EQ(StreamClassRegisterAdapter(nullptr, nullptr, &data), c.status);
        EXPECT_FALSE(host.Registered());
        EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr(c.error)));
    }
    Register();
    HW_INITIALIZATION_DATA again = FakeInitializationData();
    // Only failure is required of a second registration; the exact status is left open.
    EXPECT_NE(StreamClassRegisterAdapter(nullptr, nullptr, &again), STATUS_SUCCESS);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("second time")));
}

// The same data is refused once and then accepted. The injected failure is no breach by the
// driver, so no error is taken here and TearDown still expects none.
TEST_F(StreamClassHostTest, InjectedRegistrationFailureFiresOnce) {
    host.FailNextCall(host::PlatformCall::StreamClassRegisterAdapter, STATUS_INSUFFICIENT_RESOURCES);
    HW_INITIALIZATION_DATA data = FakeInitializationData();
    EXPECT_EQ(StreamClassRegisterAdapter(nullptr, nullptr, &data), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(host.Registered());
    EXPECT_EQ(StreamClassRegisterAdapter(nullptr, nullptr, &data), STATUS_SUCCESS);
    EXPECT_TRUE(host.Registered());
}

// The host returns a request record even when it sends nothing, so callers have to look at
// delivered before trusting the rest.
TEST_F(StreamClassHostTest, DeviceRequestBeforeRegistrationIsNotDelivered) {
    const HostRequest& request = host.InitializeDevice();
    EXPECT_FALSE(request.delivered);
    EXPECT_THAT(driver.received, IsEmpty());
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("before the adapter was registered")));
}

// ---------------------------------------------------------------------------
// Records and buffers

TEST_F(StreamClassHostTest, EachOpenGetsAFreshStreamObjectAndExtensionInTheRegisteredSize) {
    Register();
    const HostRequest& open = host.OpenStream(1, {});
    const HW_STREAM_OBJECT* object = open.srb.StreamObject;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object, host.StreamObject(1));
    EXPECT_EQ(object->StreamNumber, 1u);
    EXPECT_EQ(object->SizeOfThisPacket, sizeof(HW_STREAM_OBJECT));
    EXPECT_EQ(object->HwDeviceExtension, host.DeviceExtensionMemory());
    const auto* extension = static_cast<const uint8_t*>(object->HwStreamExtension);
    // The extension is handed over filled with 0xA5, so a field the driver forgets to initialise
    // does not pass for zero.
    EXPECT_THAT(std::vector<uint8_t>(extension, extension + kFakeStreamExtensionSize), ::testing::Each(0xA5));
    EXPECT_EQ(open.srb.HwDeviceExtension, host.DeviceExtensionMemory());
    EXPECT_EQ(open.srb.Flags, 0u);

    ASSERT_EQ(host.CloseStream(1).Status(), STATUS_SUCCESS);
    EXPECT_FALSE(host.StreamOpen(1));
    const HostRequest& reopen = host.OpenStream(1, {});
    // The closed stream's object is still read here and must differ in address from the new one.
    // The host therefore keeps closed objects, which lets it recognise a late notice that names
    // one.
    EXPECT_NE(reopen.srb.StreamObject, object);
    EXPECT_NE(reopen.srb.StreamObject->HwStreamExtension, object->HwStreamExtension);
}

TEST_F(StreamClassHostTest, ReadCarriesAHeaderAndAnOutputBufferOfOneSample) {
    RegisterAndOpen(1);
    // Drops the open request, so that the read is the only arrival.
    driver.received.clear();
    HostRequest& read = host.Read(1, kTeletextSampleSize);

    ASSERT_EQ(driver.received.size(), 1u);
    // Looks at the copy made on arrival: the request has been completed since, and its status is
    // no longer pending.
    const HW_STREAM_REQUEST_BLOCK& arrived = driver.received[0];
    EXPECT_EQ(arrived.Command, SRB_READ_DATA);
    EXPECT_EQ(arrived.Status, STATUS_PENDING);
    EXPECT_EQ(arrived.Flags, SRB_HW_FLAGS_STREAM_REQUEST | SRB_HW_FLAGS_DATA_TRANSFER);
    EXPECT_EQ(arrived.TimeoutCounter, kHostRequestTimeoutSeconds);
    EXPECT_EQ(arrived.NumberOfBuffers, 1u);
    EXPECT_EQ(arrived.StreamObject, host.StreamObject(1));
    EXPECT_NE(arrived.Irp, nullptr);
    const KSSTREAM_HEADER* header = read.Header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->Size, sizeof(KSSTREAM_HEADER));
    EXPECT_EQ(header->FrameExtent, 872u);
    // A read offers room and carries nothing yet, so the extent is the whole buffer and the used
    // length is 0. A write, in the tests below, sets the used length to the extent.
    EXPECT_EQ(header->DataUsed, 0u);
    EXPECT_EQ(header->Data, read.buffer.data());
    EXPECT_EQ(read.buffer, std::vector<uint8_t>(872, 0));
    EXPECT_EQ(read.FrameInfo(), nullptr);
}

TEST_F(StreamClassHostTest, ACallersBufferWithRoomBeyondItsSizeIsCopiedToOneWithout) {
    RegisterAndOpen(0);
    InputFrame frame;
    // Gives the vector a capacity of 36000 for a size of 100. It is then moved into the call, so a
    // host that simply kept it would keep the spare room as well.
    frame.samples.reserve(36000);
    frame.samples.assign(100, 0x42);
    HostRequest& write = host.Write(0, std::move(frame));
    EXPECT_EQ(write.buffer.capacity(), 100u);  // so that a read past byte 99 is an overrun
    EXPECT_EQ(write.buffer, std::vector<uint8_t>(100, 0x42));
    EXPECT_EQ(write.Header()->FrameExtent, 100u);
}

TEST_F(StreamClassHostTest, WritePlacesTheFrameInformationDirectlyBehindTheHeader) {
    RegisterAndOpen(0);
    InputFrame frame;
    frame.info.ExtendedHeaderSize = sizeof(KS_VBI_FRAME_INFO);
    frame.info.dwFrameFlags = KS_VBI_FLAG_FIELD2;
    frame.info.VBIInfoHeader.StrideInBytes = 2000;
    frame.samples.assign(4000, 0x42);
    frame.presentationTime = {77, 1, 2};
    frame.duration = 200000;
    frame.optionsFlags = 0x20;

    // Passed as a copy, because the frame's own information is compared with the written one
    // afterwards.
    HostRequest& write = host.Write(0, frame);

    const KSSTREAM_HEADER* header = write.Header();
    ASSERT_NE(header, nullptr);
    // The header's size covers the frame information too, which is how a driver can tell that more
    // follows the plain header.
    EXPECT_EQ(header->Size, sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO));
    EXPECT_EQ(header->FrameExtent, 4000u);
    EXPECT_EQ(header->DataUsed, 4000u);
    EXPECT_EQ(header->Data, write.buffer.data());
    EXPECT_EQ(header->PresentationTime.Time, 77);
    EXPECT_EQ(header->Duration, 200000);
    EXPECT_EQ(header->OptionsFlags, 0x20u);
    // header + 1 is the first byte after the header, so this fixes the place of the information
    // and not only its contents.
    const auto* info = reinterpret_cast<const KS_VBI_FRAME_INFO*>(header + 1);
    EXPECT_EQ(info, write.FrameInfo());
    EXPECT_EQ(BytesOf(*info), BytesOf(frame.info));
    EXPECT_EQ(write.Status(), STATUS_SUCCESS);
    EXPECT_EQ(write.completions, 1u);
}

TEST_F(StreamClassHostTest, InitialisationAnnouncesTheDescriptorSizeThatStreamInformationGets) {
    Register();
    const HostRequest& init = host.InitializeDevice({.numberOfAccessRanges = 2});
    EXPECT_EQ(init.config.NumberOfAccessRanges, 2u);
    EXPECT_EQ(init.config.HwDeviceExtension, host.DeviceExtensionMemory());
    // The configuration lives in the request record, so the pointer the driver got stays good as
    // long as the record does.
    EXPECT_EQ(init.srb.CommandData.ConfigInfo, &init.config);
    const HostRequest& info = host.GetStreamInfo();
    // The 120 bytes come from what the fake wrote into the configuration during initialisation.
    // Without that request first, the host would have no announced size to use.
    EXPECT_EQ(info.buffer.size(), kFakeDescriptorSize);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(info.srb.CommandData.StreamBuffer), info.buffer.data());
}

// ---------------------------------------------------------------------------
// Readiness

TEST_F(StreamClassHostTest, SecondDataRequestBeforeReadinessIsAProtocolError) {
    RegisterAndOpen(1);
    driver.holdData = true;
    const HostRequest& first = host.Read(1, kTeletextSampleSize);
    EXPECT_TRUE(first.delivered);
    EXPECT_FALSE(host.IsDataReady(1));

    const HostRequest& second = host.Read(1, kTeletextSampleSize);

    EXPECT_FALSE(second.delivered);
    // Still one: the second read was stopped in the host and never reached the driver.
    EXPECT_EQ(driver.held.size(), 1u);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("before ReadyForNextStreamDataRequest")));

    CompleteHeld(STATUS_SUCCESS);
    EXPECT_TRUE(host.IsDataReady(1));
    EXPECT_TRUE(host.Read(1, kTeletextSampleSize).delivered);
    // The third read was held as well, since holdData is still set, and has to be completed before
    // TearDown.
    CompleteHeld(STATUS_SUCCESS);
}

TEST_F(StreamClassHostTest, ControlRequestLeftUncompletedIsReportedAndBlocksTheNext) {
    RegisterAndOpen(0);
    driver.leaveControl = true;
    const HostRequest& first = host.GetState(0);
    // A control request must be completed before its handler returns. A data request may stay
    // open, and the held read in the test above draws no such error.
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("not completed within the call")));
    const HostRequest& second = host.GetState(0);
    EXPECT_FALSE(second.delivered);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("before ReadyForNextStreamControlRequest")));
    // Only the first request is reported, as the second was never delivered and so is not
    // outstanding. Collecting the report here leaves nothing for TearDown.
    EXPECT_THAT(host.Finish(), ElementsAre(HasSubstr("request #" + std::to_string(first.id))));
}

TEST_F(StreamClassHostTest, DeviceRequestLeftUncompletedIsReportedAndBlocksTheNext) {
    Register();
    driver.leaveDevice = true;
    const HostRequest& first = host.SendDeviceRequest(SRB_UNINITIALIZE_DEVICE);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("not completed within the call")));
    // Refused because the first request gave no readiness notice either; the rule for device
    // requests is the same as for the streams.
    EXPECT_FALSE(host.SendDeviceRequest(SRB_UNINITIALIZE_DEVICE).delivered);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("before ReadyForNextDeviceRequest")));
    EXPECT_THAT(host.Finish(), ElementsAre(HasSubstr("request #" + std::to_string(first.id))));
}

TEST_F(StreamClassHostTest, RequestsToAStreamThatIsNotOpenAreNotDelivered) {
    Register();
    EXPECT_FALSE(host.Read(1, kTeletextSampleSize).delivered);
    EXPECT_FALSE(host.SetState(1, KSSTATE_RUN).delivered);
    // One error for each refused request, one from the data path and one from the control path.
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("not open"), HasSubstr("not open")));
}

// What the loader stops at teardown: the state last delivered to the open
// stream, not one sent to a stream that is not open, and a reopened
// stream's own.
TEST_F(StreamClassHostTest, StateSentIsTheLastStateDeliveredToTheOpenStream) {
    RegisterAndOpen(0);
    EXPECT_EQ(host.StateSent(0), KSSTATE_STOP);
    host.SetState(0, KSSTATE_PAUSE);
    host.SetState(0, KSSTATE_RUN);
    EXPECT_EQ(host.StateSent(0), KSSTATE_RUN);
    // Refused as not open, so the state recorded for stream 1 must stay at stop.
    EXPECT_FALSE(host.SetState(1, KSSTATE_RUN).delivered);
    EXPECT_EQ(host.StateSent(1), KSSTATE_STOP);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("not open")));
    host.CloseStream(0);
    // Closing resets the record from run to stop, so nobody tries to stop a stream that is already
    // gone.
    EXPECT_EQ(host.StateSent(0), KSSTATE_STOP);
    ASSERT_EQ(host.OpenStream(0, {}).Status(), STATUS_SUCCESS);
    EXPECT_EQ(host.StateSent(0), KSSTATE_STOP);
}

// ---------------------------------------------------------------------------
// Notices

TEST_F(StreamClassHostTest, NoticesAreRecordedInOrderWithTheStatusOfTheirMoment) {
    RegisterAndOpen(1);
    driver.holdData = true;
    const HostRequest& read = host.Read(1, kTeletextSampleSize);
    // Taken after the read was sent and held, so only the two notices of its completion follow.
    const size_t mark = host.Mark();
    CompleteHeld(STATUS_CANCELLED);
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(read, STATUS_CANCELLED), DataReady(1)));

    std::ostringstream text;
    // Fixes the printed form, which failure messages rely on. A stream notice names its stream and
    // a completion also its request and status; DeviceReady() is only built for printing and was
    // not received.
    text << host.Notices()[mark] << "; " << host.Notices()[mark + 1] << "; " << DeviceReady();
    EXPECT_EQ(text.str(), "StreamRequestComplete request #" + std::to_string(read.id) +
                              " stream 1 status 0xC0000120; ReadyForNextStreamDataRequest stream 1; "
                              "ReadyForNextDeviceRequest device");
}

// A long run drops the record of what it has looked at; marks keep counting
// every notice, and the checks, which never look back, still catch a breach.
TEST_F(StreamClassHostTest, ForgottenNoticesKeepMarksAndChecks) {
    RegisterAndOpen(1);
    HostRequest& first = host.Read(1, kTeletextSampleSize);
    const size_t afterFirst = host.Mark();
    const HostRequest& second = host.Read(1, kTeletextSampleSize);
    host.ForgetNoticesBefore(afterFirst);
    EXPECT_EQ(host.FirstKeptNotice(), afterFirst);
    // Each completed read leaves two notices, a completion and a readiness, and forgetting the
    // first pair does not lower the mark.
    EXPECT_EQ(host.Mark(), afterFirst + 2);
    EXPECT_THAT(host.Notices(), ElementsAre(StreamCompleted(second, STATUS_SUCCESS), DataReady(1)));
    EXPECT_THAT(host.NoticesSince(afterFirst), ElementsAre(StreamCompleted(second, STATUS_SUCCESS), DataReady(1)));
    EXPECT_THAT(host.TakeErrors(), IsEmpty());

    host.ForgetNoticesBefore(host.Mark());
    EXPECT_THAT(host.Notices(), IsEmpty());
    // The range asked for begins before the oldest notice kept. The answer is empty and an error
    // is raised, so a test cannot take missing notices for silence.
    EXPECT_THAT(host.NoticesSince(afterFirst), IsEmpty());
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("were forgotten")));

    // The notice of the first completion has been dropped, yet the second is still caught: the
    // count is kept with the request and not derived from the notices.
    StreamClassStreamNotification(StreamRequestComplete, first.srb.StreamObject, &first.srb);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("completed twice")));
}

TEST_F(StreamClassHostTest, RequestCompletedTwiceIsReported) {
    RegisterAndOpen(1);
    HostRequest& read = host.Read(1, kTeletextSampleSize);
    StreamClassStreamNotification(StreamRequestComplete, read.srb.StreamObject, &read.srb);
    // The count goes up even for the completion that is reported as an error.
    EXPECT_EQ(read.completions, 2u);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("completed twice")));

    // Still so once it is discarded and a new request is made: its request
    // block is not handed to the new one, whose first completion the late
    // one would otherwise pass for.
    HostRequest& discarded = host.Read(1, kTeletextSampleSize);
    host.DiscardCompletedRequests();
    driver.holdData = true;
    const HostRequest& next = host.Read(1, kTeletextSampleSize);
    // Uses the stream object from the host and only the address of the discarded block, which must
    // still be known as that of a finished request.
    StreamClassStreamNotification(StreamRequestComplete, host.StreamObject(1), &discarded.srb);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("completed twice")));
    // The late completion was not credited to the new request, which is still waiting for its own.
    EXPECT_EQ(next.completions, 0u);
    CompleteHeld(STATUS_SUCCESS);
}

TEST_F(StreamClassHostTest, AClosedStreamHoldsNoRequestAndGetsNoNotice) {
    RegisterAndOpen(1);
    driver.holdData = true;
    host.Read(1, kTeletextSampleSize);
    host.CloseStream(1);
    // Closing settles the account: the held request is reported here, and TearDown does not report
    // it again.
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("neither completed nor returned when its stream was closed")));
    CompleteHeld(STATUS_CANCELLED);  // the completion and readiness, through the closed stream's object
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("after it was closed"), HasSubstr("after it was closed")));
}

TEST_F(StreamClassHostTest, CompletionOfARequestTheHostDidNotSendIsReported) {
    RegisterAndOpen(1);
    HW_STREAM_REQUEST_BLOCK stranger{};
    StreamClassStreamNotification(StreamRequestComplete, host.StreamObject(1), &stranger);
    StreamClassDeviceNotification(DeviceRequestComplete, host.DeviceExtensionMemory(), &stranger);
    EXPECT_THAT(host.TakeErrors(),
                ElementsAre(HasSubstr("did not send"), HasSubstr("did not send")));
    // Request number 0 marks a notice that belongs to no request of the host.
    EXPECT_EQ(host.Notices().back().request, 0u);
}

TEST_F(StreamClassHostTest, CompletionThroughTheWrongNoticeOrStreamIsReported) {
    RegisterAndOpen(0);
    ASSERT_EQ(host.OpenStream(1, {}).Status(), STATUS_SUCCESS);
    // Keeps both requests open, so the two wrong completions below are the first each of them
    // gets.
    driver.holdData = true;
    HostRequest& read = host.Read(1, kTeletextSampleSize);
    HostRequest& write = host.Write(0, InputFrame{});
    StreamClassDeviceNotification(DeviceRequestComplete, host.DeviceExtensionMemory(), &read.srb);
    StreamClassStreamNotification(StreamRequestComplete, host.StreamObject(1), &write.srb);
    // A completion sent the wrong way still counts as one. Neither request is completed again, and
    // yet Finish finds nothing outstanding in TearDown.
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("completed with DeviceRequestComplete"),
                                               HasSubstr("completed on stream 1")));
    const HostRequest& info = host.SendDeviceRequest(SRB_UNINITIALIZE_DEVICE);
    StreamClassStreamNotification(StreamRequestComplete, host.StreamObject(0), const_cast<HW_STREAM_REQUEST_BLOCK*>(&info.srb));
    // The device request had already been completed inside the call, so this one notice breaks two
    // rules and gives two errors.
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("completed twice"), HasSubstr("completed with StreamRequestComplete")));
}

TEST_F(StreamClassHostTest, NoticesNamingUnknownObjectsOrTypesAreReported) {
    RegisterAndOpen(1);
    // A valid object in every way except that the host did not create it; the host has to go by
    // address.
    HW_STREAM_OBJECT stranger{};
    StreamClassStreamNotification(ReadyForNextStreamDataRequest, &stranger);
    int otherExtension = 0;
    StreamClassDeviceNotification(ReadyForNextDeviceRequest, &otherExtension);
    StreamClassStreamNotification(static_cast<STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE>(42), host.StreamObject(1));
    StreamClassDeviceNotification(static_cast<STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE>(42),
                                  host.DeviceExtensionMemory());
    EXPECT_THAT(host.TakeErrors(),
                ElementsAre(HasSubstr("stream object the stand-in did not make"),
                            HasSubstr("device extension the stand-in did not allocate"),
                            HasSubstr("unknown stream notice type 42"), HasSubstr("unknown device notice type 42")));
}

// ---------------------------------------------------------------------------
// Cancel, time-out, teardown

TEST_F(StreamClassHostTest, CancelAndTimeOutReachTheRegisteredCallbacks) {
    RegisterAndOpen(1);
    driver.holdData = true;
    HostRequest& read = host.Read(1, kTeletextSampleSize);
    host.TimeOut(read);
    host.Cancel(read);
    // The callbacks get the very block that was sent and not a copy, as the comparison of
    // addresses shows.
    EXPECT_THAT(driver.timedOut, ElementsAre(&read.srb));
    EXPECT_THAT(driver.cancelled, ElementsAre(&read.srb));
    CompleteHeld(STATUS_CANCELLED);
}

TEST_F(StreamClassHostTest, FinishReportsEachOutstandingRequestOnce) {
    RegisterAndOpen(1);
    driver.holdData = true;
    const HostRequest& read = host.Read(1, kTeletextSampleSize);
    EXPECT_THAT(host.OutstandingRequests(), ElementsAre(&read));
    EXPECT_THAT(host.Finish(), ElementsAre(HasSubstr("was never completed")));
    // A request once reported is not reported again, which is also why TearDown can call Finish
    // once more.
    EXPECT_THAT(host.Finish(), IsEmpty());
}

TEST_F(StreamClassHostTest, DiscardingCompletedRequestsKeepsTheOutstandingOnes) {
    RegisterAndOpen(1);
    host.Read(1, kTeletextSampleSize);
    // Set only after the first read, so that one is complete and the next is held: one request of
    // each kind for the discard to tell apart.
    driver.holdData = true;
    HostRequest& held = host.Read(1, kTeletextSampleSize);
    host.DiscardCompletedRequests();
    EXPECT_THAT(host.OutstandingRequests(), ElementsAre(&held));
    CompleteHeld(STATUS_SUCCESS);
    // The reference taken before the discard is still good, because an outstanding request's
    // record is neither moved nor freed.
    EXPECT_EQ(held.completions, 1u);
}

// Uses no fixture, as the host has to be destroyed inside the test. The list is declared outside
// the block because the sink writes to it during that destruction.
TEST(StreamClassHostLifetime, ErrorsNobodyTookGoToTheSinkAtDestruction) {
    std::vector<std::string> sunk;
    {
        StreamClassHost host;
        host.SetErrorSink([&](const std::string& message) { sunk.push_back(message); });
        host.Read(0, kTeletextSampleSize);
    }
    EXPECT_THAT(sunk, ElementsAre(HasSubstr("not open")));
    // With the host gone there is no current one, which is what allows the next test to make its
    // own.
    EXPECT_EQ(StreamClassHost::Current(), nullptr);
}

TEST(StreamClassHostLifetime, PlatformCallWithoutAHostAborts) {
    // EXPECT_DEATH runs the statement in a child process, so the abort ends that process and the
    // test goes on.
    EXPECT_DEATH(StreamClassStreamNotification(ReadyForNextStreamDataRequest, nullptr), "no StreamClassHost exists");
}

TEST(StreamClassHostLifetime, SecondHostAtOnceAborts) {
    StreamClassHost first;
    EXPECT_DEATH(StreamClassHost second, "a second StreamClassHost");
}

TEST(StreamClassHostLifetime, ErrorsWithoutASinkAbortAtDestruction) {
    // The host's whole life is inside the statement, because the abort comes from its destructor
    // at the closing brace and must happen in the child process.
    EXPECT_DEATH(
        {
            StreamClassHost host;
            host.Read(0, kTeletextSampleSize);
        },
        "not open");
}

}  // namespace
