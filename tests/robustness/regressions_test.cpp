// Faults the fuzz targets found, each kept as the smallest request sequence
// that showed it, named after what went wrong.
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "streams/stream_state.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/driver_under_test.h"
#include "tests/support/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using host::DataRequest;
using host::HostRequest;
using host::InputFrame;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RegressionTest : public DriverTest {};

// A read still held when its stream was closed stayed outstanding for good:
// the closed stream was no longer in the instance table, so not even a
// cancel could reach it.
TEST_F(RegressionTest, ReadHeldWhenItsStreamClosesIsAnsweredNotLost) {
    OpenBothStreams();
    RunBothStreams();
    HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    ASSERT_FALSE(read.Completed());

    host.CloseStream(kOutputStream);
    host.Cancel(read);  // what the platform might try afterwards; it finds nothing left

    EXPECT_EQ(read.completions, 1u);
    EXPECT_EQ(read.Status(), STATUS_CANCELLED);
    EXPECT_EQ(read.Header()->DataUsed, 0u);
    EXPECT_THAT(host.Finish(), IsEmpty());
}

// A frame whose DataUsed claimed more than its buffer (FrameExtent) held was
// sliced as far as DataUsed said, reading past the end of the buffer.
TEST_F(RegressionTest, FrameClaimingMoreThanItsBufferHoldsIsNotReadPastItsEnd) {
    OpenBothStreams();
    RunBothStreams();
    const HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    std::fill(DriverLineSchedule().begin(), DriverLineSchedule().end(), kScheduleCarriesTeletext);

    const InputFrame frame = TeletextFrame({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    DataRequest write;
    write.command = SRB_WRITE_DATA;
    write.frameInfo = frame.info;
    // Ten whole lines of 2000 samples in the buffer; all 18 claimed.
    write.buffer.assign(frame.samples.begin(), frame.samples.begin() + 10 * 2000);
    write.header.FrameExtent = static_cast<ULONG>(write.buffer.size());
    write.header.DataUsed = static_cast<ULONG>(frame.samples.size());
    const HostRequest& sent = host.SendData(kInputStream, std::move(write));

    EXPECT_EQ(sent.Status(), STATUS_SUCCESS);
    ASSERT_TRUE(read.Completed());
    ASSERT_EQ(SampleLineCount(read.buffer), 10u);
    EXPECT_EQ(SampleRecordLine(read.buffer, 0), 5u);
    EXPECT_EQ(SampleRecordLine(read.buffer, 9), 14u);
    EXPECT_EQ(SampleRecordPacket(read.buffer, 9), FramePacket(9));
}

}  // namespace
