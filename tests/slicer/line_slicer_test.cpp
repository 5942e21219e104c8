// The slicer by round trip from the synthesiser: both timing modes, run-in
// positions that decode and those that do not, the line schedule across
// frames, the argument checks, the frame limits, and byte-for-byte agreement
// with the literal reference over random frames.
#include "slicer/line_slicer.h"

#include "slicer/teletext_sample.h"
#include "synth/vbi_synth.h"
#include "tests/support/reference_slicer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint8_t kPoison = 0xA5;

using synth::LinePacket;
using synth::TeletextPacket;

std::vector<uint8_t> PoisonedOutput(size_t bytes = kTeletextSampleSize) {
    return std::vector<uint8_t>(bytes, kPoison);
}

ULONG Slice(synth::SynthFrame& frame, std::vector<uint8_t>& output) {
    return SliceFrame(frame.Header(), output.data(), static_cast<ULONG>(output.size()));
}

uint16_t Load16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint16_t RecordCount(const std::vector<uint8_t>& output) { return Load16(output, kSampleLineCountOffset); }

size_t RecordOffset(size_t n) { return kTeletextSampleHeaderSize + n * kTeletextLineRecordSize; }

uint16_t RecordLine(const std::vector<uint8_t>& output, size_t n) {
    return Load16(output, RecordOffset(n) + kRecordLineNumberOffset);
}

TeletextPacket RecordPacket(const std::vector<uint8_t>& output, size_t n) {
    TeletextPacket packet;
    std::memcpy(packet.data(), output.data() + RecordOffset(n) + kRecordPacketOffset, packet.size());
    return packet;
}

// The lines (StartLine + index) whose records output holds, in order.
std::vector<uint16_t> RecordedLines(const std::vector<uint8_t>& output) {
    std::vector<uint16_t> lines;
    for (size_t n = 0; n < RecordCount(output); ++n) lines.push_back(RecordLine(output, n));
    return lines;
}

// True when every byte from offset `from` on still holds the poison.
bool PoisonedFrom(const std::vector<uint8_t>& bytes, size_t from) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](uint8_t b) { return b == kPoison; });
}

std::vector<LinePacket> PacketsOnLines(std::initializer_list<ULONG> lines) {
    std::vector<LinePacket> packets;
    for (ULONG i : lines) packets.push_back({i, synth::MakeTestPacket(i)});
    return packets;
}

std::vector<LinePacket> PacketsOnAllLines(ULONG count = kTeletextMaxLines) {
    std::vector<LinePacket> packets;
    for (ULONG i = 0; i < count; ++i) packets.push_back({i, synth::MakeTestPacket(i)});
    return packets;
}

// The shared slicer state as the system has it at load: all zero, so the
// first frame probes every line.
class LineSlicer : public ::testing::Test {
protected:
    void SetUp() override {
        std::fill(std::begin(LineSchedule), std::end(LineSchedule), 0);
        std::fill(std::begin(DifferenceBuffer), std::end(DifferenceBuffer), 0);
    }
    std::vector<LONG> Schedule() const { return {std::begin(LineSchedule), std::end(LineSchedule)}; }
};

// --- Decoding -------------------------------------------------------------

struct SignalCase {
    const char* name;
    ULONG rate;
    synth::LineSignal signal;
};

std::vector<SignalCase> CleanSignals() {
    std::vector<SignalCase> cases;
    for (ULONG rate : {kRate35MHz, kRate27MHz}) {
        synth::LineSignal base = synth::DefaultSignal(rate);
        cases.push_back({"ideal edge", rate, base});
        synth::LineSignal s = base;
        s.startSample += 0.37;
        cases.push_back({"fractional start", rate, s});
        s = base;
        s.riseTime = 2.5;
        cases.push_back({"rise time 2.5 samples", rate, s});
        s = base;
        s.blackLevel = 100;
        s.whiteLevel = 130;
        cases.push_back({"low amplitude 30 levels", rate, s});
        s = base;
        s.gain = 1.2;
        s.offset = -15;
        cases.push_back({"gain and offset", rate, s});
        s = base;
        s.noise = 3;
        s.seed = 42;
        cases.push_back({"noise 3 levels", rate, s});
    }
    return cases;
}

TEST_F(LineSlicer, BothTimingModesDecodeCleanPacketsOnEveryLine) {
    for (const SignalCase& c : CleanSignals()) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.rate << " Hz");
        SetUp();
        synth::SynthFrame frame = synth::MakeFrame(synth::DefaultFrameLayout(c.rate), c.signal, PacketsOnAllLines());
        std::vector<uint8_t> output = PoisonedOutput();
        ASSERT_EQ(Slice(frame, output), kTeletextMaxLines);
        ASSERT_EQ(RecordCount(output), kTeletextMaxLines);
        for (size_t n = 0; n < kTeletextMaxLines; ++n) {
            EXPECT_EQ(RecordLine(output, n), 5 + n);
            EXPECT_EQ(RecordPacket(output, n), synth::MakeTestPacket(static_cast<uint32_t>(n))) << "line index " << n;
        }
    }
}

enum class Outcome { Exact, NoRecord, LastByteWrong, LastTwoBytesWrong };

struct RunInCase {
    ULONG rate;
    double start;  // sample where the first run-in bit begins
    Outcome outcome;
};

// The window searched for the first edge is samples 145 to 243 at
// 35.46895 MHz and 1 to 99 at 27 MHz; the framing code is found only if the
// first edge found is no later than the ninth run-in bit. A packet that runs
// past the end of the line (2000 or 1440 samples) loses its last bits.
constexpr RunInCase kRunInCases[] = {
    {kRate35MHz, 100, Outcome::NoRecord},  // first edge in the window is the tenth bit's
    {kRate35MHz, 103, Outcome::NoRecord},
    {kRate35MHz, 104, Outcome::Exact},  // the ninth bit's edge falls at sample 145
    {kRate35MHz, 144.5, Outcome::Exact},
    {kRate35MHz, 150, Outcome::Exact},
    {kRate35MHz, 162, Outcome::Exact},
    {kRate35MHz, 163, Outcome::LastByteWrong},  // last bits sampled beyond sample 1999
    {kRate35MHz, 200, Outcome::LastByteWrong},
    {kRate35MHz, 203, Outcome::LastTwoBytesWrong},
    {kRate35MHz, 243, Outcome::LastTwoBytesWrong},
    {kRate35MHz, 244, Outcome::NoRecord},  // run-in starts after the window
    {kRate27MHz, 0, Outcome::Exact},
    {kRate27MHz, 20, Outcome::Exact},
    {kRate27MHz, 41, Outcome::Exact},
    {kRate27MHz, 42, Outcome::LastByteWrong},  // last bits sampled beyond sample 1439
    {kRate27MHz, 99, Outcome::LastTwoBytesWrong},
    {kRate27MHz, 100, Outcome::NoRecord},
};

TEST_F(LineSlicer, RunInStartDecidesWhetherAndHowWellTheLineDecodes) {
    TeletextPacket packet = synth::MakeTestPacket(7);
    packet[40] = 0xFE;  // bits that a line too short drops are ones, so a lost bit shows
    packet[41] = 0xFE;
    for (const RunInCase& c : kRunInCases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, run-in at sample " << c.start);
        SetUp();
        synth::LineSignal signal = synth::DefaultSignal(c.rate);
        signal.startSample = c.start;
        const std::vector<LinePacket> packets = {{0, packet}};
        synth::SynthFrame frame = synth::MakeFrame(synth::DefaultFrameLayout(c.rate), signal, packets);
        std::vector<uint8_t> output = PoisonedOutput();
        const ULONG records = Slice(frame, output);
        if (c.outcome == Outcome::NoRecord) {
            EXPECT_EQ(records, 0u);
            continue;
        }
        ASSERT_EQ(records, 1u);
        const TeletextPacket got = RecordPacket(output, 0);
        const size_t exactBytes = c.outcome == Outcome::Exact           ? 42
                                  : c.outcome == Outcome::LastByteWrong ? 41
                                                                        : 40;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + exactBytes, packet.begin()));
        for (size_t b = exactBytes; b < 42; ++b) EXPECT_NE(got[b], packet[b]) << "byte " << b;
    }
}

TEST_F(LineSlicer, BytesAreStoredInTheOrderReceivedWithoutBitReversal) {
    TeletextPacket packet = synth::MakeTestPacket(3);
    packet[0] = 0x5A;
    packet[1] = 0x01;
    const std::vector<LinePacket> packets = {{0, packet}};
    synth::SynthFrame frame =
        synth::MakeFrame(synth::DefaultFrameLayout(kRate35MHz), synth::DefaultSignal(kRate35MHz), packets);
    std::vector<uint8_t> output = PoisonedOutput();
    ASSERT_EQ(Slice(frame, output), 1u);
    EXPECT_EQ(output[RecordOffset(0) + kRecordPacketOffset], 0x5A);
    EXPECT_EQ(output[RecordOffset(0) + kRecordPacketOffset + 1], 0x01);
}

TEST_F(LineSlicer, OnlyExactly27MHzSelectsThe27MHzTiming) {
    struct Case {
        ULONG drawnAt;     // rate the signal is drawn at
        ULONG describedAs;  // rate the frame claims
        ULONG records;
    };
    const Case cases[] = {
        {kRate27MHz, kRate27MHz, 18},
        {kRate27MHz, kRate27MHz + 1, 0},  // timed as 35 MHz: 5.1 samples per bit
        {kRate35MHz, kRate35MHz, 18},
        {kRate35MHz, 28636363, 18},  // any rate but 27 MHz uses the 35 MHz timing
        {kRate35MHz, kRate27MHz, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "drawn at " << c.drawnAt << " Hz, described as " << c.describedAs);
        SetUp();
        synth::SynthFrame frame =
            synth::MakeFrame(synth::DefaultFrameLayout(c.drawnAt), synth::DefaultSignal(c.drawnAt), PacketsOnAllLines());
        frame.Info().VBIInfoHeader.SamplingFrequency = c.describedAs;
        std::vector<uint8_t> output = PoisonedOutput();
        EXPECT_EQ(Slice(frame, output), c.records);
    }
}

// With D[0] = 0 and D[1] < 0 the pair (0, 1) is a crossing at position
// 32·1 − 32 = 0, which does not count: the search goes on and finds the
// run-in's edge at sample 38. Had the slicer started the clock at 0, ten
// black bits would have used up the 33 bits it hunts for the framing code.
TEST_F(LineSlicer, EdgeAtPositionZeroIsIgnoredAt27MHz) {
    synth::LineSignal signal = synth::DefaultSignal(kRate27MHz);
    signal.startSample = 38;
    const std::vector<LinePacket> packets = {{0, synth::MakeTestPacket(5)}};
    synth::SynthFrame frame = synth::MakeFrame(synth::DefaultFrameLayout(kRate27MHz), signal, packets);
    // Threshold (200 >> 1) + (16 >> 1) = 108: sample 0 at the threshold.
    frame.Line(0)[0] = 108;
    std::vector<uint8_t> output = PoisonedOutput();
    ASSERT_EQ(Slice(frame, output), 1u);
    EXPECT_EQ(RecordPacket(output, 0), synth::MakeTestPacket(5));
}

// The hunt for the framing code starts at the first edge found and gives up
// after 33 bits. A lone 1 bit followed by k - 1 zeros before the run-in puts
// the framing code's last bit at hunted bit k + 24.
TEST_F(LineSlicer, FramingCodeMustArriveWithinThirtyThreeHuntedBits) {
    struct Case {
        size_t leadingBits;  // k
        bool found;
    };
    const Case cases[] = {{1, true}, {8, true}, {9, true}, {10, false}, {12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leadingBits << " bits before the run-in");
        SetUp();
        synth::FrameLayout layout = synth::DefaultFrameLayout(kRate27MHz);
        layout.samplesPerLine = layout.strideInBytes = 1500;  // room for the longer line
        synth::SynthFrame frame = synth::MakeFrame(layout, synth::DefaultSignal(kRate27MHz), {});
        std::vector<uint8_t> bits(c.leadingBits, 0);
        bits[0] = 1;
        const std::vector<uint8_t> line = synth::TeletextLineBits(synth::MakeTestPacket(1));
        bits.insert(bits.end(), line.begin(), line.end());
        synth::LineSignal signal = synth::DefaultSignal(kRate27MHz);
        signal.startSample = 5;
        synth::DrawBits({frame.Line(0), 1500}, kRate27MHz, signal, bits);
        std::vector<uint8_t> output = PoisonedOutput();
        ASSERT_EQ(Slice(frame, output), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(RecordPacket(output, 0), synth::MakeTestPacket(1));
        }
    }
}

TEST_F(LineSlicer, NoiseOnlyLinesNeverYieldARecord) {
    for (ULONG rate : {kRate35MHz, kRate27MHz}) {
        for (double noise : {0.0, 1.0, 8.0, 40.0}) {
            for (double black : {16.0, 128.0}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, noise " << noise << ", black " << black);
                synth::LineSignal signal = synth::DefaultSignal(rate);
                signal.noise = noise;
                signal.blackLevel = black;
                signal.seed = static_cast<uint64_t>(noise * 1000 + black);
                synth::SynthFrame frame = synth::MakeFrame(synth::DefaultFrameLayout(rate), signal, {});
                SetUp();
                std::vector<uint8_t> output = PoisonedOutput();
                EXPECT_EQ(Slice(frame, output), 0u);
                EXPECT_EQ(RecordCount(output), 0u);
                // Probed, not found: each line rests 300 + index frames.
                for (ULONG i = 0; i < kLineScheduleLines; ++i) EXPECT_EQ(LineSchedule[i], 300 + static_cast<LONG>(i));
            }
        }
    }
}

// --- The line schedule ----------------------------------------------------

class LineSchedulePlan : public LineSlicer {
protected:
    synth::SynthFrame Frame(const std::vector<LinePacket>& packets) const {
        return synth::MakeFrame(synth::DefaultFrameLayout(kRate35MHz), synth::DefaultSignal(kRate35MHz), packets);
    }
    std::vector<uint16_t> SliceLines(synth::SynthFrame& frame) {
        std::vector<uint8_t> output = PoisonedOutput();
        Slice(frame, output);
        return RecordedLines(output);
    }
};

TEST_F(LineSchedulePlan, FirstFrameAfterLoadProbesEveryLine) {
    synth::SynthFrame frame = Frame(PacketsOnAllLines());
    EXPECT_EQ(SliceLines(frame).size(), kTeletextMaxLines);
}

TEST_F(LineSchedulePlan, AfterResetTwentyFramesYieldNothingAndTheTwentyFirstYieldsEveryLine) {
    synth::SynthFrame frame = Frame(PacketsOnAllLines());
    SliceLines(frame);  // found lines are decoded every frame ...
    ResetLineSchedule();  // ... until a reset
    for (int f = 1; f <= 20; ++f) EXPECT_TRUE(SliceLines(frame).empty()) << "frame " << f;
    EXPECT_EQ(SliceLines(frame).size(), kTeletextMaxLines);
    EXPECT_EQ(Schedule(), std::vector<LONG>(kLineScheduleLines, kScheduleCarriesTeletext));
}

// After the 21st frame's probe a line without teletext rests 300 + index
// frames and is probed in the (300 + index + 1)-th frame after it.
TEST_F(LineSchedulePlan, LineWithoutTeletextIsProbedEvery300PlusIndexPlusOneFrames) {
    synth::SynthFrame blank = Frame({});
    synth::SynthFrame lines3And17 = Frame(PacketsOnLines({3, 17}));
    ResetLineSchedule();
    std::vector<uint16_t> firstSeen;  // line numbers, in the order first recorded
    std::vector<int> line3Frames;     // frame numbers, 1 after the reset
    for (int f = 1; f <= 21 + 2 * 304; ++f) {
        const std::vector<uint16_t> lines = SliceLines(f <= 21 ? blank : lines3And17);
        for (uint16_t line : lines) {
            if (line == 5 + 3) line3Frames.push_back(f);
            if (std::find(firstSeen.begin(), firstSeen.end(), line) == firstSeen.end()) firstSeen.push_back(line);
        }
        if (f == 21) {
            EXPECT_EQ(Schedule()[3], 303);
        }
    }
    ASSERT_FALSE(line3Frames.empty());
    EXPECT_EQ(line3Frames.front(), 21 + 304);        // next probe of index 3
    EXPECT_EQ(line3Frames.size(), 21u + 2 * 304 - 325 + 1);  // and every frame after it
    EXPECT_EQ(firstSeen, (std::vector<uint16_t>{8, 22}));
    EXPECT_EQ(Schedule()[17], kScheduleCarriesTeletext);  // index 17 found at frame 21 + 318
}

TEST_F(LineSchedulePlan, FoundLineIsDecodedEveryFrameEvenWhenItCarriesNothing) {
    synth::SynthFrame carrying = Frame(PacketsOnLines({5}));
    synth::SynthFrame blank = Frame({});
    EXPECT_EQ(SliceLines(carrying), (std::vector<uint16_t>{10}));
    for (int f = 0; f < 10; ++f) EXPECT_TRUE(SliceLines(blank).empty());
    EXPECT_EQ(LineSchedule[5], kScheduleCarriesTeletext);
    EXPECT_EQ(SliceLines(carrying), (std::vector<uint16_t>{10}));  // at once, no probe needed
}

TEST_F(LineSchedulePlan, LineWithoutRunInYieldsNothingAndRestsUntilItsNextProbe) {
    // The framing code and packet, but no clock run-in before them.
    synth::SynthFrame frame = Frame({});
    std::vector<uint8_t> bits = synth::TeletextLineBits(synth::MakeTestPacket(9));
    bits.erase(bits.begin(), bits.begin() + 16);
    synth::LineSignal signal = synth::DefaultSignal(kRate35MHz);
    signal.startSample = 150 + 16 * synth::SamplesPerBit(kRate35MHz);
    synth::DrawBits({frame.Line(4), 2000}, kRate35MHz, signal, bits);
    EXPECT_TRUE(SliceLines(frame).empty());
    EXPECT_EQ(LineSchedule[4], 304);
}

TEST_F(LineSchedulePlan, SkippedLinesLeaveTheDifferenceRowAlone) {
    synth::SynthFrame frame = Frame(PacketsOnAllLines());
    ResetLineSchedule();
    std::fill(std::begin(DifferenceBuffer), std::end(DifferenceBuffer), 77);
    SliceLines(frame);
    EXPECT_TRUE(std::all_of(std::begin(DifferenceBuffer), std::end(DifferenceBuffer), [](LONG d) { return d == 77; }));
}

// --- Arguments and frame limits -------------------------------------------

TEST_F(LineSlicer, RefusedArgumentsWriteNothingAndTouchNoSchedule) {
    struct Case {
        const char* name;
        void (*spoil)(synth::SynthFrame&, std::vector<uint8_t>&, ULONG& outputLength, bool& nullOutput);
    };
    const Case cases[] = {
        {"no data", [](synth::SynthFrame& f, std::vector<uint8_t>&, ULONG&, bool&) { f.Header()->Data = nullptr; }},
        {"EndLine = StartLine - 1",
         [](synth::SynthFrame& f, std::vector<uint8_t>&, ULONG&, bool&) {
             f.Info().VBIInfoHeader.EndLine = f.Info().VBIInfoHeader.StartLine - 1;
         }},
        {"line count 0 in 16 bits",
         [](synth::SynthFrame& f, std::vector<uint8_t>&, ULONG&, bool&) {
             f.Info().VBIInfoHeader.StartLine = 0x10005;
             f.Info().VBIInfoHeader.EndLine = 0x20004;
         }},
        {"stride 0", [](synth::SynthFrame& f, std::vector<uint8_t>&, ULONG&, bool&) { f.Info().VBIInfoHeader.StrideInBytes = 0; }},
        {"no output", [](synth::SynthFrame&, std::vector<uint8_t>&, ULONG&, bool& nullOutput) { nullOutput = true; }},
        {"output shorter than the header", [](synth::SynthFrame&, std::vector<uint8_t>&, ULONG& length, bool&) { length = 39; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        synth::SynthFrame frame =
            synth::MakeFrame(synth::DefaultFrameLayout(kRate35MHz), synth::DefaultSignal(kRate35MHz), PacketsOnAllLines());
        std::vector<uint8_t> output = PoisonedOutput();
        ULONG length = kTeletextSampleSize;
        bool nullOutput = false;
        c.spoil(frame, output, length, nullOutput);
        EXPECT_EQ(SliceFrame(frame.Header(), nullOutput ? nullptr : output.data(), length), 0u);
        EXPECT_TRUE(PoisonedFrom(output, 0));
        EXPECT_EQ(Schedule(), std::vector<LONG>(kLineScheduleLines, 0));
    }
}

// Frame data in a block exactly DataUsed bytes long, so that a read past it
// is a sanitizer report.
class ExactFrameData {
public:
    ExactFrameData(synth::SynthFrame& frame, ULONG dataUsed) : bytes_(new uint8_t[dataUsed ? dataUsed : 1]) {
        std::memcpy(bytes_.get(), frame.Samples().data(), std::min<size_t>(dataUsed, frame.Samples().size()));
        frame.Header()->Data = bytes_.get();
        frame.Header()->DataUsed = dataUsed;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
};

struct LimitCase {
    const char* name;
    ULONG stride;
    ULONG samplesPerLine;
    ULONG frameLines;   // EndLine - StartLine + 1
    ULONG drawnLines;   // lines of data the frame really has
    ULONG dataUsed;     // 0: drawnLines × stride
    ULONG outputLength;
    ULONG linesLookedAt;  // the clamp
};

// Lines are looked at only when every byte read of them is inside DataUsed
// (max(384, min(stride, 2400)) bytes from the line's start), up to 18, and
// up to the records the output has room for. Lines past the clamp keep
// their schedule counters.
const LimitCase kLimitCases[] = {
    {"described frame", 2000, 2000, 18, 18, 0, 872, 18},
    {"stride above the difference row", 3000, 2000, 18, 18, 0, 872, 18},
    {"stride above the row, last line cut to 2400 bytes", 3000, 2000, 18, 18, 17 * 3000 + 2400, 872, 18},
    {"stride above the row, last line one byte short", 3000, 2000, 18, 18, 17 * 3000 + 2399, 872, 17},
    {"DataUsed holds ten lines less a byte", 2000, 2000, 18, 18, 10 * 2000 - 1, 872, 9},
    {"DataUsed shorter than one line", 2000, 2000, 18, 18, 1999, 872, 0},
    {"narrow stride: the threshold scan reaches into the next line", 200, 200, 18, 18, 0, 872, 17},
    {"narrow stride, data for the last scan", 200, 200, 18, 18, 17 * 200 + 384, 872, 18},
    {"fewer than 384 bytes in the whole frame", 100, 100, 3, 3, 0, 872, 0},
    {"more than 18 lines", 2000, 2000, 30, 30, 0, 872, 18},
    {"output room for 3 records", 2000, 2000, 18, 18, 0, 40 + 3 * 46 + 45, 3},
    {"output room for the header only", 2000, 2000, 18, 18, 0, 40, 0},
    {"8 lines described, 18 drawn", 2000, 2000, 8, 18, 0, 872, 8},
};

TEST_F(LineSlicer, FrameLimitsClampTheLinesLookedAtAndNothingOutsideIsTouched) {
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        synth::FrameLayout layout = synth::DefaultFrameLayout(kRate35MHz);
        layout.strideInBytes = c.stride;
        layout.samplesPerLine = c.samplesPerLine;
        layout.lineCount = c.drawnLines;
        synth::LineSignal signal = synth::DefaultSignal(kRate35MHz);
        if (c.samplesPerLine < 2000) signal.blackLevel = signal.whiteLevel;  // too short to carry a packet
        synth::SynthFrame frame = synth::MakeFrame(layout, signal, PacketsOnAllLines(c.drawnLines));
        frame.Info().VBIInfoHeader.EndLine = layout.startLine + c.frameLines - 1;
        ExactFrameData data(frame, c.dataUsed ? c.dataUsed : c.drawnLines * c.stride);
        // An output block exactly as long as claimed, inside a poisoned one.
        std::vector<uint8_t> output = PoisonedOutput(kTeletextSampleSize + 64);

        const ULONG records = SliceFrame(frame.Header(), output.data(), c.outputLength);
        const bool packets = c.samplesPerLine >= 2000;
        EXPECT_EQ(records, packets ? c.linesLookedAt : 0);
        for (ULONG i = 0; i < kLineScheduleLines; ++i) {
            const LONG expected = i >= c.linesLookedAt ? 0 : packets ? kScheduleCarriesTeletext : 300 + static_cast<LONG>(i);
            EXPECT_EQ(LineSchedule[i], expected) << "line index " << i;
        }
        if (c.outputLength >= kTeletextSampleHeaderSize) {
            EXPECT_EQ(RecordCount(output), records);
        }
        EXPECT_TRUE(PoisonedFrom(output, RecordOffset(records)));
        for (size_t b = 34; b < 40; ++b) EXPECT_EQ(output[b], kPoison) << "reserved byte " << b;
    }
}

// i × stride would wrap in 32 bits: only the lines really inside DataUsed
// are read.
TEST_F(LineSlicer, HugeStridesDoNotWrapLineOffsets) {
    for (ULONG stride : {0x80000000u, 0xFFFFFFFFu, 0x10000000u, 65536u + 2000u}) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        SetUp();
        synth::SynthFrame frame =
            synth::MakeFrame(synth::DefaultFrameLayout(kRate35MHz), synth::DefaultSignal(kRate35MHz), PacketsOnAllLines());
        frame.Info().VBIInfoHeader.StrideInBytes = stride;
        ExactFrameData data(frame, 2400);
        std::vector<uint8_t> output = PoisonedOutput();
        EXPECT_EQ(Slice(frame, output), 1u);
        EXPECT_EQ(LineSchedule[0], kScheduleCarriesTeletext);
        for (ULONG i = 1; i < kLineScheduleLines; ++i) EXPECT_EQ(LineSchedule[i], 0);
    }
}

// --- Agreement with the reference -----------------------------------------

// Where a transition crosses the threshold is found by a multiply; it must
// equal the division for every pair of samples a transition can have.
TEST(EdgeFraction, EqualsTheTruncatingDivisionForEveryPairOfSamples) {
    for (ULONG step = 1; step <= 255; ++step)
        for (ULONG distance = 0; distance <= step; ++distance)
            ASSERT_EQ(EdgeFraction(distance, step), 32 * distance / step) << distance << " / " << step;
}


// Lines drawn once and reused: each frame picks lines from a pool, so that
// thousands of frames stay cheap while strides, rates and states vary.
class LinePool {
public:
    static constexpr size_t kWidth = 2600;  // samples; wider than the difference row

    explicit LinePool(uint32_t seed) {
        std::mt19937 random(seed);
        for (ULONG rate : {kRate35MHz, kRate27MHz}) {
            auto& pool = rate == kRate35MHz ? lines35_ : lines27_;
            for (int n = 0; n < 48; ++n) {
                std::vector<uint8_t> line(kWidth);
                synth::LineSignal signal = synth::DefaultSignal(rate);
                std::uniform_real_distribution<double> uniform(0.0, 1.0);
                signal.startSample = rate == kRate35MHz ? 90 + 170 * uniform(random) : -5 + 115 * uniform(random);
                signal.blackLevel = 255 * uniform(random) * 0.6;
                signal.whiteLevel = signal.blackLevel + (255 - signal.blackLevel) * uniform(random);
                signal.riseTime = uniform(random) < 0.5 ? 0.0 : 4 * uniform(random);
                signal.noise = uniform(random) < 0.4 ? 0.0 : 25 * uniform(random) * uniform(random);
                signal.seed = random();
                if (uniform(random) < 0.2) signal.bitsDrawn = static_cast<size_t>(360 * uniform(random));
                const int kind = static_cast<int>(random() % 10);
                if (kind == 0) {
                    synth::DrawBlankLine(line, signal);
                } else if (kind == 1) {
                    for (uint8_t& s : line) s = static_cast<uint8_t>(random());  // uniform noise
                } else if (kind == 2) {
                    // Random bits before the run-in: the hunt starts early, up to its limit.
                    std::vector<uint8_t> bits(random() % 16);
                    for (uint8_t& b : bits) b = random() & 1;
                    const std::vector<uint8_t> tail = synth::TeletextLineBits(synth::MakeTestPacket(random()));
                    bits.insert(bits.end(), tail.begin(), tail.end());
                    signal.startSample -= static_cast<double>(bits.size() - tail.size()) * synth::SamplesPerBit(rate);
                    synth::DrawBits(line, rate, signal, bits);
                } else {
                    synth::DrawTeletextLine(line, rate, signal, synth::MakeTestPacket(random()));
                }
                pool.push_back(std::move(line));
            }
        }
    }
    const std::vector<uint8_t>& Pick(ULONG rate, std::mt19937& random) const {
        const auto& pool = rate == kRate27MHz ? lines27_ : lines35_;
        return pool[random() % pool.size()];
    }

private:
    std::vector<std::vector<uint8_t>> lines35_;
    std::vector<std::vector<uint8_t>> lines27_;
};

// Slices frame from the state both slicers share now, and compares the
// records, the schedule and the difference row with the reference's.
void ExpectSlicedAsTheReference(synth::SynthFrame& frame, ReferenceSlicer& reference) {
    std::vector<uint8_t> got = PoisonedOutput();
    std::vector<uint8_t> want = PoisonedOutput();
    ASSERT_EQ(Slice(frame, got), reference.SliceFrame(frame.Header(), want.data(), kTeletextSampleSize));
    ASSERT_EQ(got, want);
    ASSERT_TRUE(std::equal(reference.schedule.begin(), reference.schedule.end(), LineSchedule));
    ASSERT_TRUE(std::equal(reference.difference.begin(), reference.difference.end(), DifferenceBuffer));
}

uint8_t ThresholdOf(const uint8_t* line) {
    const auto [low, high] = std::minmax_element(line, line + kThresholdSamples);
    return static_cast<uint8_t>((*high >> 1) + (*low >> 1));
}

// Late run-ins on wide lines at 35 MHz: the last bits are sampled past
// sample 2047, where positions wrap at 65536, and near the end of the
// samples, where the difference row goes on with what earlier frames left.
TEST_F(LineSlicer, MatchesTheReferenceWhereLinesEndAndPositionsWrap) {
    ReferenceSlicer reference;
    std::mt19937 random(11);
    for (ULONG stride : {1990u, 2000u, 2040u, 2047u, 2048u, 2049u, 2100u, 2400u}) {
        for (double start = 150; start <= 243; start += 1.25) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << ", run-in at " << start);
            synth::FrameLayout layout = synth::DefaultFrameLayout(kRate35MHz);
            layout.samplesPerLine = layout.strideInBytes = stride;
            layout.lineCount = 3;
            synth::LineSignal signal = synth::DefaultSignal(kRate35MHz);
            signal.startSample = start;
            signal.riseTime = (random() % 3) * 1.5;
            std::vector<LinePacket> packets = {{0, synth::MakeTestPacket(random())},
                                               {1, synth::MakeTestPacket(random())}};
            packets[1].packet[41] = 0xFF;
            synth::SynthFrame frame = synth::MakeFrame(layout, signal, packets);
            // Whatever earlier frames left past this frame's stride.
            for (ULONG k = stride; k < kDifferenceBufferEntries; ++k)
                DifferenceBuffer[k] = reference.difference[k] = static_cast<LONG>(random() % 511) - 255;
            std::fill(std::begin(LineSchedule), std::end(LineSchedule), 0);
            reference.schedule.fill(0);
            ExpectSlicedAsTheReference(frame, reference);
            if (HasFatalFailure()) return;
        }
    }
}

// Captures put samples exactly on the threshold on nearly every line: edges
// whose midpoint is the threshold, and samples at or above it replaced by
// runs of 1 to 3 samples equal to it, so that bits are sampled on such a
// sample at every fraction, with the next sample equal or above.
TEST_F(LineSlicer, MatchesTheReferenceWhereSamplesEqualTheThreshold) {
    ReferenceSlicer reference;
    std::mt19937 random(13);
    for (ULONG rate : {kRate35MHz, kRate27MHz}) {
        for (int f = 0; f < 60; ++f) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << ", frame " << f);
            synth::LineSignal signal = synth::DefaultSignal(rate);
            signal.blackLevel = 16 + 2 * (f % 5);  // thresholds 108 to 112
            signal.riseTime = 1.0 + (f % 4) * 0.75;
            signal.startSample += (f % 7) * 0.37;
            signal.noise = f % 3 == 0 ? 0.0 : 0.6;
            signal.seed = 100 + f;
            std::vector<LinePacket> packets;
            for (ULONG i = 0; i < 18; ++i) packets.push_back({i, synth::MakeTestPacket(random())});
            synth::SynthFrame frame = synth::MakeFrame(synth::DefaultFrameLayout(rate), signal, packets);
            for (ULONG i = 0; i < 18; ++i) {
                uint8_t* line = frame.Line(i);
                const uint8_t threshold = ThresholdOf(line);
                const ULONG samples = frame.Info().VBIInfoHeader.SamplesPerLine;
                for (int n = 0; n < 40; ++n) {
                    const ULONG at = 250 + random() % (samples - 260);
                    const ULONG run = 1 + random() % 3;
                    for (ULONG k = at; k < at + run; ++k)
                        if (line[k] >= threshold) line[k] = threshold;
                }
            }
            std::fill(std::begin(LineSchedule), std::end(LineSchedule), 0);
            reference.schedule.fill(0);
            ExpectSlicedAsTheReference(frame, reference);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(LineSlicer, MatchesTheReferenceOnRandomFramesWithTheStateCarried) {
    const LinePool pool(2024);
    std::mt19937 random(7);
    ReferenceSlicer reference;
    ULONG stride = 2000;
    ULONG records = 0;
    for (int f = 0; f < 1500; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        // The rate: mostly the two real ones, sometimes another (35 MHz timing).
        const ULONG pick = random() % 8;
        const ULONG rate = pick < 4 ? kRate35MHz : pick < 7 ? kRate27MHz : 28636363;
        // Strides that shrink and grow, so earlier frames' differences are read.
        switch (random() % 6) {
            case 0: stride = 1 + random() % 2600; break;
            case 1: stride = 1900 + random() % 200; break;
            case 2: stride = rate == kRate27MHz ? 1440 : 2000; break;
            default: break;
        }
        const ULONG lines = random() % 10 == 0 ? 1 + random() % 24 : 18;
        const size_t drawn = std::min<size_t>(stride, LinePool::kWidth);
        std::vector<uint8_t> samples(size_t{stride} * lines, 0);
        for (ULONG i = 0; i < lines; ++i) {
            uint8_t* line = samples.data() + size_t{i} * stride;
            std::memcpy(line, pool.Pick(rate, random).data(), drawn);
            // Differences of exactly 0: at sample 0, or a run of them where
            // the first edge is searched.
            if (stride >= kThresholdSamples && random() % 8 == 0) line[0] = ThresholdOf(line);
            if (stride >= kThresholdSamples && random() % 8 == 0) {
                const size_t from = random() % 300;
                std::fill_n(line + from, 1 + random() % 12, ThresholdOf(line));
            }
            // Samples equal to the threshold anywhere (a difference of 0 where
            // a bit is sampled), and spikes that add transitions.
            if (stride >= kThresholdSamples && random() % 4 == 0)
                for (int n = 0; n < 20; ++n) line[random() % drawn] = ThresholdOf(line);
            if (stride >= kThresholdSamples && random() % 6 == 0)
                for (int n = 0; n < 5; ++n) line[random() % drawn] ^= 0xFF;
        }

        struct alignas(8) {
            KSSTREAM_HEADER header;
            KS_VBI_FRAME_INFO info;
        } frame{};
        frame.header.Data = samples.data();
        frame.header.DataUsed = static_cast<ULONG>(samples.size());
        if (random() % 10 == 0) frame.header.DataUsed = static_cast<ULONG>(random() % (samples.size() + 1));
        frame.info.dwFrameFlags = static_cast<DWORD>(random() & 0x3F);
        frame.info.PictureNumber = static_cast<LONGLONG>(random()) * random() - (1ll << 40);
        frame.info.DropCount = random() % 100;
        frame.info.TvTunerChangeInfo = {1, static_cast<DWORD>(random()), 2, static_cast<DWORD>(random())};
        frame.info.VBIInfoHeader.StartLine = random() % 8 == 0 ? 65530 : 5;
        frame.info.VBIInfoHeader.EndLine = frame.info.VBIInfoHeader.StartLine + lines - 1;
        frame.info.VBIInfoHeader.SamplingFrequency = rate;
        frame.info.VBIInfoHeader.StrideInBytes = stride;
        frame.info.VBIInfoHeader.VideoStandard = KS_AnalogVideo_PAL_B;

        // The schedule: mostly probe or decode every line, sometimes let it run.
        switch (random() % 8) {
            case 0: ResetLineSchedule(), reference.ResetLineSchedule(); break;
            case 1: break;
            default:
                for (ULONG i = 0; i < kLineScheduleLines; ++i)
                    if (LineSchedule[i] > 0) LineSchedule[i] = reference.schedule[i] = 0;
                break;
        }
        const ULONG outputLength = random() % 10 == 0 ? random() % kTeletextSampleSize : kTeletextSampleSize;

        std::vector<uint8_t> got = PoisonedOutput();
        std::vector<uint8_t> want = PoisonedOutput();
        const ULONG gotRecords = SliceFrame(&frame.header, got.data(), outputLength);
        const ULONG wantRecords = reference.SliceFrame(&frame.header, want.data(), outputLength);
        ASSERT_EQ(gotRecords, wantRecords);
        ASSERT_EQ(got, want);
        ASSERT_TRUE(std::equal(reference.schedule.begin(), reference.schedule.end(), LineSchedule));
        ASSERT_TRUE(std::equal(reference.difference.begin(), reference.difference.end(), DifferenceBuffer));
        records += gotRecords;
    }
    EXPECT_GT(records, 5000u);  // the frames really carried teletext
}

}  // namespace
