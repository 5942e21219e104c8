// The road of a frame through the stand-in: output requests held, input
// frames sliced into them (or copied through) and returned at once, and held
// requests released by cancellation. Every test ends with every request
// completed exactly once (the fixture checks).
#include "streams/data_path.h"

#include "adapter/descriptors.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/client_formats.h"
#include "tests/support/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using host::BytesOf;
using host::DataReady;
using host::DataRequest;
using host::DeviceCompleted;
using host::HostRequest;
using host::InputFrame;
using host::Notice;
using host::NoticeType;
using host::StreamCompleted;
using host::kDeviceLevel;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fills output buffers before a request goes out, so that a byte still holding this value shows
// the driver left it alone.
constexpr uint8_t kPoison = 0xE5;

// Every line is probed in the next frame, as in the 21st frame after a reset.
void ProbeEveryLineNextFrame() { std::fill(std::begin(LineSchedule), std::end(LineSchedule), 0); }

// A copy by value, because LineSchedule changes in place. Comparing a copy from before a write
// with one from after shows whether the slicer ran.
std::vector<LONG> Schedule() { return std::vector<LONG>(std::begin(LineSchedule), std::end(LineSchedule)); }

// Ticks of 1/10000000 second make the duration of 200000 equal 20 ms. The low byte of the flags
// follows the time, so frames with different times usually carry different flags: time 1003 is
// 0x3EB and gives 0x2EB.
void SetTiming(InputFrame& frame, LONGLONG time) {
    frame.presentationTime = {time, 1, 10000000};
    frame.duration = 200000;
    frame.optionsFlags = 0x00000200 | static_cast<ULONG>(time & 0xFF);
}

std::vector<uint8_t> FilterBytes(const FilterSets& sets) { return BytesOf(sets); }

class DataPathTest : public DriverTest {
protected:
    // Call ProbeEveryLineNextFrame after this, not before it, because opening resets the schedule
    // and would undo it.
    void OpenAndRun() {
        OpenBothStreams();
        RunBothStreams();
    }
    // Stopping the output stream completes a request it still holds with STATUS_CANCELLED. Tests
    // that leave a read waiting end with this call, so that the read is completed too.
    void StopBoth() {
        host.SetState(kInputStream, KSSTATE_STOP);
        host.SetState(kOutputStream, KSSTATE_STOP);
    }
};

// The whole road: formats by intersection, both streams running, frames
// pushed into stream 0, teletext samples out of stream 1.
TEST_F(DataPathTest, SynthesisedFramesBecomeTeletextSamplesOnTheOutputStream) {
    OpenAndRun();  // opening resets the line schedule: 20 frames pass before any line is probed
    // A pointer, because the loop moves on to a new request each time one is filled. This first
    // read stays held through the twenty frames that are not probed.
    const HostRequest* read = &host.Read(kOutputStream, kTeletextSampleSize);
    ULONG samples = 0;
    for (LONGLONG frameNumber = 0; frameNumber < 24; ++frameNumber) {
        InputFrame frame = TeletextFrame({0, 5, 17}, static_cast<uint32_t>(frameNumber));
        SetTiming(frame, 1000 + frameNumber);
        // Marked before the write, because the driver answers inside the call. The notices since
        // the mark are then those of this frame alone.
        const size_t mark = host.Mark();
        const HostRequest& write = host.Write(kInputStream, frame);

        // Frames 0 to 19 complete just their own write. Frame 20 is the first to be probed and the
        // first to fill the read.
        if (frameNumber < 20) {
            EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(write, STATUS_SUCCESS), DataReady(0)))
                << frameNumber;
            EXPECT_FALSE(read->Completed());
            continue;
        }
        // The output is completed before the input that filled it, each followed by its stream's
        // readiness. The same three lines are found in frames 20 to 23 without touching the
        // schedule, so a line that carried teletext is probed again in the next frame.
        ASSERT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(*read, STATUS_SUCCESS), DataReady(1),
                                                         StreamCompleted(write, STATUS_SUCCESS), DataReady(0)))
            << frameNumber;
        const std::span<const uint8_t> sample(read->buffer);
        ASSERT_EQ(sample.size(), 872u);
        ASSERT_EQ(SampleLineCount(sample), 3u);
        // The sample numbers lines five higher than the frame's own indexes: 0, 5 and 17 come out
        // as 5, 10 and 22.
        EXPECT_EQ(SampleRecordLine(sample, 0), 5u);
        EXPECT_EQ(SampleRecordLine(sample, 1), 10u);
        EXPECT_EQ(SampleRecordLine(sample, 2), 22u);
        // The packet depends on the frame number as well as the line, so data left over from an
        // earlier frame would not match.
        EXPECT_EQ(SampleRecordPacket(sample, 0), FramePacket(0, static_cast<uint32_t>(frameNumber)));
        EXPECT_EQ(SampleRecordPacket(sample, 2), FramePacket(17, static_cast<uint32_t>(frameNumber)));
        ++samples;
        // A new read has to be waiting before the next frame arrives, or that frame would be
        // returned without being sliced.
        read = &host.Read(kOutputStream, kTeletextSampleSize);
    }
    // Of 24 frames the first 20 are not probed, which leaves frames 20, 21, 22 and 23.
    EXPECT_EQ(samples, 4u);
    StopBoth();
    // The read sent after frame 23 was never filled, so the stop released it.
    EXPECT_EQ(read->Status(), STATUS_CANCELLED);
}

// A held output request signals no readiness, so a client that reads again
// before it is filled breaks the protocol, and the stand-in says so.
TEST_F(DataPathTest, SecondReadWhileOneIsHeldIsAProtocolError) {
    OpenAndRun();
    const HostRequest& first = host.Read(kOutputStream, kTeletextSampleSize);
    const HostRequest& second = host.Read(kOutputStream, kTeletextSampleSize);
    EXPECT_TRUE(first.delivered);
    EXPECT_FALSE(second.delivered);
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, &first.srb);
    EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr("before ReadyForNextStreamDataRequest")));
    StopBoth();
    EXPECT_EQ(first.completions, 1u);
}

// Pins down which header fields travel from input to output: presentation time, duration and
// option flags do, while size, type flags, extent and data pointer do not.
TEST_F(DataPathTest, CompletedOutputCarriesTheInputsTimesAndFlagsButKeepsItsOwnExtent) {
    OpenAndRun();
    ProbeEveryLineNextFrame();
    HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    // A reference to the live header, so the checks after the write see what the driver stored
    // there. The copy named before keeps the earlier values.
    KSSTREAM_HEADER& out = *read.Header();
    // These values differ from what the frame supplies, so a field that was carried over can be
    // told from one that was left alone.
    out.TypeSpecificFlags = 0x5151;
    out.PresentationTime = {-1, 2, 3};
    out.Duration = -4;
    out.OptionsFlags = 0x7777;
    const KSSTREAM_HEADER before = out;
    InputFrame frame = TeletextFrame({3});
    // The time 123456789 is 0x75BCD15, so the frame's option flags become 0x215, unlike the 0x7777
    // set on the output.
    SetTiming(frame, 123456789);

    const HostRequest& write = host.Write(kInputStream, frame);

    ASSERT_TRUE(read.Completed());
    const KSSTREAM_HEADER& in = *write.Header();
    EXPECT_EQ(out.PresentationTime.Time, 123456789);
    EXPECT_EQ(out.PresentationTime.Numerator, 1u);
    EXPECT_EQ(out.PresentationTime.Denominator, 10000000u);
    EXPECT_EQ(out.Duration, 200000);
    EXPECT_EQ(out.OptionsFlags, in.OptionsFlags);
    // Copying this extent across would claim 36000 bytes for an output buffer that has 872.
    EXPECT_EQ(in.FrameExtent, 36000u);
    EXPECT_EQ(out.FrameExtent, kTeletextSampleSize);  // still the buffer's own size
    EXPECT_EQ(out.DataUsed, 872u);  // one whole sample
    // The rest of the header is the request's own.
    EXPECT_EQ(out.Size, before.Size);
    EXPECT_EQ(out.TypeSpecificFlags, before.TypeSpecificFlags);
    EXPECT_EQ(out.Data, before.Data);
}

TEST_F(DataPathTest, InputWithoutAWaitingOutputIsReturnedAtOnceAndNotSliced) {
    OpenAndRun();
    ProbeEveryLineNextFrame();
    FilterSets& input = Stream(kInputStream).Filters;
    // All ones beforehand, so the zeros found afterwards must come from the write. It clears the
    // input's requested sets first, and with no output waiting nothing is merged back in.
    std::memset(&input.RequestedScanlines, 0xFF, sizeof(input.RequestedScanlines));
    std::memset(&input.RequestedSubstreams, 0xFF, sizeof(input.RequestedSubstreams));
    const std::vector<LONG> schedule = Schedule();
    const size_t mark = host.Mark();

    const HostRequest& write = host.Write(kInputStream, TeletextFrame({0, 1, 2}));

    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(write, STATUS_SUCCESS), DataReady(0)));
    EXPECT_THAT(input.RequestedScanlines.DwordBitArray, Each(0u));
    EXPECT_THAT(input.RequestedSubstreams.SubstreamMask, Each(0u));
    EXPECT_EQ(Schedule(), schedule);  // the slicer did not run
}

TEST_F(DataPathTest, NtscMFrameIsReturnedWithoutSlicingAndTheOutputStaysHeld) {
    OpenAndRun();
    ProbeEveryLineNextFrame();
    // For this video standard the driver does not even write an empty sample header, so the whole
    // buffer must keep its poison. A blank frame of a standard that is sliced does write one.
    const HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize, kPoison);
    InputFrame frame = TeletextFrame({0, 1});
    frame.info.VBIInfoHeader.VideoStandard = KS_AnalogVideo_NTSC_M;
    const std::vector<LONG> schedule = Schedule();
    const size_t mark = host.Mark();

    const HostRequest& write = host.Write(kInputStream, frame);

    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(write, STATUS_SUCCESS), DataReady(0)));
    EXPECT_FALSE(read.Completed());
    EXPECT_THAT(read.buffer, Each(kPoison));
    EXPECT_EQ(Schedule(), schedule);
    StopBoth();
}

TEST_F(DataPathTest, FrameWithoutTeletextKeepsTheOutputHeldUntilOneWithTeletext) {
    OpenAndRun();
    ProbeEveryLineNextFrame();
    // Poison in the line count would read as a large number, so a count of 0 after the blank frame
    // shows that the header was written.
    const HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize, kPoison);

    host.Write(kInputStream, BlankFrame());
    EXPECT_FALSE(read.Completed());
    EXPECT_EQ(SampleLineCount(read.buffer), 0u);  // the header was written all the same

    // The blank frame went through the slicer, which updates the schedule. Setting it again makes
    // sure that line index 4 is probed in the second frame.
    ProbeEveryLineNextFrame();
    const size_t mark = host.Mark();
    const HostRequest& write = host.Write(kInputStream, TeletextFrame({4}));
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(read, STATUS_SUCCESS), DataReady(1),
                                                     StreamCompleted(write, STATUS_SUCCESS), DataReady(0)));
    EXPECT_EQ(SampleLineCount(read.buffer), 1u);
    EXPECT_EQ(SampleRecordLine(read.buffer, 0), 9u);
}

TEST_F(DataPathTest, OutputBufferShorterThanASampleIsFilledOnlyAsFarAsItGoes) {
    OpenAndRun();
    ProbeEveryLineNextFrame();
    constexpr ULONG kRoomForOneRecord = kTeletextSampleHeaderSize + kTeletextLineRecordSize;  // 86 bytes
    // The buffer has 96 bytes: 86 for the header and one record, and 10 more that cannot hold a
    // second record. Of the three teletext lines just the first fits.
    const HostRequest& read = host.Read(kOutputStream, kRoomForOneRecord + 10, kPoison);

    host.Write(kInputStream, TeletextFrame({0, 1, 2}));

    ASSERT_TRUE(read.Completed());
    EXPECT_EQ(SampleLineCount(read.buffer), 1u);
    EXPECT_EQ(SampleRecordPacket(read.buffer, 0), FramePacket(0));
    // From byte 86 on nothing may change, so a record that does not fit is dropped whole and not
    // cut short.
    EXPECT_THAT(std::vector<uint8_t>(read.buffer.begin() + kRoomForOneRecord, read.buffer.end()), Each(kPoison));
    // The used size is the whole buffer of 96 bytes, not the 86 that were written.
    EXPECT_EQ(read.Header()->DataUsed, kRoomForOneRecord + 10);
}

TEST_F(DataPathTest, OutputRequestsMergeTheirFilterSetsIntoTheInputs) {
    OpenAndRun();
    FilterSets& in = Stream(kInputStream).Filters;
    FilterSets& out = Stream(kOutputStream).Filters;
    for (ULONG w = 0; w < 32; ++w) {
        // Shifting by at most 7 loses no bits and makes neighbouring words differ, so a mixed-up
        // index shows. The patterns overlap only in part, which tells a copy, an AND and an OR
        // apart.
        out.RequestedScanlines.DwordBitArray[w] = 0x00FF00FFu << (w % 8);
        out.DiscoveredScanlines.DwordBitArray[w] = 0x10000001u;
        in.DiscoveredScanlines.DwordBitArray[w] = 0xFFFF0000u;
        // A leftover from before. The write must replace it with the output's requests, not add
        // them to it.
        in.RequestedScanlines.DwordBitArray[w] = 0x0F0F0F0Fu;
    }
    for (ULONG w = 0; w < 128; ++w) {
        // The largest word, 127, gives 0x7F7F7F7F, so the top bit is never requested and the
        // 0x80000000 below stays recognisable as an earlier discovery. Word 0 requests nothing.
        out.RequestedSubstreams.SubstreamMask[w] = w * 0x01010101u;
        out.DiscoveredSubstreams.SubstreamMask[w] = 0x80000000u;
        in.DiscoveredSubstreams.SubstreamMask[w] = 0x0000FFFFu;
    }
    // Copies by value, because in and out refer to the live sets that the write changes.
    const FilterSets outBefore = out;
    const FilterSets inBefore = in;
    // The merge needs a held output request. Without one the write would just clear the input's
    // requested sets.
    host.Read(kOutputStream, kTeletextSampleSize);

    // A blank frame, with the schedule still as opening left it, gives the slicer nothing to
    // discover, so the changes below come from the merge alone.
    host.Write(kInputStream, BlankFrame());

    for (ULONG w = 0; w < 32; ++w) {
        EXPECT_EQ(in.RequestedScanlines.DwordBitArray[w], outBefore.RequestedScanlines.DwordBitArray[w]) << w;
        // An output learns only of discoveries it asked for and keeps its earlier ones. In word 0,
        // 0xFFFF0000 & 0x00FF00FF is 0x00FF0000, and with 0x10000001 that makes 0x10FF0001.
        EXPECT_EQ(out.DiscoveredScanlines.DwordBitArray[w],
                  outBefore.DiscoveredScanlines.DwordBitArray[w] |
                      (inBefore.DiscoveredScanlines.DwordBitArray[w] & outBefore.RequestedScanlines.DwordBitArray[w]))
            << w;
    }
    for (ULONG w = 0; w < 128; ++w) {
        EXPECT_EQ(in.RequestedSubstreams.SubstreamMask[w], outBefore.RequestedSubstreams.SubstreamMask[w]) << w;
        // The same rule for substreams: in word 5, 0x0000FFFF & 0x05050505 is 0x00000505, and with
        // 0x80000000 that makes 0x80000505.
        EXPECT_EQ(out.DiscoveredSubstreams.SubstreamMask[w],
                  outBefore.DiscoveredSubstreams.SubstreamMask[w] |
                      (inBefore.DiscoveredSubstreams.SubstreamMask[w] & outBefore.RequestedSubstreams.SubstreamMask[w]))
            << w;
    }
    // What the input found stays its own; what the output asks for is unchanged.
    EXPECT_EQ(BytesOf(in.DiscoveredScanlines), BytesOf(inBefore.DiscoveredScanlines));
    EXPECT_EQ(BytesOf(out.RequestedScanlines), BytesOf(outBefore.RequestedScanlines));
    StopBoth();
}

// ---------------------------------------------------------------------------
// Pass-through: formats with wildcards in every pair match across streams.

struct PassThroughCase {
    const char* name;
    ULONG inputBytes;   // the input buffer
    ULONG inputUsed;    // what its header claims is valid
    ULONG outputBytes;  // the output buffer
    // The smallest of the three sizes above, and also the used size expected in the output header.
    ULONG copied;
};

class PassThrough : public DataPathTest, public ::testing::WithParamInterface<PassThroughCase> {};

TEST_P(PassThrough, CopiesTheFrameUnchangedButNeverPastEitherBuffer) {
    const PassThroughCase& c = GetParam();
    ASSERT_EQ(host.OpenStream(kInputStream, BytesOf(WildcardVbiFormat())).Status(), STATUS_SUCCESS);
    ASSERT_EQ(host.OpenStream(kOutputStream, BytesOf(WildcardFormat())).Status(), STATUS_SUCCESS);
    RunBothStreams();
    HostRequest& read = host.Read(kOutputStream, c.outputBytes, kPoison);
    const KSTIME timeBefore = read.Header()->PresentationTime;

    InputFrame frame = TeletextFrame({0});
    frame.info.VBIInfoHeader.VideoStandard = KS_AnalogVideo_NTSC_M;  // not sliceable, passed through all the same
    // Built by hand, so that the buffer length and the size claimed in the header can disagree.
    DataRequest write;
    write.command = SRB_WRITE_DATA;
    write.frameInfo = frame.info;
    write.buffer.resize(c.inputBytes);
    // Bytes run 1, 8, 15 and so on, so a copy that starts at a slightly wrong offset is noticed.
    for (ULONG i = 0; i < c.inputBytes; ++i) write.buffer[i] = static_cast<uint8_t>(i * 7 + 1);
    write.header.FrameExtent = c.inputBytes;
    write.header.DataUsed = c.inputUsed;
    write.header.PresentationTime = {99, 1, 1};
    // Copied before the request is moved into the host, since its buffer cannot be relied on after
    // that.
    const std::vector<uint8_t> input = write.buffer;
    const size_t mark = host.Mark();

    const HostRequest& sent = host.SendData(kInputStream, std::move(write));

    // The output is completed even when 0 bytes are copied, whereas a sliced frame without
    // teletext leaves it held.
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(read, STATUS_SUCCESS), DataReady(1),
                                                     StreamCompleted(sent, STATUS_SUCCESS), DataReady(0)));
    // Poison after the copied part catches a copy that runs too far.
    std::vector<uint8_t> expected(c.outputBytes, kPoison);
    std::copy(input.begin(), input.begin() + c.copied, expected.begin());
    EXPECT_EQ(read.buffer, expected);
    EXPECT_EQ(read.Header()->DataUsed, c.copied);
    EXPECT_EQ(read.Header()->FrameExtent, c.outputBytes);
    EXPECT_EQ(read.Header()->PresentationTime.Time, timeBefore.Time);  // only the data passes
}

// Each limit gets a turn. With 600 bytes present, 1000 claimed and room for 872, trusting the
// claim would read 272 bytes past the input. EmptyFrame has a 16-byte buffer, so there it is the
// claimed size of 0 that stops the copy.
const PassThroughCase kPassThroughCases[] = {
    {"SmallerFrameThanTheOutput", 500, 500, 872, 500},
    {"WholeVbiFrameIntoOneSample", 36000, 36000, 872, 872},
    {"FrameThatFillsTheOutputExactly", 872, 872, 872, 872},
    {"InputClaimingMoreThanItsBuffer", 600, 1000, 872, 600},
    {"EmptyFrame", 16, 0, 872, 0},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PassThrough, ::testing::ValuesIn(kPassThroughCases),
                         [](const ::testing::TestParamInfo<PassThroughCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Requests answered at once

TEST_F(DataPathTest, DataRequestsOnAStoppedStreamAreCompletedAtOnceWithNothingTransferred) {
    OpenBothStreams();  // both stay stopped
    FilterSets& input = Stream(kInputStream).Filters;
    // A running input stream would clear these sets on a write, so ones that survive show that the
    // stopped stream skipped the merge.
    std::memset(&input.RequestedScanlines, 0xFF, sizeof(input.RequestedScanlines));
    const std::vector<uint8_t> inputSets = FilterBytes(input);
    ProbeEveryLineNextFrame();

    size_t mark = host.Mark();
    const HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize, kPoison);
    // A stopped output stream does not hold the read. It answers with success and leaves the
    // buffer as it was.
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(read, STATUS_SUCCESS), DataReady(1)));
    EXPECT_THAT(read.buffer, Each(kPoison));

    mark = host.Mark();
    const HostRequest& write = host.Write(kInputStream, TeletextFrame({0}));
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(write, STATUS_SUCCESS), DataReady(0)));
    EXPECT_EQ(FilterBytes(input), inputSets);  // the frame was not looked at
    EXPECT_THAT(LineSchedule, Each(0));
}

TEST_F(DataPathTest, WriteOnTheOutputStreamIsHeldLikeARead) {
    OpenAndRun();
    DataRequest write;
    write.command = SRB_WRITE_DATA;
    write.buffer.assign(kTeletextSampleSize, 0);
    write.header.FrameExtent = kTeletextSampleSize;
    const size_t mark = host.Mark();
    const HostRequest& held = host.SendData(kOutputStream, std::move(write));
    // Neither a completion nor a readiness notice means the request is held. The stream decides
    // this, not the direction of the command.
    EXPECT_THAT(host.NoticesSince(mark), IsEmpty());

    ProbeEveryLineNextFrame();
    host.Write(kInputStream, TeletextFrame({0}));
    EXPECT_EQ(held.completions, 1u);
    EXPECT_EQ(SampleLineCount(held.buffer), 1u);
}

TEST_F(DataPathTest, DataRequestsAreNeverTimedOut) {
    OpenAndRun();
    const HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    // A counter of zero stops the class driver's countdown, which matters because a held read may
    // wait for teletext for any length of time.
    EXPECT_EQ(read.srb.TimeoutCounter, 0u);  // the host sent it with 15 seconds
    const HostRequest& write = host.Write(kInputStream, BlankFrame());
    EXPECT_EQ(write.srb.TimeoutCounter, 0u);
    StopBoth();
}

struct OtherCommandCase {
    const char* name;
    SRB_COMMAND command;
    bool running;
};

TEST_F(DataPathTest, OtherCommandsOnTheDataHandlerAreNotImplemented) {
    OpenBothStreams();
    const OtherCommandCase cases[] = {
        {"StateQueryWhileStopped", SRB_GET_STREAM_STATE, false},
        {"StateQueryWhileRunning", SRB_GET_STREAM_STATE, true},
        {"UnknownStreamCommand", SRB_UNKNOWN_STREAM_COMMAND, true},
        {"DeviceCommand", SRB_OPEN_STREAM, true},
    };
    for (const OtherCommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is set for each case because a stopped stream answers reads and writes with
        // success. The first case shows that other commands are refused even then.
        host.SetState(kOutputStream, c.running ? KSSTATE_RUN : KSSTATE_STOP);
        DataRequest request;
        request.command = c.command;
        request.buffer.assign(kTeletextSampleSize, kPoison);
        const size_t mark = host.Mark();
        const HostRequest& sent = host.SendData(kOutputStream, std::move(request));
        EXPECT_THAT(host.NoticesSince(mark),
                    ElementsAre(StreamCompleted(sent, STATUS_NOT_IMPLEMENTED), DataReady(kOutputStream)));
        EXPECT_THAT(sent.buffer, Each(kPoison));
    }
}

struct MalformedCase {
    const char* name;
    ULONG stream;
    DataRequest request;
};

// Starts from one usable input request and one usable output request and spoils one thing in each
// copy, so a refusal can have just one cause.
std::vector<MalformedCase> MalformedCases() {
    DataRequest frame;
    frame.command = SRB_WRITE_DATA;
    frame.frameInfo = TeletextFrame({0}).info;
    frame.buffer = TeletextFrame({0}).samples;
    frame.header.FrameExtent = frame.header.DataUsed = static_cast<ULONG>(frame.buffer.size());
    DataRequest read;
    read.buffer.assign(kTeletextSampleSize, kPoison);
    read.header.FrameExtent = kTeletextSampleSize;

    std::vector<MalformedCase> cases;
    cases.push_back({"InputWithoutBufferArray", kInputStream, frame});
    // push_back stored a copy, so the change leaves the template intact for the cases that follow.
    cases.back().request.withoutBufferArray = true;
    cases.push_back({"InputWithoutData", kInputStream, frame});
    cases.back().request.withoutData = true;
    cases.push_back({"InputHeaderWithoutFrameInformation", kInputStream, frame});
    cases.back().request.headerBytes = sizeof(KSSTREAM_HEADER);
    cases.push_back({"InputHeaderOneByteShortOfItsFrameInformation", kInputStream, frame});
    // The boundary case: a header area one byte smaller than the stream header and frame
    // information together must already be refused.
    cases.back().request.headerBytes = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO) - 1;
    cases.push_back({"OutputWithoutBufferArray", kOutputStream, read});
    cases.back().request.withoutBufferArray = true;
    cases.push_back({"OutputWithoutData", kOutputStream, read});
    cases.back().request.withoutData = true;
    return cases;
}

TEST_F(DataPathTest, RequestWithoutUsableBuffersIsRefusedAtOnceWithoutBeingRead) {
    OpenAndRun();
    for (MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        ProbeEveryLineNextFrame();
        // An output request waits, so a usable input frame would fill it.
        HostRequest& waiting = host.Read(kOutputStream, kTeletextSampleSize, kPoison);
        const bool outputWaits = c.stream == kInputStream;
        // The output stream takes one request at a time. The waiting read has to go first, or the
        // host would hold back the malformed one and the driver would not be tested.
        if (!outputWaits) host.Cancel(waiting);
        const std::vector<uint8_t> inputSets = FilterBytes(Stream(kInputStream).Filters);
        const size_t mark = host.Mark();

        const HostRequest& sent = host.SendData(c.stream, c.request);

        EXPECT_THAT(host.NoticesSince(mark),
                    ElementsAre(StreamCompleted(sent, STATUS_INVALID_PARAMETER), DataReady(c.stream)));
        EXPECT_EQ(sent.buffer, c.request.buffer);
        // Unchanged sets and schedule show that the refusal comes before the merge and before the
        // slicer.
        EXPECT_EQ(FilterBytes(Stream(kInputStream).Filters), inputSets);
        EXPECT_THAT(LineSchedule, Each(0));
        EXPECT_EQ(Stream(c.stream).PendingRequest, nullptr);
        if (outputWaits) {
            EXPECT_FALSE(waiting.Completed());
            EXPECT_THAT(waiting.buffer, Each(kPoison));
            // Frees the output stream, so that the read at the top of the next round is delivered.
            host.Cancel(waiting);
        }
    }
}

// ---------------------------------------------------------------------------
// Cancellation and time-outs

TEST_F(DataPathTest, CancelReleasesTheHeldRequestExactlyOnce) {
    OpenAndRun();
    HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    size_t mark = host.Mark();

    host.Cancel(read);

    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(StreamCompleted(read, STATUS_CANCELLED), DataReady(1)));
    // The slot must be emptied, or a later frame or stop would complete the same request again.
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, nullptr);
    mark = host.Mark();
    host.Cancel(read);  // no stream holds it any more
    EXPECT_THAT(host.NoticesSince(mark), IsEmpty());
    EXPECT_EQ(read.completions, 1u);
    // The stream takes the next request.
    EXPECT_TRUE(host.Read(kOutputStream, kTeletextSampleSize).delivered);
    StopBoth();
}

TEST_F(DataPathTest, CancelOfARequestNoStreamHoldsChangesNothing) {
    OpenAndRun();
    // An input request is completed inside the call, so by the time of the cancel no stream holds
    // it.
    HostRequest& write = host.Write(kInputStream, BlankFrame());
    const HW_STREAM_REQUEST_BLOCK srb = write.srb;
    // Both stream extensions are compared byte for byte, so a change to any field would show.
    const std::vector<uint8_t> input = BytesOf(Stream(kInputStream));
    const std::vector<uint8_t> output = BytesOf(Stream(kOutputStream));
    const size_t mark = host.Mark();

    host.Cancel(write);

    EXPECT_THAT(host.NoticesSince(mark), IsEmpty());
    EXPECT_EQ(BytesOf(write.srb), BytesOf(srb));
    EXPECT_EQ(BytesOf(Stream(kInputStream)), input);
    EXPECT_EQ(BytesOf(Stream(kOutputStream)), output);
}

struct CancelKindCase {
    const char* name;
    ULONG flags;
    NoticeType completion;
    NoticeType readiness;
    const char* hostError;  // what the stand-in says about the answer, if anything
};

class CancelKinds : public DataPathTest, public ::testing::WithParamInterface<CancelKindCase> {};

TEST_P(CancelKinds, AnswerTheRequestTheWayItsKindIsAnswered) {
    const CancelKindCase& c = GetParam();
    OpenAndRun();
    HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    // The stand-in only ever holds data requests; the other kinds are
    // dressed up by their flags.
    read.srb.Flags = c.flags;
    const size_t mark = host.Mark();

    host.Cancel(read);

    // The expected completion tells which level the answer belongs to, and so whether the
    // readiness notice names the device or the output stream.
    const bool device = c.completion == NoticeType::DeviceRequestComplete;
    const Notice completed = device ? DeviceCompleted(read, STATUS_CANCELLED) : StreamCompleted(read, STATUS_CANCELLED);
    const Notice ready{c.readiness, 0, device ? kDeviceLevel : kOutputStream, 0};
    EXPECT_THAT(host.NoticesSince(mark), ElementsAre(completed, ready));
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, nullptr);
    // The device kinds draw a complaint because the host sent this as a stream request, and the
    // changed flags make the driver complete it as a device request.
    if (c.hostError == nullptr) {
        EXPECT_THAT(host.TakeErrors(), IsEmpty());
    } else {
        EXPECT_THAT(host.TakeErrors(), ElementsAre(HasSubstr(c.hostError)));
    }
}

// The stream flag picks between stream and device completion. The data flag then separates data
// from control readiness, but has no effect on a device request, as the last two cases show.
const CancelKindCase kCancelKinds[] = {
    {"StreamData", SRB_HW_FLAGS_STREAM_REQUEST | SRB_HW_FLAGS_DATA_TRANSFER, NoticeType::StreamRequestComplete,
     NoticeType::ReadyForNextStreamDataRequest, nullptr},
    {"StreamControl", SRB_HW_FLAGS_STREAM_REQUEST, NoticeType::StreamRequestComplete,
     NoticeType::ReadyForNextStreamControlRequest, nullptr},
    {"Device", 0, NoticeType::DeviceRequestComplete, NoticeType::ReadyForNextDeviceRequest,
     "completed with DeviceRequestComplete"},
    {"DeviceDataTransfer", SRB_HW_FLAGS_DATA_TRANSFER, NoticeType::DeviceRequestComplete,
     NoticeType::ReadyForNextDeviceRequest, "completed with DeviceRequestComplete"},
};

INSTANTIATE_TEST_SUITE_P(Table, CancelKinds, ::testing::ValuesIn(kCancelKinds),
                         [](const ::testing::TestParamInfo<CancelKindCase>& info) { return info.param.name; });

TEST_F(DataPathTest, TimeOutOfAHeldRequestOnlyClearsItsCounter) {
    OpenAndRun();
    HostRequest& read = host.Read(kOutputStream, kTeletextSampleSize);
    // The driver cleared the counter when the read arrived, so it needs a new non-zero value to
    // show that the time-out handler clears it as well.
    read.srb.TimeoutCounter = 9;
    const size_t mark = host.Mark();

    host.TimeOut(read);

    EXPECT_EQ(read.srb.TimeoutCounter, 0u);
    EXPECT_THAT(host.NoticesSince(mark), IsEmpty());
    EXPECT_EQ(Stream(kOutputStream).PendingRequest, &read.srb);
    // Success here does not mean completion. The request is still held, and its status changes to
    // cancelled when the stream stops.
    EXPECT_EQ(read.Status(), STATUS_SUCCESS);
    StopBoth();
    EXPECT_EQ(read.Status(), STATUS_CANCELLED);
}

}  // namespace
