#include "teletext/compose.h"

#include "teletext/pages.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

std::vector<const TeletextPage*> Assemble(PageCollector& collector, const std::vector<Packet>& packets) {
    for (const Packet& packet : packets) collector.Add(packet);
    return collector.Pages();
}

TEST(ComposePages, PagesComeOutInOrderAndEachMagazineEndsWithTimeFilling) {
    const auto packets = ComposePages(
        "# comment\n"
        "page 100\nheader Head\nrow 1 First\nrow 3 Third\n"
        "page 201\nsubcode 0003\ncontrol erase serial\nrow 2 Two\n",
        "t");
    ASSERT_EQ(packets.size(), 7u);  // 2 + 1 + 1 + 1 pages' packets and 2 time-filling headers
    const std::array<std::pair<int, int>, 7> addresses = {{{1, 0}, {1, 1}, {1, 3}, {2, 0}, {2, 2}, {1, 0}, {2, 0}}};
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto address = DecodeAddress(packets[i]);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->magazine, addresses[i].first) << i;
        EXPECT_EQ(address->row, addresses[i].second) << i;
    }
    const auto header = DecodePageHeader(packets[3], *DecodeAddress(packets[3]));
    EXPECT_EQ(header->page, 0x01);
    EXPECT_EQ(header->subcode, 3);
    EXPECT_EQ(header->control, kControlErasePage | kControlMagazineSerial);
    EXPECT_EQ(DecodePageHeader(packets[5], *DecodeAddress(packets[5]))->page, kTimeFillingPage);
}

TEST(ComposePages, TextKeepsItsSpacesAndAttributesTakeACell) {
    PageCollector collector;
    const auto pages = Assemble(collector, ComposePages("page 100\nrow 1   {red}A{x41}£#\n", "t"));
    ASSERT_EQ(pages.size(), 1u);
    const auto& row = pages[0]->rows[1];
    EXPECT_EQ(row[0], WithOddParity(' '));
    EXPECT_EQ(row[1], WithOddParity(' '));
    EXPECT_EQ(row[2], WithOddParity(0x01));
    EXPECT_EQ(row[3], WithOddParity('A'));
    EXPECT_EQ(row[4], WithOddParity('A'));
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

TEST(ComposePages, SextantsBecomeMosaicCodes) {
    PageCollector collector;
    const auto pages = Assemble(collector, ComposePages("page 100\nrow 1 {mosaic-white}\U0001FB00█▌\n", "t"));
    const auto& row = pages[0]->rows[1];
    EXPECT_EQ(row[1], WithOddParity(MosaicCode(0x01)));
    EXPECT_EQ(row[2], WithOddParity(0x7F));
    EXPECT_EQ(row[3], WithOddParity(MosaicCode(0x15)));
    EXPECT_EQ(RowText(RenderPageRow(*pages[0], 1)).substr(0, 1 + 4 + 3 + 3), " \U0001FB00█▌");
}

TEST(ComposePages, MistakesNameTheirLine) {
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
    for (const auto& [text, message] : cases) {
        try {
            ComposePages(text, "src");
            ADD_FAILURE() << "no error for " << text;
        } catch (const ComposeError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace teleslice
