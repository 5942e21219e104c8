/*
 * Feeds hand-made packets to a PageCollector and checks which page each row ends up in, then how a
 * collected page becomes text. A header opens a page for its magazine, and later rows of that
 * magazine go to it until another header closes it, so the order of the packets in each list is
 * the test itself. Small helpers build padded rows and headers, and most results are read back
 * through the renderer instead of from stored bytes.
 */
#include "teletext/pages.h"

#include <gtest/gtest.h>

#include <string_view>

namespace teleslice {
namespace {

// Pads with spaces to a full row and cuts longer text. Bytes are copied as they are, so a control
// code can be given in the string.
std::array<uint8_t, kRowColumns> Text(std::string_view text) {
    std::array<uint8_t, kRowColumns> row;
    row.fill(' ');
    for (size_t i = 0; i < text.size() && i < row.size(); ++i) row[i] = static_cast<uint8_t>(text[i]);
    return row;
}

// The header has fewer text columns than a row, so the tail of the padded row is dropped.
Packet Header(int magazine, int page, uint16_t subcode = 0, uint16_t control = 0, std::string_view text = "") {
    std::array<uint8_t, kHeaderTextColumns> header;
    const auto row = Text(text);
    std::copy_n(row.begin(), header.size(), header.begin());
    return EncodeHeaderPacket({.magazine = magazine, .page = page, .subcode = subcode, .control = control}, header);
}

Packet Row(int magazine, int row, std::string_view text) { return EncodeRowPacket(magazine, row, Text(text)); }

// The 40 characters of a page row as text.
std::string Line(const TeletextPage& page, int row) { return RowText(RenderPageRow(page, row)); }

// Pads by bytes, which equals columns for ASCII alone. A line with £, two bytes in UTF-8, would
// come out one column short.
std::string Padded(std::string_view text) {
    std::string out(text);
    out.resize(kRowColumns, ' ');
    return out;
}

TEST(PageCollector, ParallelMagazinesKeepTheirOwnPages) {
    PageCollector collector;
    for (const Packet& p : {Header(1, 0x00), Header(2, 0x00), Row(1, 1, "one"), Row(2, 1, "two"), Row(1, 2, "one b"),
                            Header(1, 0x01), Row(2, 2, "two b"), Row(1, 1, "next")})
        collector.Add(p);
    // Pages come back in order of number, not of arrival: 101 is listed before 200 although its
    // header came later.
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(PageNumberText(pages[0]->magazine, pages[0]->page), "100");
    EXPECT_EQ(Line(*pages[0], 1), Padded("one"));
    EXPECT_EQ(Line(*pages[0], 2), Padded("one b"));
    EXPECT_EQ(PageNumberText(pages[1]->magazine, pages[1]->page), "101");
    EXPECT_EQ(Line(*pages[1], 1), Padded("next"));
    EXPECT_EQ(PageNumberText(pages[2]->magazine, pages[2]->page), "200");
    // Magazine 2's page stayed open while magazine 1 changed page.
    EXPECT_EQ(Line(*pages[2], 2), Padded("two b"));
}

// The serial header of page 100 also closes page 200, so the row sent for magazine 2 after it has
// no open page.
TEST(PageCollector, SerialHeaderEndsThePagesOfEveryMagazine) {
    PageCollector collector;
    for (const Packet& p : {Header(2, 0x00), Header(1, 0x00, 0, kControlMagazineSerial), Row(2, 1, "lost"),
                            Row(1, 1, "kept")})
        collector.Add(p);
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(Line(*pages[0], 1), Padded("kept"));
    EXPECT_FALSE(pages[1]->rowReceived[1]);
}

// Page FF closes page 100, so the row that follows must neither join it nor create a page.
TEST(PageCollector, TimeFillingHeaderEndsAPageAndStartsNone) {
    PageCollector collector;
    for (const Packet& p : {Header(1, 0x00), Header(1, 0xFF), Row(1, 1, "orphan")}) collector.Add(p);
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(pages[0]->rowReceived[1]);
}

TEST(PageCollector, RowsBeforeAnyHeaderAreDropped) {
    PageCollector collector;
    collector.Add(Row(1, 3, "no page yet"));
    EXPECT_TRUE(collector.Pages().empty());
}

// The header's page number is lost, so the next row cannot be placed. Keeping page 100 open would
// file another page's row under it.
TEST(PageCollector, UnreadableHeaderEndsThePageOfItsMagazine) {
    PageCollector collector;
    Packet broken = Header(1, 0x05);
    broken[2] ^= 0x03;  // page units: two bits wrong
    for (const Packet& p : {Header(1, 0x00), broken, Row(1, 1, "whose?")}) collector.Add(p);
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(pages[0]->rowReceived[1]);
    EXPECT_EQ(collector.Hamming().uncorrectable, 1u);
}

TEST(PageCollector, SubcodesAreSeparatePages) {
    PageCollector collector;
    for (const Packet& p : {Header(1, 0x03, 0x0001), Row(1, 1, "first"), Header(1, 0x03, 0x0002), Row(1, 1, "second")})
        collector.Add(p);
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->subcode, 1);
    EXPECT_EQ(Line(*pages[0], 1), Padded("first"));
    EXPECT_EQ(pages[1]->subcode, 2);
    EXPECT_EQ(Line(*pages[1], 1), Padded("second"));
}

// Offset 2 skips the address bytes, and 0x80 is the parity bit. Each transmission loses a
// different letter, so only merging both gives ABCD.
TEST(PageCollector, RepeatedTransmissionsMendParityErrors) {
    Packet damaged = Row(1, 1, "ABCD");
    damaged[2 + 1] ^= 0x80;  // 'B' arrives with even parity
    Packet damagedElsewhere = Row(1, 1, "ABCD");
    damagedElsewhere[2 + 3] ^= 0x80;  // and next time 'D' does

    // With the erase bit on every header as well: the row is sent again.
    for (const uint16_t control : {0u, unsigned{kControlErasePage}}) {
        // A new collector for each control value keeps the count of transmissions at two.
        PageCollector collector;
        for (const Packet& p : {Header(1, 0x00, 0, control), damaged, Header(1, 0x00, 0, control), damagedElsewhere})
            collector.Add(p);
        const auto pages = collector.Pages();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0]->transmissions, 2u);
        EXPECT_EQ(Line(*pages[0], 1), Padded("ABCD")) << control;
    }
}

// Row 2 is missing from the second transmission, so the erase bit must remove it, while row 1 is
// replaced.
TEST(PageCollector, EraseBitClearsRowsNotSentAgain) {
    PageCollector collector;
    for (const Packet& p : {Header(1, 0x00), Row(1, 1, "old"), Row(1, 2, "old two"), Header(1, 0x00, 0, kControlErasePage),
                            Row(1, 1, "new")})
        collector.Add(p);
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Line(*pages[0], 1), Padded("new"));
    EXPECT_FALSE(pages[0]->rowReceived[2]);
}

TEST(PageCollector, PacketsWithoutAddressAreCounted) {
    PageCollector collector;
    Packet packet = Row(1, 1, "x");
    // Two wrong bits in the first address byte leave magazine and row unknown.
    packet[0] ^= 0x03;
    collector.Add(packet);
    EXPECT_EQ(collector.PacketsWithoutAddress(), 1u);
}

TEST(PageText, KnownPageAsTwentyFiveLinesOfForty) {
    PageCollector collector;
    // 0x03 is yellow text; code 0x23 shows £ in the English set.
    for (const Packet& p : {Header(1, 0x23, 0, 0, "Teleslice 123"), Row(1, 1, "Hello"), Row(1, 3, "\x03Yellow #5")})
        collector.Add(p);
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 1u);
    // The header's text starts at column 8, after the page number. The colour code takes a column
    // of its own, shown as a space, so the yellow line has 10 columns and 30 spaces, added by hand
    // because of the £.
    std::string expected = Padded("P123    Teleslice 123") + "\n" + Padded("Hello") + "\n" + Padded("") + "\n" +
                           " Yellow £5" + std::string(30, ' ') + "\n";
    for (int r = 4; r < kPageRows; ++r) expected += Padded("") + "\n";
    EXPECT_EQ(PageText(*pages[0]), expected);
}

// Row 2 was received, yet its line must repeat row 1, whose double-height characters cover it.
TEST(PageText, DoubleHeightRowTakesTheRowBelow) {
    PageCollector collector;
    auto big = Text("xBIG");
    // Replaces the placeholder x with the double-height code.
    big[0] = 0x0D;
    for (const Packet& p : {Header(1, 0x00), EncodeRowPacket(1, 1, big), Row(1, 2, "hidden")}) collector.Add(p);
    const std::string text = PageText(*collector.Pages()[0]);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find(Padded(" BIG") + "\n" + Padded(" BIG") + "\n"), std::string::npos);
}

TEST(ParsePageNumber, AcceptsThreeHexDigitsWithAMagazine) {
    EXPECT_EQ(ParsePageNumber("100"), (std::pair{1, 0x00}));
    EXPECT_EQ(ParsePageNumber("8ff"), (std::pair{8, 0xFF}));
    EXPECT_EQ(ParsePageNumber("1A0"), (std::pair{1, 0xA0}));
    // Wrong lengths, magazines outside 1 to 8, a digit that is not hexadecimal and a sign must all
    // be refused.
    for (const char* bad : {"", "10", "1000", "000", "900", "1G0", "-10"}) EXPECT_EQ(ParsePageNumber(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace teleslice
