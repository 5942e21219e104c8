// Control requests through the stand-in: state queries and changes, the
// stop that releases a held request, the master clock, format proposals and
// the routing of stream properties, each answered once with control
// readiness.
#include "streams/stream_control.h"

#include "adapter/descriptors.h"
#include "slicer/teletext_sample.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/client_formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using host::BytesOf;
using host::CommandName;
using host::ControlReady;
using host::DataReady;
using host::HostRequest;
using host::StreamCompleted;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// By the time SetUp runs, the base constructor has loaded the driver and initialised the device,
// so each test starts with both streams open but not yet running.
class StreamControlTest : public DriverTest {
protected:
    void SetUp() override { OpenBothStreams(); }

    // Exactly one completion with status, then control readiness.
    void ExpectAnswered(const HostRequest& request, NTSTATUS status, size_t mark) {
        // The mark has to be taken before the request is sent. Callers store it in a variable
        // first, because arguments are evaluated in no fixed order and a mark taken inside the
        // call could land after the notices. ElementsAre allows no further notice, so a second
        // completion or an extra readiness fails.
        EXPECT_EQ(request.Status(), status);
        EXPECT_THAT(host.NoticesSince(mark),
                    ElementsAre(StreamCompleted(request, status), ControlReady(request.stream)));
    }
};

// The status is the one the query gives; setting the state succeeds in each case.
struct StateCase {
    const char* name;
    KSSTATE state;
    NTSTATUS status;
};

// The pause status is not a failure: the query still returns the state and its four bytes. The
// unnamed value 7 shows that states are stored as given, without a range check.
TEST_F(StreamControlTest, StateQueryReportsTheLastStateSetAndPauseAsNoDataDetected) {
    const StateCase cases[] = {
        {"Stop", KSSTATE_STOP, STATUS_SUCCESS},
        {"Acquire", KSSTATE_ACQUIRE, STATUS_SUCCESS},
        {"Pause", KSSTATE_PAUSE, STATUS_NO_DATA_DETECTED},
        {"Run", KSSTATE_RUN, STATUS_SUCCESS},
        {"UnnamedValue", static_cast<KSSTATE>(7), STATUS_SUCCESS},
    };
    for (ULONG stream : {kInputStream, kOutputStream}) {
        for (const StateCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on stream " + std::to_string(stream));
            // Taken anew for the query further down, so the notices of the set are not counted
            // again.
            size_t mark = host.Mark();
            ExpectAnswered(host.SetState(stream, c.state), STATUS_SUCCESS, mark);
            EXPECT_EQ(Stream(stream).State, c.state);

            mark = host.Mark();
            const HostRequest& query = host.GetState(stream);
            ExpectAnswered(query, c.status, mark);
            EXPECT_EQ(query.srb.CommandData.StreamState, c.state);
            EXPECT_EQ(query.srb.ActualBytesTransferred, 4u);
        }
    }
}

// The read stays held because no input has arrived to fill it. Stop must complete it before
// answering itself, so the order of the four notices matters: the read and its data readiness
// first, then the stop and its control readiness.
TEST_F(StreamControlTest, StopReleasesTheHeldRequestOnceAsCancelledWithNothingUsed) {
    RunBothStreams();
    HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    // A non-zero start value, so that the zero expected after the stop has to come from the
    // driver.
    read.Header()->DataUsed = 123;
    size_t mark = host.Mark();

    const HostRequest& stop = host.SetState(kOutputStream, KSSTATE_STOP);

    EXPECT_THAT(host.NoticesSince(mark),
                ElementsAre(StreamCompleted(read, STATUS_CANCELLED), DataReady(kOutputStream),
                            StreamCompleted(stop, STATUS_SUCCESS), ControlReady(kOutputStream)));
    EXPECT_EQ(read.Header()->DataUsed, 0u);
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, nullptr);
    EXPECT_EQ(Stream(kOutputStream).State, KSSTATE_STOP);

    // With nothing held any more, a second stop gives the plain answer of two notices, and the
    // read's completion count stays at one.
    mark = host.Mark();
    ExpectAnswered(host.SetState(kOutputStream, KSSTATE_STOP), STATUS_SUCCESS, mark);
    EXPECT_EQ(read.completions, 1u);
}

// One read is held through four state changes in a row, the last to an unnamed value. The exact
// notice list in ExpectAnswered already rules out a completion of the read in between.
TEST_F(StreamControlTest, OtherStatesLeaveTheHeldRequestHeld) {
    RunBothStreams();
    const HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    for (KSSTATE state : {KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_RUN, static_cast<KSSTATE>(9)}) {
        const size_t mark = host.Mark();
        ExpectAnswered(host.SetState(kOutputStream, state), STATUS_SUCCESS, mark);
        EXPECT_FALSE(read.Completed()) << state;
        EXPECT_EQ(Stream(kOutputStream).PendingRequest, &read.srb);
    }
    // Releases the read before the test ends, since TearDown expects no request to be left
    // outstanding.
    host.SetState(kOutputStream, KSSTATE_STOP);
    EXPECT_EQ(read.Status(), STATUS_CANCELLED);
}

// The handle is just a number and stands for no object, so the test relies on the driver storing
// it without using it. The refused open must leave the recorded value in place.
TEST_F(StreamControlTest, MasterClockIsRecordedButNotOpened) {
    HANDLE clock = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
    size_t mark = host.Mark();
    ExpectAnswered(host.IndicateMasterClock(kInputStream, clock), STATUS_SUCCESS, mark);
    EXPECT_EQ(Stream(kInputStream).MasterClock, clock);

    mark = host.Mark();
    ExpectAnswered(host.SendControlRequest(kInputStream, SRB_OPEN_MASTER_CLOCK), STATUS_NOT_IMPLEMENTED, mark);
    EXPECT_EQ(Stream(kInputStream).MasterClock, clock);
}

// Among these are the data commands SRB_READ_DATA and SRB_WRITE_DATA, which are refused when they
// arrive as control requests. Comparing the bytes of the whole extension shows that a refusal
// leaves no trace in any field.
TEST_F(StreamControlTest, OtherCommandsAreNotImplementedAndChangeNothing) {
    const SRB_COMMAND commands[] = {SRB_READ_DATA,          SRB_WRITE_DATA,          SRB_UNKNOWN_STREAM_COMMAND,
                                    SRB_SET_STREAM_RATE,    SRB_CLOSE_MASTER_CLOCK,  SRB_PROPOSE_STREAM_RATE,
                                    SRB_SET_DATA_FORMAT,    SRB_GET_DATA_FORMAT,     SRB_BEGIN_FLUSH,
                                    SRB_END_FLUSH,          SRB_GET_STREAM_INFO,     SRB_OPEN_STREAM};
    for (SRB_COMMAND command : commands) {
        SCOPED_TRACE(CommandName(command));
        const std::vector<uint8_t> stream = BytesOf(Stream(kOutputStream));
        const size_t mark = host.Mark();
        ExpectAnswered(host.SendControlRequest(kOutputStream, command), STATUS_NOT_IMPLEMENTED, mark);
        EXPECT_EQ(BytesOf(Stream(kOutputStream)), stream);
    }
}

// The format is kept as bytes, not as a structure, so that a case can hold one that is shorter
// than the structure.
struct ProposalCase {
    const char* name;
    ULONG stream;
    std::vector<uint8_t> format;
    NTSTATUS status;
};

// Agreeing to a proposal does not switch the stream to it: range B is accepted on an input opened
// with range A, yet the stored format stays the same.
TEST_F(StreamControlTest, FormatProposalsAreAnsweredWithoutChangingTheStreamsFormat) {
    // Differs from an accepted format in its start line alone, so STATUS_NO_MATCH can have no
    // other cause. The short case is cut to 64 bytes and says so in FormatSize, which leaves the
    // header without its VBI info.
    KS_DATAFORMAT_VBIINFOHEADER startLine4 = VbiFormatFrom(VbiRangeA);
    startLine4.VBIInfoHeader.StartLine = 4;
    const ProposalCase cases[] = {
        {"RangeAFormatOnInput", kInputStream, BytesOf(VbiFormatFrom(VbiRangeA)), STATUS_SUCCESS},
        {"RangeBFormatOnInput", kInputStream, BytesOf(VbiFormatFrom(VbiRangeB)), STATUS_SUCCESS},
        {"StartLine4OnInput", kInputStream, BytesOf(startLine4), STATUS_NO_MATCH},
        {"ShortFormatOnInput", kInputStream, CutFormat(BytesOf(VbiFormatFrom(VbiRangeA)), 64), STATUS_NO_MATCH},
        {"TeletextFormatOnOutput", kOutputStream, BytesOf(TeletextRange), STATUS_SUCCESS},
        {"WildcardOnOutput", kOutputStream, BytesOf(WildcardFormat()), STATUS_SUCCESS},
        {"VbiFormatOnOutput", kOutputStream, BytesOf(VbiFormatFrom(VbiRangeA)), STATUS_NO_MATCH},
    };
    for (const ProposalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> opened = BytesOf(Stream(c.stream).StreamFormat);
        const size_t mark = host.Mark();
        ExpectAnswered(host.ProposeFormat(c.stream, c.format), c.status, mark);
        EXPECT_EQ(BytesOf(Stream(c.stream).StreamFormat), opened);
    }
}

// Sends one get and one set through the host. The get has exactly the 24 bytes the framing needs,
// filled with 0xEE, so the 36000 read back must have been written by the driver. For the set, only
// the answer is checked.
TEST_F(StreamControlTest, StreamPropertiesReachThePropertyHandlers) {
    // Allocator framing: the input's frame is its opened format's sample size.
    const KSPROPERTY framing = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
    size_t mark = host.Mark();
    const HostRequest& get =
        host.StreamProperty(kInputStream, SRB_GET_STREAM_PROPERTY, framing, std::vector<uint8_t>(24, 0xEE));
    ExpectAnswered(get, STATUS_SUCCESS, mark);
    KSALLOCATOR_FRAMING answer{};
    std::memcpy(&answer, get.buffer.data(), sizeof(answer));
    EXPECT_EQ(answer.FrameSize, 36000u);

    const KSPROPERTY allocator = {KSPROPSETID_Stream, KSPROPERTY_STREAM_ALLOCATOR, KSPROPERTY_TYPE_SET};
    mark = host.Mark();
    ExpectAnswered(host.StreamProperty(kInputStream, SRB_SET_STREAM_PROPERTY, allocator, std::vector<uint8_t>(4, 0)),
                   STATUS_SUCCESS, mark);
}

}  // namespace
