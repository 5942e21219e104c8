// The two completion wrappers, seen from the stream class driver's side:
// the completion notice first, naming the request and its status, then the
// readiness notice of the kind the caller asked for. A minimal minidriver
// whose handlers do nothing but complete isolates them from the rest.
#include "streams/completion.h"

#include "host/stream_class_host.h"
#include "slicer/teletext_sample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using host::ControlReady;
using host::DataReady;
using host::DeviceCompleted;
using host::DeviceReady;
using host::HostRequest;
using host::StreamClassHost;
using host::StreamCompleted;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr NTSTATUS kAnswer = static_cast<NTSTATUS>(0xC0DE0001);

VOID STREAMAPI CompleteAsData(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = kAnswer;
    CompleteStreamRequest(srb, ReadyForNextStreamDataRequest);
}

VOID STREAMAPI CompleteAsControl(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = kAnswer;
    CompleteStreamRequest(srb, ReadyForNextStreamControlRequest);
}

// Opens accept any stream and install the two handlers above.
VOID STREAMAPI CompleteAsDevice(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = kAnswer;
    if (srb->Command == SRB_OPEN_STREAM) {
        srb->Status = STATUS_SUCCESS;
        srb->StreamObject->ReceiveDataPacket = CompleteAsData;
        srb->StreamObject->ReceiveControlPacket = CompleteAsControl;
    }
    CompleteDeviceRequest(srb);
}

class StreamClassTest : public ::testing::Test {
protected:
    StreamClassTest() {
        HW_INITIALIZATION_DATA data{};
        data.HwInitializationDataSize = sizeof(data);
        data.HwReceivePacket = CompleteAsDevice;
        data.DeviceExtensionSize = 64;
        data.PerStreamExtensionSize = 64;
        EXPECT_EQ(StreamClassRegisterAdapter(nullptr, nullptr, &data), STATUS_SUCCESS);
    }
    void TearDown() override { EXPECT_THAT(host.Finish(), IsEmpty()); }

    StreamClassHost host;
};

TEST_F(StreamClassTest, DeviceRequestIsCompletedThenTheNextDeviceRequestAllowed) {
    const size_t mark = host.Mark();
    const HostRequest& request = host.SendDeviceRequest(SRB_UNKNOWN_DEVICE_COMMAND);
    EXPECT_EQ(request.completions, 1u);
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(DeviceCompleted(request, kAnswer), DeviceReady()));
}

TEST_F(StreamClassTest, DataRequestIsCompletedThenTheNextDataRequestAllowed) {
    ASSERT_EQ(host.OpenStream(3, {}).Status(), STATUS_SUCCESS);
    const size_t mark = host.Mark();
    const HostRequest& request = host.Read(3, kTeletextSampleSize);
    EXPECT_EQ(request.completions, 1u);
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(request, kAnswer), DataReady(3)));
    EXPECT_TRUE(host.IsDataReady(3));
}

TEST_F(StreamClassTest, ControlRequestIsCompletedThenTheNextControlRequestAllowed) {
    ASSERT_EQ(host.OpenStream(0, {}).Status(), STATUS_SUCCESS);
    const size_t mark = host.Mark();
    const HostRequest& request = host.GetState(0);
    EXPECT_EQ(request.completions, 1u);
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(request, kAnswer), ControlReady(0)));
    EXPECT_TRUE(host.IsControlReady(0));
}

}  // namespace
