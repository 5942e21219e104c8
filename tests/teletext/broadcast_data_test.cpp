/*
 * Broadcast service data is encoded into packets, damaged or altered where a test needs it, and
 * then decoded or collected into a text report. Most tests start from the shared Format1() sample
 * and change either the structure before encoding or single bytes afterwards. Decoding has two
 * levels of failure: the whole packet may be refused, or a single field may come back empty while
 * the others survive. The collector tests build on this, feeding several packets in order and
 * comparing the complete report, so wording, counts and line order are all fixed here.
 */
#include "teletext/broadcast_data.h"
#include "tests/support/broadcast_samples.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

TEST(BroadcastData, Format1RoundTripsNetworkTimeInitialPageAndStatus) {
    const BroadcastData sent = Format1();
    const auto got = DecodeBroadcastData(EncodeBroadcastData(sent));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->format, 1);
    EXPECT_EQ(got->network, 0x3F01);
    EXPECT_EQ(got->initialPage, sent.initialPage);
    EXPECT_EQ(got->time, sent.time);
    // The status comes back as the bytes sent, parity bit included, so the expected characters
    // need their parity added before comparing.
    for (size_t i = 0; i < kStatusColumns; ++i) EXPECT_EQ(got->status[i], WithOddParity(sent.status[i])) << i;
}

TEST(BroadcastData, Format1BytesAreTheDigitsPlusOne) {
    // 17:30:05 on MJD 61399: digits 6 1 3 9 9 and 1 7 3 0 0 5, each sent plus one.
    const Packet p = EncodeBroadcastData(Format1());
    // Digits are packed two to a byte with the earlier one in the high nibble. The date has five,
    // so its first digit stands alone: 6 + 1 gives 0x07, then 1 and 3 give 0x24.
    EXPECT_EQ(p[12], 0x07);
    EXPECT_EQ(p[13], 0x24);
    EXPECT_EQ(p[14], 0xAA);
    EXPECT_EQ(p[15], 0x28);
    EXPECT_EQ(p[16], 0x41);
    EXPECT_EQ(p[17], 0x16);
    EXPECT_EQ(p[11], 0x85);  // +1:00: two half hours in bits 2-6, bits 1 and 8 set
    EXPECT_EQ(p[9], 0xFC);   // 3F bit-reversed
    EXPECT_EQ(p[10], 0x80);  // 01 bit-reversed
}

TEST(BroadcastData, Format2CarriesTheCniInItsNibbles) {
    BroadcastData sent{.format = 2, .network = 0x1DC1, .status = {}};
    const auto got = DecodeBroadcastData(EncodeBroadcastData(sent));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->format, 2);
    EXPECT_EQ(got->network, 0x1DC1);
    EXPECT_FALSE(got->time);
    EXPECT_FALSE(got->initialPage);  // sent as no page
}

// Each case overwrites one byte of a valid packet. Hamming bytes get two wrong bits, since a
// single one would be corrected. Time digits are sent plus one, so 0x35 reads as hour 24 and 0x71
// as minute 60; a digit out of range loses the time but keeps the network and initial page.
TEST(BroadcastData, MalformedPacketsInventNothing) {
    struct Case {
        const char* what;
        size_t byte;
        uint8_t value;
        bool decodes;
        bool network;
        bool time;
        bool initialPage;
    };
    const Case cases[] = {
        {"designation two bits wrong", 2, 0x15 ^ 0x03, false, false, false, false},
        {"designation of no format", 2, kHamming84Encode[4], false, false, false, false},
        {"initial page byte two bits wrong", 5, 0xEA ^ 0x03, true, true, true, false},
        {"date digit 0 (sent as 0, below 1)", 13, 0x04, true, true, false, true},
        {"date digit beyond 9", 14, 0xAB, true, true, false, true},
        {"hour 24", 15, 0x35, true, true, false, true},
        {"minute 60", 16, 0x71, true, true, false, true},
    };
    for (const Case& c : cases) {
        Packet p = EncodeBroadcastData(Format1());
        p[c.byte] = c.value;
        const auto got = DecodeBroadcastData(p);
        ASSERT_EQ(got.has_value(), c.decodes) << c.what;
        // A refused packet has no fields to look at.
        if (!got) continue;
        EXPECT_EQ(got->network.has_value(), c.network) << c.what;
        EXPECT_EQ(got->time.has_value(), c.time) << c.what;
        EXPECT_EQ(got->initialPage.has_value(), c.initialPage) << c.what;
    }
    // Format 2: a CNI nibble that cannot be corrected loses the CNI, not the packet.
    Packet p = EncodeBroadcastData({.format = 2, .network = 0x1DC1});
    p[9 + 9] ^= 0x03;
    const auto got = DecodeBroadcastData(p);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->network);
    // Not 8/30 at all: a row 30 of another magazine.
    Packet other = EncodeBroadcastData(Format1());
    // The first address byte holds the three magazine bits and the lowest row bit. Row 30 is even,
    // so that bit stays 0 and only the magazine changes, to 1.
    other[0] = kHamming84Encode[1 | 0];
    EXPECT_FALSE(DecodeBroadcastData(other));
}

TEST(BroadcastData, ModifiedJulianDaysMatchKnownDates) {
    struct Case {
        CivilDate date;
        int32_t mjd;
    };
    // The pair in 2000 are consecutive days across a leap day, and the date in 2100 follows a
    // February without one, so both century rules are exercised.
    const Case cases[] = {
        {{1858, 11, 17}, 0}, {{1970, 1, 1}, 40587}, {{2000, 2, 29}, 51603}, {{2000, 3, 1}, 51604},
        {{2026, 12, 25}, 61399}, {{2100, 3, 1}, 88128},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModifiedJulianDay(c.date), c.mjd) << c.mjd;
        const CivilDate back = DateOfModifiedJulianDay(c.mjd);
        EXPECT_EQ(back.year, c.date.year);
        EXPECT_EQ(back.month, c.date.month);
        EXPECT_EQ(back.day, c.date.day);
    }
    for (int32_t mjd = 0; mjd < 99999; mjd += 37) EXPECT_EQ(ModifiedJulianDay(DateOfModifiedJulianDay(mjd)), mjd);
}

TEST(BroadcastData, TimeTextShowsUtcAndLocalTime) {
    EXPECT_EQ(BroadcastTimeText(*Format1().time), "2026-12-25 17:30:05 UTC, local time 18:30:05 (+01:00)");
    // Ten past midnight less 210 minutes falls on the day before, at 20:40. The local time must
    // wrap into 0 to 24 hours instead of turning negative.
    const BroadcastTime west{.modifiedJulianDate = 61399, .hour = 0, .minute = 10, .offsetHalfHours = -7};
    EXPECT_EQ(BroadcastTimeText(west), "2026-12-25 00:10:00 UTC, local time 20:40:00 (-03:30)");
}

// The first packet's damaged status character is filled in from the later repetitions, so one
// status line is left. The two networks differ and carry counts; the initial page has a single
// value and carries none. The changed second adds the line for the last time.
TEST(BroadcastDataCollector, FoldsRepetitionsAndMendsTheStatus) {
    BroadcastDataCollector collector;
    EXPECT_EQ(collector.Text(), "");
    BroadcastData data = Format1();
    Packet first = EncodeBroadcastData(data);
    first[22] ^= 0x80;  // parity error in the status's first character
    collector.Add(first);
    data.time->second = 6;
    collector.Add(EncodeBroadcastData(data));
    collector.Add(EncodeBroadcastData({.format = 2, .network = 0x1DC1, .status = Status("Teleslice sample")}));
    EXPECT_EQ(collector.Text(),
              "broadcast service data (8/30): 3 packets\n"
              "  network: NI 3F01 (2 packets)\n"
              "  network: CNI 1DC1 (1 packet)\n"
              "  initial page: 100\n"
              "  time: 2026-12-25 17:30:05 UTC, local time 18:30:05 (+01:00)\n"
              "  last time: 2026-12-25 17:30:06 UTC, local time 18:30:06 (+01:00)\n"
              "  status: Teleslice sample\n");
}

TEST(BroadcastDataCollector, ValuesThatDisagreeAreEachShownWithTheirCounts) {
    // Two services on one stream; the damaged repetition still mends its own.
    const PageAddress p100{.magazine = 1, .page = 0x00};
    const PageAddress p101{.magazine = 1, .page = 0x01};
    BroadcastDataCollector collector;
    // No time is given, so day 0 at midnight is sent, which decodes as a valid time. It is the
    // same in all four packets, so the report has no line for a last time.
    collector.Add(EncodeBroadcastData({.format = 1, .initialPage = p101, .network = 0x1DC2, .status = Status("ZDF TEXT")}));
    for (int i = 0; i < 2; ++i)
        collector.Add(EncodeBroadcastData({.format = 1, .initialPage = p100, .network = 0x1DC1, .status = Status("ARD TEXT")}));
    Packet damaged = EncodeBroadcastData({.format = 1, .initialPage = p101, .network = 0x1DC2, .status = Status("ZDF TEXT")});
    // Flipping the top bit breaks the parity of one status character. The packet must still be
    // counted with the status it otherwise matches, giving two and two, and not appear as a third.
    damaged[22] ^= 0x80;
    collector.Add(damaged);
    // All counts are equal here, so this also fixes the order of ties: networks and pages come in
    // ascending order although the higher was sent first, while statuses keep their order of
    // arrival.
    EXPECT_EQ(collector.Text(),
              "broadcast service data (8/30): 4 packets\n"
              "  network: NI 1DC1 (2 packets)\n"
              "  network: NI 1DC2 (2 packets)\n"
              "  initial page: 100 (2 packets)\n"
              "  initial page: 101 (2 packets)\n"
              "  time: 1858-11-17 00:00:00 UTC, local time 00:00:00 (+00:00)\n"
              "  status: ZDF TEXT (2 packets)\n"
              "  status: ARD TEXT (2 packets)\n");
}

}  // namespace
}  // namespace teleslice
