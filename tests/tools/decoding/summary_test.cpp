/*
 * Feeds hand-packed samples to DecodeStats and checks its tallies, then checks the report
 * SummaryText makes from those tallies and the capture's own counts. SampleOf lays packets out as
 * the sample format has them, so the counting goes through the same offsets as real samples do.
 */
#include "tools/decoding/summary.h"

#include "teletext/compose.h"

#include <gtest/gtest.h>

#include <cstring>

namespace teleslice {
namespace {

// A sample holding the given packets on lines 7, 8, ...
std::array<uint8_t, kTeletextSampleSize> SampleOf(const std::vector<Packet>& packets) {
    // The sample starts zeroed, so only the low bytes of the flags and line number need writing.
    // The packets must fit in the sample's records; there is no check here.
    std::array<uint8_t, kTeletextSampleSize> sample{};
    sample[kSampleLineCountOffset] = static_cast<uint8_t>(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        uint8_t* record = sample.data() + kTeletextSampleHeaderSize + i * kTeletextLineRecordSize;
        record[kRecordFieldFlagsOffset] = 1;
        record[kRecordLineNumberOffset] = static_cast<uint8_t>(7 + i);
        std::memcpy(record + kRecordPacketOffset, packets[i].data(), packets[i].size());
    }
    return sample;
}

TEST(DecodeStats, CountsPacketsPerLineAndMagazineAndTheirErrors) {
    auto packets = ComposePages("page 100\nrow 1 abc\npage 300\nrow 2 xyz\n", "t");
    packets.resize(4);      // the two headers and rows, without the time-filling headers
    packets[1][3] ^= 0x80;  // a parity error in row 1
    packets[2][4] ^= 0x80;  // a corrected bit in the header's S1
    // Two flipped bits are more than Hamming 8/4 can correct, so the packet's magazine is unknown.
    packets[3][0] ^= 0x03;  // an address that does not decode
    DecodeStats stats;
    stats.Consume(SampleOf(packets));
    stats.Consume(SampleOf({packets[0]}));
    EXPECT_EQ(stats.samples, 2u);
    EXPECT_EQ(stats.packets, 5u);
    EXPECT_EQ(stats.PacketsPerLine(), (std::map<uint16_t, uint64_t>{{7, 2}, {8, 1}, {9, 1}, {10, 1}}));
    // Magazine 1 has its header twice and row 1 once. Magazine 3 keeps only its header, as the row
    // with the broken address is counted under 0.
    EXPECT_EQ(stats.packetsPerMagazine[1], 3u);
    EXPECT_EQ(stats.packetsPerMagazine[3], 1u);
    EXPECT_EQ(stats.packetsPerMagazine[0], 1u);
    EXPECT_EQ(stats.hamming.corrected, 1u);
    EXPECT_EQ(stats.hamming.uncorrectable, 1u);
    EXPECT_EQ(stats.parityErrors, 1u);
}

TEST(SummaryText, ReportsEveryCount) {
    DecodeStats stats;
    stats.Consume(SampleOf(ComposePages("page 200\n", "t")));
    // A non-zero tail counts as one short field whatever its size. The zero counterJumps adds no
    // line to the report.
    const CaptureCounts counts{.fields = 50, .tailBytes = 123, .fieldBytes = 36000, .frameCounter = true,
                               .framesDropped = 4, .counterJumps = 0, .fieldsPassedOver = 20};
    EXPECT_EQ(SummaryText(counts, stats),
              "fields read: 50\n"
              "fields the driver passed over as its stream opened: 20 (its line schedule skips the first 20)\n"
              "samples produced: 1\n"
              "packets: 2\n"
              "packets per line: 7:1 8:1\n"
              "packets per magazine: 2:2\n"
              "hamming errors: 0 uncorrectable, 0 corrected\n"
              "parity errors: 0\n"
              "fields dropped for a short tail: 1 (123 of 36000 bytes)\n"
              "frames dropped by the capture (frame counter): 4\n");
}

}  // namespace
}  // namespace teleslice
