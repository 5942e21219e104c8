#include "teletext/html_page.h"

#include "teletext/compose.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace teleslice {
namespace {

// The reference is to the page the pointer leads to, not to the local vector, so it stays usable
// after the return while the caller holds the collector. If no page was assembled, at() throws,
// since the EXPECT before it does not stop the function.
const TeletextPage& OnlyPage(PageCollector& collector, const char* text) {
    for (const Packet& packet : ComposePages(text, "t")) collector.Add(packet);
    const auto pages = collector.Pages();
    EXPECT_EQ(pages.size(), 1u);
    return *pages.at(0);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches would count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(PageHtml, EveryRowHasFortyCellsInItsColours) {
    PageCollector collector;
    // The order of the codes matters: red sets the foreground, new-background copies it to the
    // background, and yellow then changes the foreground alone.
    const TeletextPage& page = OnlyPage(collector, "page 123\nsubcode 0004\nheader Head\nrow 1 {red}{new-background}{yellow}X\n");
    const std::string html = PageHtml(page);
    // Rows 0 to 24 make 25. The pattern leaves the class attribute open so that a row with a
    // further class, such as a tall one, is counted as well.
    EXPECT_EQ(Count(html, "<div class=\"row"), 25u);
    EXPECT_EQ(Count(html, "<span class=\"c "), 25u * 40u);
    EXPECT_NE(html.find("<title>Page 123 subcode 0004</title>"), std::string::npos);
    // Yellow X on the red background the new-background code set.
    EXPECT_NE(html.find("<span class=\"c b1\"><span class=\"g f3\">X</span></span>"), std::string::npos);
    EXPECT_NE(html.find(".f3{color:#ffff00}"), std::string::npos);
}

TEST(PageHtml, MosaicsDrawTheirCellsContiguousOrSeparated) {
    PageCollector collector;
    // The same sextant is sent twice, so only the separated code between them can account for the
    // different classes.
    const TeletextPage& page = OnlyPage(collector, "page 100\nrow 1 {mosaic-green}\U0001FB00{separated}\U0001FB00\n");
    const std::string html = PageHtml(page);
    EXPECT_NE(html.find("class=\"g f2 m1\""), std::string::npos);
    EXPECT_NE(html.find("class=\"g f2 s1\""), std::string::npos);
    // Cell 1 is the top left: 6 × 6 pixels, or 4 × 4 when separated.
    EXPECT_NE(html.find(".m1{background:linear-gradient(currentColor,currentColor) 0px 0px/6px 6px no-repeat}"),
              std::string::npos);
    // The corner stays the same and only the size shrinks, which leaves a gap of 2 pixels to the
    // right and below.
    EXPECT_NE(html.find(".s1{background:linear-gradient(currentColor,currentColor) 0px 0px/4px 4px no-repeat}"),
              std::string::npos);
}

TEST(PageHtml, DoubleHeightRowStandsForTwoRows) {
    PageCollector collector;
    const TeletextPage& page = OnlyPage(collector, "page 100\nrow 5 {double-height}Big\nrow 6 secret\n");
    const std::string html = PageHtml(page);
    // Row 5 also covers the place of row 6, so 25 rows become 24 and the text sent for row 6 is
    // not shown.
    EXPECT_EQ(Count(html, "<div class=\"row"), 24u);
    EXPECT_EQ(Count(html, "<div class=\"row tall\">"), 1u);
    // Each character has a span of its own, so a word is never found whole. The first letter of
    // "secret" between two tags stands for it.
    EXPECT_EQ(html.find(">s<"), std::string::npos);
    EXPECT_NE(html.find("class=\"g f7 dh\">B<"), std::string::npos);
}

TEST(PageHtml, TextIsEscapedAndConcealedTextHidden) {
    PageCollector collector;
    // Markup characters are used as page text. Each lands in its own cell, so the searches below
    // include the bracket that closes the span's tag and the one that opens the next.
    const TeletextPage& page = OnlyPage(collector, "page 100\nrow 1 <&>{conceal}S\n");
    const std::string html = PageHtml(page);
    EXPECT_NE(html.find(">&lt;<"), std::string::npos);
    EXPECT_NE(html.find(">&amp;<"), std::string::npos);
    // Concealed text is still in the HTML, marked by a class. The page has a reveal element to go
    // with it.
    EXPECT_NE(html.find("class=\"g f7 cn\">S<"), std::string::npos);
    EXPECT_NE(html.find("id=\"reveal\""), std::string::npos);
}

TEST(IndexHtml, LinksEveryPageByFileName) {
    PageCollector collector;
    for (const Packet& packet : ComposePages("page 100\nheader One\npage 2A0\nsubcode 0001\nheader Two\n", "t"))
        collector.Add(packet);
    const auto pages = collector.Pages();
    const std::string html = IndexHtml(pages);
    // The name joins the page number and a four-digit subcode, in the same form as the links in
    // the index. A page without a subcode line counts as 0000.
    EXPECT_EQ(PageFileName(*pages[1]), "P2A0-0001.html");
    EXPECT_NE(html.find("<a href=\"P100-0000.html\">100 / 0000</a>"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"P2A0-0001.html\">2A0 / 0001</a>"), std::string::npos);
    // The page number fills the first eight columns of the header row, so the header text begins
    // after "P2A0" and four spaces.
    EXPECT_NE(html.find("P2A0    Two"), std::string::npos);
}

}  // namespace
}  // namespace teleslice

namespace teleslice {
namespace {

TEST(PageHtml, LinksLeadToTheWrittenPagesAndNameTheOthers) {
    PageCollector collector;
    // The links cover each case: no subcode, a page that is absent, a subcode that exists, one
    // that does not, and the page itself.
    for (const Packet& packet : ComposePages("page 100\nlink red 101\nlink green 102\nlink yellow 101/0002\n"
                                             "link cyan 101/0005\nlink index 100\nrow 1 Index\n"
                                             "page 101\nsubcode 0001\nrow 1 One\n"
                                             "page 101\nsubcode 0002\nrow 1 Two\n",
                                             "t"))
        collector.Add(packet);
    const auto written = collector.Pages();
    // Both subpages of 101 are kept as pages of their own.
    ASSERT_EQ(written.size(), 3u);
    const std::string html = PageHtml(*written[0], {}, written);
    // Any subpage, or one not written: the first written subpage.
    EXPECT_NE(html.find("<a class=\"f1\" href=\"P101-0001.html\">red 101</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("<a class=\"f3\" href=\"P101-0002.html\">yellow 101/0002</a>"), std::string::npos);
    // Only the target falls back to subpage 0001. The text keeps the subcode that was sent.
    EXPECT_NE(html.find("<a class=\"f6\" href=\"P101-0001.html\">cyan 101/0005</a>"), std::string::npos);
    EXPECT_NE(html.find("<a class=\"f7\" href=\"P100-0000.html\">index 100</a>"), std::string::npos);
    // Not written: the number, not a link.
    EXPECT_NE(html.find("<span class=\"f2\" title=\"not among the pages written\">green 102</span>"), std::string::npos);
    // Five links were sent and green is a plain span, which leaves four anchors.
    EXPECT_EQ(Count(html, "<a class="), 4u);
    // A page without links has no links paragraph.
    EXPECT_EQ(PageHtml(*written[1], {}, written).find("class=\"links\""), std::string::npos);
}

// The bottom row's words in a key's colour are that key's link, as on a
// remote control; elsewhere, and for a key whose page is not written, the
// colours are only colours.
TEST(PageHtml, BottomRowWordsInAKeysColourAreItsLink) {
    PageCollector collector;
    for (const Packet& packet : ComposePages("page 100\nlink red 101\nlink green 102\nlink yellow 101\n"
                                             "row 5 {red}Red but not the bottom row\n"
                                             "row 23 {red}News{green}Weather{white}  plain {yellow}More here {cyan}Cyan\n"
                                             "page 101\nrow 1 One\n",
                                             "t"))
        collector.Add(packet);
    const auto written = collector.Pages();
    const std::string html = PageHtml(*written[0], {}, written);
    const auto cells = [](const std::string& text, int colour) {
        std::string out;
        for (const char c : text)
            out += fmt::format("<span class=\"c b0\"><span class=\"g f{}\">{}</span></span>", colour, c);
        return out;
    };
    // Red "News": its four cells, without the code cells around them.
    EXPECT_NE(html.find("<a href=\"P101-0000.html\" title=\"red 101\">" + cells("News", 1) + "</a>"),
              std::string::npos)
        << html;
    // Yellow "More here", its inner space included, the trailing one not.
    EXPECT_NE(html.find("<a href=\"P101-0000.html\" title=\"yellow 101\">" + cells("More here", 3) + "</a>"),
              std::string::npos);
    // Green leads to a page not written, cyan to none, row 5 is not the bottom row.
    EXPECT_EQ(Count(html, "<a href=\"P1"), 2u);
    // A page whose text has nothing in a key's colour keeps its rows as they were.
    EXPECT_EQ(Count(PageHtml(*written[1], {}, written), "<a href=\"P"), 0u);
}

TEST(IndexHtml, ShowsEachPagesTitleAndSaysWhereASubtitlePagesTextIs) {
    PageCollector collector;
    for (const Packet& packet :
         ComposePages("page 100\nheader Head\nrow 2 {mosaic-blue}{new-background}{double-height}{yellow} NEWS   today\n"
                      "row 4 Later text\n"
                      "page 101\nrow 3 {mosaic-white}\U0001FB00\n"
                      "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}Gone\n"
                      "page 888\ncontrol erase subtitle\n",
                      "t"))
        collector.Add(packet);
    const auto pages = collector.Pages();
    ASSERT_EQ(pages.size(), 3u);
    const std::string html = IndexHtml(pages);
    // Its first row with text, runs of spaces made one; a page of mosaics alone has none.
    EXPECT_NE(html.find("100 / 0000</a></td><td>NEWS today</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("101 / 0000</a></td><td></td>"), std::string::npos) << html;
    EXPECT_NE(html.find("888 / 0000</a></td><td class=\"note\">Subtitle page (header bit C6): its text comes and goes "
                        "with the programme; teleslice subtitles writes it as SRT or WebVTT</td>"),
              std::string::npos)
        << html;
    // The page itself says so under its rows; other pages say nothing of it.
    EXPECT_NE(PageHtml(*pages[2]).find("<p class=\"note\">Subtitle page (header bit C6)"), std::string::npos);
    EXPECT_EQ(PageHtml(*pages[0]).find("class=\"note\""), std::string::npos);
}

}  // namespace
}  // namespace teleslice
