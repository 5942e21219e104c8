/*
 * These tests run page source text through ComposePages and look at what comes out: either the
 * teletext packets or the ComposeError that refuses the text. Packets are checked in two ways, by
 * decoding single packets at known positions, which pins down the order of sending, or by feeding
 * them to a PageCollector and reading the rows and links of the page it assembles. Refused texts
 * are kept in tables of source and expected message, which one shared helper walks through. Cell
 * values are compared with their parity bit, so expected codes go through WithOddParity first.
 */
#include "teletext/compose.h"

#include "teletext/broadcast_data.h"
#include "teletext/mosaics.h"
#include "teletext/pages.h"

#include <gtest/gtest.h>

#include <span>
#include <sstream>

namespace teleslice {
namespace {

// The collector belongs to the caller, so it is still alive when the test follows the returned
// page pointers.
std::vector<const TeletextPage*> Assemble(PageCollector& collector, const std::vector<Packet>& packets) {
    for (const Packet& packet : packets) collector.Add(packet);
    return collector.Pages();
}

// Each text is refused with a message that starts as given ("src:N: ...")
// and ends with line N itself, quoted below it.
void ExpectMistakes(std::span<const std::pair<const char*, const char*>> cases) {
    for (const auto& [text, message] : cases) {
        try {
            ComposePages(text, "src");
            // Reached only when ComposePages accepts the text. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "no error for " << text;
        } catch (const ComposeError& error) {
            const std::string what = error.what();
            // With a start position of 0, rfind can match only at the very beginning, so this is a
            // prefix test and a case may give just the opening words of a message.
            EXPECT_EQ(what.rfind(message, 0), 0u) << what;
            std::istringstream lines(text);
            std::string line;
            // substr(4) skips "src:" and stoi stops at the next colon, so "src:3: ..." reads three
            // lines and leaves the third in line. The source name passed above has to stay three
            // characters long for this to work.
            for (int n = std::stoi(std::string(message).substr(4)); n > 0; --n) std::getline(lines, line);
            const std::string quoted = "\n    " + line;
            // The min keeps the start at 0 when the message is shorter than the quoted line; the
            // unsigned subtraction would otherwise wrap and substr would throw instead of the
            // comparison failing.
            EXPECT_EQ(what.substr(what.size() - std::min(what.size(), quoted.size())), quoted) << what;
        }
    }
}

TEST(ComposePages, PagesComeOutInOrderAndEachMagazineEndsWithTimeFilling) {
    const auto packets = ComposePages(
        "# comment\n"
        "page 100\nheader Head\nrow 1 First\nrow 3 Third\n"
        "page 201\nsubcode 0003\ncontrol erase serial\nrow 2 Two\n",
        "t");
    // Fatal, because the loop indexes addresses by packet number and the checks after it read
    // packets[3] and packets[5].
    ASSERT_EQ(packets.size(), 7u);  // 2 + 1 + 1 + 1 pages' packets and 2 time-filling headers
    // Pairs of magazine and row, where row 0 is a header. Page 100 goes from row 1 straight to row
    // 3, since a row that is not written is not sent. The closing headers wait until after the
    // last page.
    const std::array<std::pair<int, int>, 7> addresses = {{{1, 0}, {1, 1}, {1, 3}, {2, 0}, {2, 2}, {1, 0}, {2, 0}}};
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto address = DecodeAddress(packets[i]);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->magazine, addresses[i].first) << i;
        EXPECT_EQ(address->row, addresses[i].second) << i;
    }
    const auto header = DecodePageHeader(packets[3], *DecodeAddress(packets[3]));
    // The 2 of page 201 travels in the packet address as the magazine, so the header holds only
    // 01.
    EXPECT_EQ(header->page, 0x01);
    EXPECT_EQ(header->subcode, 3);
    EXPECT_EQ(header->control, kControlErasePage | kControlMagazineSerial);
    EXPECT_EQ(DecodePageHeader(packets[5], *DecodeAddress(packets[5]))->page, kTimeFillingPage);
}

TEST(ComposePages, TextKeepsItsSpacesAndAttributesTakeACell) {
    PageCollector collector;
    // One space separates the row number from its text; the other two are text and fill columns 0
    // and 1, which puts {red} in column 2.
    const auto pages = Assemble(collector, ComposePages("page 100\nrow 1   {red}A{x41}£#\n", "t"));
    ASSERT_EQ(pages.size(), 1u);
    const auto& row = pages[0]->rows[1];
    EXPECT_EQ(row[0], WithOddParity(' '));
    EXPECT_EQ(row[1], WithOddParity(' '));
    EXPECT_EQ(row[2], WithOddParity(0x01));
    EXPECT_EQ(row[3], WithOddParity('A'));
    EXPECT_EQ(row[4], WithOddParity('A'));
    // Without a language line the page is English, whose set has £ at 0x23, the ASCII code of #,
    // and moves # to 0x5F.
    EXPECT_EQ(row[5], WithOddParity(0x23));  // £
    EXPECT_EQ(row[6], WithOddParity(0x5F));  // #
    EXPECT_EQ(row[39], WithOddParity(' '));
}

TEST(ComposePages, AByteOrderMarkIsNotText) {
    PageCollector collector;
    const auto pages = Assemble(collector, ComposePages("\xEF\xBB\xBFpage 100\nrow 1 A\n", "t"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->rows[1][0], WithOddParity('A'));
}

TEST(ComposePages, CommaBelowIsSentAsTheCedillaLetters) {
    // In the Rumanian set the letters themselves; elsewhere placed by X/26 alike.
    for (const char* language : {"rumanian", "english"}) {
        SCOPED_TRACE(language);
        const std::string page = std::string("page 100\nlanguage ") + language + "\nrow 1 ";
        const auto comma = ComposePages(page + "ȘșȚț\n", "t");
        EXPECT_EQ(comma, ComposePages(page + "ŞşŢţ\n", "t"));
        // The English set lacks these letters, so one X/26 packet is added, and it has room for
        // all four.
        const size_t enhancements = language == std::string("rumanian") ? 0 : 1;
        // The plain letters fill the same cells, so the two sizes differ only by the enhancement
        // packet.
        EXPECT_EQ(comma.size(), ComposePages(page + "STst\n", "t").size() + enhancements);
    }
}

TEST(ComposePages, SextantsBecomeMosaicCodes) {
    PageCollector collector;
    const auto pages = Assemble(collector, ComposePages("page 100\nrow 1 {mosaic-white}\U0001FB00█▌\n", "t"));
    const auto& row = pages[0]->rows[1];
    // The mosaic colour takes column 0, so the blocks start at column 1.
    EXPECT_EQ(row[1], WithOddParity(MosaicCode(0x01)));
    EXPECT_EQ(row[2], WithOddParity(0x7F));
    // The left half block is the three left cells of the two by three grid: 0x01 + 0x04 + 0x10 =
    // 0x15.
    EXPECT_EQ(row[3], WithOddParity(MosaicCode(0x15)));
    // The length is in UTF-8 bytes: one for the space of the attribute cell, four for the sextant
    // and three for each of the other blocks.
    EXPECT_EQ(RowText(RenderPageRow(*pages[0], 1)).substr(0, 1 + 4 + 3 + 3), " \U0001FB00█▌");
}

TEST(ComposePages, MistakesNameTheirLine) {
    // The array size must equal the number of cases: a larger one would leave null pointers at the
    // end, which ExpectMistakes would try to read as text.
    const std::array<std::pair<const char*, const char*>, 16> cases = {{
        {"row 1 x\n", "src:1: a page starts"},
        {"page 100\nrow 25 x\n", "src:2: rows are numbered 1 to 24"},
        {"page 900\n", "src:1: a page number"},
        {"page 1FF\n", "src:1: page FF is the time-filling header"},
        {"page 100\nrow 1 {purple}\n", "src:2: {purple} is not a spacing attribute"},
        {"page 100\nrow 1 {red\n", "src:2: a '{' without its '}'"},
        {"page 100\nrow 1 [\n", "src:2: '[' (U+005B) is in neither the english set nor its supplementary set"},
        {"page 100\nlanguage german\nrow 1 [\n", "src:3: '[' (U+005B) is in neither the german set"},
        {"page 100\nlanguage klingon\n", "src:2: \"klingon\" is not a language; they are english, german"},
        {"page 100\nnational 12\n", "src:2: national takes C12, C13 and C14"},
        {"page 100\ndesignation 80\n", "src:2: a designation is two hex digits, 00 to 7F"},
        {"page 100\nrow 1 A\nlanguage german\n", "src:3: \"language\" comes before the page's header and rows"},
        {"page 100\nrow 1 q\u0327\u0301\n", "src:2: '\u0301' (U+0301) is in neither"},
        {"page 100\nrow 1 0123456789012345678901234567890123456789X\n", "src:2: 41 characters do not fit in 40"},
        {"page 100\nfrobnicate\n", "src:2: \"frobnicate\" is not one of"},
        {"page 100\nrow 1 {x80}\n", "src:2: {x80} is not a character code from 00 to 7F"},
    }};
    ExpectMistakes(cases);
}

}  // namespace
}  // namespace teleslice

namespace teleslice {
namespace {

TEST(ComposePages, LinksBroadcastDataAndFillerGoWhereTheyStand) {
    const auto packets = ComposePages(
        "broadcast 1\ninitial-page 100\nnetwork 7E57\ntime 2025-12-23 18:50:00 +01:00\nstatus Sample service\n"
        "page 100\nlink red 101\nlink index 100/0002\nrow 1 One\n"
        "filler 3\n"
        "broadcast 2\nnetwork 1DC1\n",
        "t");
    // 8/30, header, X/27/0, row 1, three fillers, 8/30, then magazine 1's time filling.
    ASSERT_EQ(packets.size(), 9u);
    // Packets keep the order of the source, so the second broadcast follows the filler. Magazine 8
    // carries broadcast data but no page, and gets no closing header.
    const std::array<std::pair<int, int>, 9> addresses = {{{8, 30}, {1, 0}, {1, 27}, {1, 1}, {1, 0}, {1, 0}, {1, 0}, {8, 30}, {1, 0}}};
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto address = DecodeAddress(packets[i]);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->magazine, addresses[i].first) << i;
        EXPECT_EQ(address->row, addresses[i].second) << i;
    }
    const auto first = DecodeBroadcastData(packets[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format, 1);
    EXPECT_EQ(first->network, 0x7E57);
    // The source gives no subcode for the initial page, which is sent as any subcode.
    EXPECT_EQ(first->initialPage, (PageAddress{.magazine = 1, .page = 0x00, .subcode = kAnySubcode}));
    // The hour stays 18, as the time is UTC; +01:00 is carried apart from it, as two half hours.
    EXPECT_EQ(first->time, (BroadcastTime{.modifiedJulianDate = 61032, .hour = 18, .minute = 50, .offsetHalfHours = 2}));
    EXPECT_EQ(first->status[0], WithOddParity('S'));
    EXPECT_EQ(first->status[19], WithOddParity(' '));
    const auto links = DecodeEditorialLinks(packets[2], *DecodeAddress(packets[2]));
    ASSERT_TRUE(links);
    EXPECT_EQ(LinksText(*links), "links: red 101, index 100/0002");
    for (size_t i = 4; i < 7; ++i) EXPECT_EQ(DecodePageHeader(packets[i], *DecodeAddress(packets[i]))->page, kTimeFillingPage);
    EXPECT_EQ(DecodeBroadcastData(packets[7])->network, 0x1DC1);
    // The page's links reach the assembled page.
    PageCollector collector;
    for (const Packet& packet : packets) collector.Add(packet);
    // Five headers of magazine 1 went in, but the four time-filling ones make no page.
    ASSERT_EQ(collector.Pages().size(), 1u);
    EXPECT_EQ(LinksText(collector.Pages()[0]->links), "links: red 101, index 100/0002");
}

TEST(ComposePages, FillerOfSecondsFillsThatManyFieldsAsSynthDrawsThem) {
    // 50 fields a second, 18 packets a field; the page's header and the
    // magazine's closing time filling come with it.
    const std::pair<const char*, size_t> cases[] = {{"1.2s", 1080}, {"1s", 900}, {"0.01s", 9}, {"90", 90}};
    // 1.2 seconds is 1.2 × 50 × 18 = 1080 packets, while 90 without the s is already a packet
    // count.
    for (const auto& [filler, count] : cases)
        EXPECT_EQ(ComposePages(std::string("page 100\nfiller ") + filler + "\n", "t").size(), count + 2) << filler;
}

TEST(ComposePages, NavigationAndBroadcastMistakesNameTheirLine) {
    // At 900 packets a second, 1200s would be 1080000 packets, over the limit of 1000000. 2.5
    // without the s is refused because a packet count has to be whole.
    const std::pair<const char*, const char*> cases[] = {
        {"page 100\nlink purple 101\n", "src:2: \"purple\" is not a link"},
        {"page 100\nlink red 901\n", "src:2: \"901\" is not a page"},
        {"page 100\nlink red 101/8000\n", "src:2: a subcode is hex"},
        {"link red 101\n", "src:1: a page starts"},
        {"broadcast 3\n", "src:1: broadcast service data is format 1 or 2"},
        {"network 1234\n", "src:1: broadcast service data starts"},
        {"broadcast 1\nrow 1 x\n", "src:2: a page starts"},
        {"broadcast 1\nnetwork 12345\n", "src:2: a network code is four hex digits"},
        {"broadcast 2\ntime 2025-12-23 18:50:00 +01:00\n", "src:2: only format 1 carries the time"},
        {"broadcast 1\ntime 2025-12-23 18:50\n", "src:2: a time is the UTC date and time"},
        {"broadcast 1\ntime 2025-02-30 18:50:00 +01:00\n", "src:2: the date is not a day"},
        {"broadcast 1\ntime 2025-12-23 24:00:00 +01:00\n", "src:2: the hour must be from 0 to 23"},
        {"broadcast 1\ntime 2025-12-23 18:50:00 +01:15\n", "src:2: the local offset is sent in half hours"},
        {"broadcast 1\nstatus 012345678901234567890\n", "src:2: 21 characters do not fit in 20"},
        {"page 100\nfiller 0\n", "src:2: filler takes from 1 to 1000000 packets"},
        {"page 100\nfiller 2.5\n", "src:2: filler takes from 1 to 1000000 packets"},
        {"page 100\nfiller 1200s\n", "src:2: filler takes from 1 to 1000000 packets (about 1111 seconds)"},
        {"page 100\nfiller 1.5sec\n", "src:2: filler takes a number of packets, or of seconds followed by s"},
        {"page 100\nfiller 2m\n", "src:2: filler takes a number of packets, or of seconds followed by s"},
    };
    ExpectMistakes(cases);
}

}  // namespace
}  // namespace teleslice
