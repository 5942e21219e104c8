// The teletext sample as SliceFrame writes it: header fields copied from the
// frame information, field flags, line numbers and record placement, and the
// bytes that must keep what the buffer held.
#include "slicer/teletext_sample.h"

#include "slicer/line_slicer.h"
#include "synth/vbi_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Slices synthetic frames into a buffer prefilled with kPoison and reads the result back by byte
// offset, so both the written bytes and those that must stay untouched are checked. The fixture
// builds the frame from a layout and a list of line indices, runs SliceFrame, returns the buffer
// and leaves the record count in a member. LineSchedule and DifferenceBuffer outlive a single
// slice, so they are zeroed before each independent case. The last test bypasses the slicer and
// calls the record writer directly.
constexpr uint8_t kPoison = 0xA5;

// Assembles the value byte by byte, so neither host byte order nor alignment of the offset
// matters. The widening to 64 bits comes before the shift because a promoted int could not be
// shifted by 32 or more. Size must be at most 8, and the range must lie inside the vector, as
// nothing is bounds-checked.
uint64_t LoadLe(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    uint64_t value = 0;
    for (size_t b = 0; b < size; ++b) value |= uint64_t{bytes[at + b]} << (8 * b);
    return value;
}

class TeletextSampleWriting : public ::testing::Test {
protected:
    void SetUp() override {
        std::fill(std::begin(LineSchedule), std::end(LineSchedule), 0);  // probe every line now
        std::fill(std::begin(DifferenceBuffer), std::end(DifferenceBuffer), 0);
    }

    // Slices a frame with packets on the given line indices into a poisoned
    // 872-byte sample.
    std::vector<uint8_t> Slice(synth::FrameLayout layout, std::initializer_list<ULONG> packetLines) {
        // Each packet is generated from its line index, which lets a test rebuild the expected
        // bytes later by calling MakeTestPacket with the same index.
        std::vector<synth::LinePacket> packets;
        for (ULONG i : packetLines) packets.push_back({i, synth::MakeTestPacket(i)});
        synth::SynthFrame frame = synth::MakeFrame(layout, synth::DefaultSignal(layout.samplingFrequency), packets);
        std::vector<uint8_t> output(kTeletextSampleSize, kPoison);
        records = SliceFrame(frame.Header(), output.data(), kTeletextSampleSize);
        return output;
    }
    // Return value of the latest SliceFrame call; each Slice overwrites it, so check it before
    // slicing again.
    ULONG records = 0;
};

// Expected results per flag word: the field flags are its low four bits, and bit 0x10 alone
// decides whether the tuner fields are copied. For example, 0x22 gives 2 and no tuner data, while
// 0x3F gives 0x0F with it.
struct FlagsCase {
    DWORD frameFlags;
    uint16_t fieldFlags;  // in every record
    bool tunerCopied;
};

constexpr FlagsCase kFlagsCases[] = {
    {0x13, 3, true},   // field bits 1 and 2, tuner change
    {0x22, 2, false},  // field 2, VBI info header change
    {0x01, 1, false},
    {0x10, 0, true},
    {0x3F, 0x0F, true},
    {0x00, 0, false},
};

TEST_F(TeletextSampleWriting, FrameFlagsGiveFieldFlagsAndGateTheTunerFields) {
    for (const FlagsCase& c : kFlagsCases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.frameFlags);
        // The framework runs this once per test, not per loop pass, so it is repeated here to keep
        // one case's slicing state out of the next.
        SetUp();
        synth::FrameLayout layout = synth::DefaultFrameLayout(kRate35MHz);
        layout.frameFlags = c.frameFlags;
        layout.tuner = {.dwFlags = 1, .dwCountryCode = 44, .dwAnalogVideoStandard = 0x10, .dwChannel = 0x12345678};
        const std::vector<uint8_t> output = Slice(layout, {0, 1});
        ASSERT_EQ(records, 2u);
        // Without the tuner bit the expected value is zero, not poison: the field must still be
        // written.
        EXPECT_EQ(LoadLe(output, kSampleChannelOffset, 4), c.tunerCopied ? 0x12345678u : 0u);
        EXPECT_EQ(LoadLe(output, kSampleCountryCodeOffset, 4), c.tunerCopied ? 44u : 0u);
        // Records are 46 bytes long after a 40-byte header, so they start at 40 and 86.
        for (size_t n = 0; n < 2; ++n)
            EXPECT_EQ(LoadLe(output, 40 + 46 * n + kRecordFieldFlagsOffset, 2), c.fieldFlags);
    }
}

TEST_F(TeletextSampleWriting, HeaderCarriesTheFrameInformationLittleEndian) {
    synth::FrameLayout layout = synth::DefaultFrameLayout(kRate27MHz);
    layout.videoStandard = KS_AnalogVideo_PAL_I | KS_AnalogVideo_SECAM_L;
    // Distinct bytes reveal a swapped order, and the negative sign shows that all 64 bits survive.
    layout.pictureNumber = -0x0102030405060708ll;
    layout.dropCount = 0x1122334455667788ll;
    const std::vector<uint8_t> output = Slice(layout, {2});
    EXPECT_EQ(LoadLe(output, kSampleVideoStandardOffset, 4), KS_AnalogVideo_PAL_I | KS_AnalogVideo_SECAM_L);
    EXPECT_EQ(LoadLe(output, kSampleSamplingFrequencyOffset, 4), 27000000u);
    EXPECT_EQ(static_cast<int64_t>(LoadLe(output, kSamplePictureNumberOffset, 8)), -0x0102030405060708ll);
    EXPECT_EQ(LoadLe(output, kSampleDropCountOffset, 8), 0x1122334455667788ull);
    EXPECT_EQ(LoadLe(output, kSampleLineCountOffset, 2), 1u);
    for (size_t b = 34; b < 40; ++b) EXPECT_EQ(output[b], kPoison) << "reserved byte " << b;
}

TEST_F(TeletextSampleWriting, FrameWithoutPacketsStillGetsACompleteHeader) {
    synth::FrameLayout layout = synth::DefaultFrameLayout(kRate35MHz);
    layout.pictureNumber = 99;
    const std::vector<uint8_t> output = Slice(layout, {});
    EXPECT_EQ(records, 0u);
    EXPECT_EQ(LoadLe(output, kSamplePictureNumberOffset, 8), 99u);
    EXPECT_EQ(LoadLe(output, kSampleLineCountOffset, 2), 0u);
    // From byte 34 on, this covers the reserved header bytes as well as the whole record area.
    EXPECT_TRUE(std::all_of(output.begin() + 34, output.end(), [](uint8_t b) { return b == kPoison; }));
}

TEST_F(TeletextSampleWriting, RecordsFollowEachOtherInLineOrderWithoutGaps) {
    synth::FrameLayout layout = synth::DefaultFrameLayout(kRate35MHz);
    const std::vector<uint8_t> output = Slice(layout, {2, 4});  // lines 7 and 9
    ASSERT_EQ(records, 2u);
    EXPECT_EQ(LoadLe(output, kSampleLineCountOffset, 2), 2u);
    EXPECT_EQ(LoadLe(output, 40 + kRecordLineNumberOffset, 2), 7u);
    EXPECT_EQ(LoadLe(output, 86 + kRecordLineNumberOffset, 2), 9u);  // the line-9 record starts at 86
    const synth::TeletextPacket line9 = synth::MakeTestPacket(4);
    EXPECT_TRUE(std::equal(line9.begin(), line9.end(), output.begin() + 86 + kRecordPacketOffset));
    // Two records end at 40 + 2 * 46 = 132; everything behind them must be untouched.
    EXPECT_TRUE(std::all_of(output.begin() + 132, output.end(), [](uint8_t b) { return b == kPoison; }));
}

TEST_F(TeletextSampleWriting, LineNumbersAreStartLinePlusIndexWrappingAt16Bits) {
    struct Case {
        ULONG startLine;
        ULONG index;
        uint16_t lineNumber;
    };
    const Case cases[] = {
        {5, 17, 22},  // the eighteenth line of a field
        {5, 0, 5},
        {318, 3, 321},
        {65530, 9, 3},  // 65539 in 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start line " << c.startLine << ", index " << c.index);
        // Clears the state left by the previous start line, so each case is sliced as if it were
        // the first.
        SetUp();
        synth::FrameLayout layout = synth::DefaultFrameLayout(kRate35MHz);
        layout.startLine = c.startLine;
        const std::vector<uint8_t> output = Slice(layout, {c.index});
        ASSERT_EQ(records, 1u);
        EXPECT_EQ(LoadLe(output, 40 + kRecordLineNumberOffset, 2), c.lineNumber);
    }
}

// Odd offsets force unaligned writes. The 8 spare bytes behind the record catch an overrun, and
// the bytes in front catch an underrun, though at offset 0 that front range is empty.
TEST(TeletextSampleWriters, RecordIsWrittenAtAnyAlignmentAndNothingAround) {
    for (size_t offset : {0, 1, 3}) {
        std::vector<uint8_t> buffer(offset + kTeletextLineRecordSize + 8, kPoison);
        UCHAR packet[kTeletextPacketSize];
        // Multiples of 7 modulo 256 do not repeat within the packet, and none equals 0xA5 here, so
        // a shifted, missing or unwritten byte makes the comparison fail.
        for (ULONG b = 0; b < kTeletextPacketSize; ++b) packet[b] = static_cast<UCHAR>(b * 7);
        WriteTeletextLineRecord(buffer.data() + offset, 0x0102, 0xA0B0, packet);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + offset, [](uint8_t b) { return b == kPoison; }));
        EXPECT_EQ(buffer[offset + 0], 0x02);
        EXPECT_EQ(buffer[offset + 1], 0x01);
        EXPECT_EQ(buffer[offset + 2], 0xB0);
        EXPECT_EQ(buffer[offset + 3], 0xA0);
        EXPECT_EQ(std::memcmp(buffer.data() + offset + 4, packet, kTeletextPacketSize), 0);
        EXPECT_TRUE(std::all_of(buffer.begin() + offset + 46, buffer.end(), [](uint8_t b) { return b == kPoison; }));
    }
}

}  // namespace
