/*
 * Takes teletext pages out to TTI text and back to prove that nothing is lost on the way.
 * ComposePages turns a page description into packets, a PageCollector assembles them, and PageTti
 * writes each page as text. ReadTti rebuilds packets from that text for a second collector, and
 * Described renders both pages as strings to compare. A second test checks the written bytes
 * themselves, since a writer and reader that shared a mistake would still agree with each other.
 */
#include "teletext/tti.h"

#include "teletext/compose.h"
#include "teletext/page_links.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace teleslice {
namespace {

// A small reader of the format, enough to turn what PageTti writes back
// into the packets of one transmission of the page.
std::vector<Packet> ReadTti(const std::string& tti) {
    // Filled in as the PN, SC and PS lines go by. Rows and links are encoded with its magazine as
    // they are read, so the PN line has to come before them.
    PageHeader header;
    std::array<uint8_t, kHeaderTextColumns> headerText;
    // A page with no row 0 line gets a blank header text.
    headerText.fill(' ');
    std::vector<Packet> rest;
    std::istringstream in(tti);
    std::string line;
    const auto unescape = [](std::string_view text) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<uint8_t>(text[i]);
            // An escape byte takes the next character with it, less the offset: ESC 'A' gives
            // 0x01, red. An escape that ends the text stays as it is.
            if (c == kTtiEscape && i + 1 < text.size()) c = static_cast<uint8_t>(text[++i] - kTtiEscapeOffset);
            bytes.push_back(c);
        }
        return bytes;
    };
    while (std::getline(in, line)) {
        // getline takes the line feed off, so a carriage return must still end the line. The check
        // is a non-fatal one because gtest's fatal ones need a function that returns void.
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string code = line.substr(0, 2);
        const std::string value = line.size() > 3 ? line.substr(3) : "";
        if (code == "PN") {
            // The value is three digits of page number and two of subpage, as in 10003. Only the
            // page is used here; the subcode comes from SC.
            const auto number = ParsePageNumber(value.substr(0, 3));
            header.magazine = number->first;
            header.page = number->second;
        } else if (code == "SC") {
            header.subcode = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
        } else if (code == "PS") {
            header.control = ControlOfTtiPageStatus(static_cast<uint16_t>(std::stoul(value, nullptr, 16)));
        } else if (code == "OL") {
            const size_t comma = value.find(',');
            const int row = std::stoi(value.substr(0, comma));
            const std::string text = value.substr(comma + 1);
            // These rows hold triplets, not text: one character for the designation, then three
            // for each triplet, six bits apiece with the lowest first. For triplet 1 the
            // characters are 4, 5 and 6, shifted by 0, 6 and 12.
            if (row == kEnhancementRow || row == kPageDesignationRow) {
                std::array<uint32_t, kTripletsPerPacket> triplets{};
                for (size_t t = 0; t < kTripletsPerPacket; ++t)
                    for (size_t part = 0; part < 3; ++part)
                        triplets[t] |= static_cast<uint32_t>(text.at(1 + 3 * t + part) - kTtiSixBitsOffset) << (6 * part);
                rest.push_back(EncodeTripletPacket(header.magazine, row, text.at(0) - kTtiSixBitsOffset, triplets));
                continue;
            }
            const auto bytes = unescape(text);
            if (row == 0) {
                EXPECT_EQ(bytes.size(), kRowColumns);
                // The first columns of row 0 belong to the header's page address and control bits,
                // so the text starts after them.
                std::copy_n(bytes.begin() + kHeaderPrefixColumns, kHeaderTextColumns, headerText.begin());
            } else {
                std::array<uint8_t, kRowColumns> columns;
                columns.fill(' ');
                EXPECT_EQ(bytes.size(), kRowColumns) << row;
                std::copy_n(bytes.begin(), std::min(bytes.size(), kRowColumns), columns.begin());
                rest.push_back(EncodeRowPacket(header.magazine, row, columns));
            }
        } else if (code == "FL") {
            PageLinks links;
            std::istringstream numbers(value);
            std::string number;
            for (size_t slot = 0; std::getline(numbers, number, ',') && slot < kLinkSlots; ++slot) {
                // A slot that names the time-filling page, or no valid page, stays empty. Links
                // come back with magazine and page alone.
                const auto target = ParsePageNumber(number);
                if (target && target->second != kTimeFillingPage)
                    links.slots[slot] = PageAddress{.magazine = target->first, .page = target->second};
            }
            rest.push_back(EncodeEditorialLinks(header.magazine, links));
        }
    }
    // The header is encoded last, when its fields and text are known, but goes first, because it
    // opens the page its rows belong to.
    std::vector<Packet> packets{EncodeHeaderPacket(header, headerText)};
    packets.insert(packets.end(), rest.begin(), rest.end());
    return packets;
}

std::vector<const TeletextPage*> Pages(const PageCollector& collector) { return collector.Pages(); }

std::string Described(const TeletextPage& page) {
    return fmt::format("{} {:04X} {:04X}\n{}{}\n", PageNumberText(page.magazine, page.page), page.subcode, page.control,
                       PageText(page), LinksText(page.links));
}

TEST(Tti, PagesComeBackTheSame) {
    const auto packets = ComposePages(R"(page 100
subcode 0003
control erase subtitle update
link red 101
link green 1A2
link index 100
header TELESLICE 100  Tue 23 Dec 19:50
row 1 {mosaic-blue}{new-background}{double-height}{yellow} TELESLICE
row 3 {red}Red{green}green{hold}{mosaic-white}█▌▐{release}{conceal}hidden
row 4 Café, naïve, £5 ½ ← ■
row 24 {red}Next{green}Other{cyan}Index
page 3A0
language czech
header TELESLICE 3A0
row 2 Příliš žluťoučký kůň
row 5 {esc}second set
)",
                                      "tti");
    PageCollector original;
    for (const Packet& p : packets) original.Add(p);
    ASSERT_EQ(original.Pages().size(), 2u);
    for (const TeletextPage* page : Pages(original)) {
        const std::string tti = PageTti(*page, "round trip");
        // rfind from position 0 matches only at the very start. For page 100 with subcode 0003 the
        // text begins PN,10003 and SC,0003.
        EXPECT_EQ(tti.rfind(fmt::format("DE,round trip\r\nPN,{}{:02X}\r\nSC,{:04X}\r\n", PageNumberText(page->magazine, page->page),
                                        page->subcode & 0xFF, page->subcode),
                            0),
                  0u)
            << tti;
        EXPECT_NE(tti.find("\r\nCT,8,T\r\n"), std::string::npos);
        PageCollector back;
        // ReadTti adds no closing header, so the collector has to give a page that nothing has
        // ended yet.
        for (const Packet& p : ReadTti(tti)) back.Add(p);
        ASSERT_EQ(back.Pages().size(), 1u) << tti;
        EXPECT_EQ(Described(*back.Pages()[0]), Described(*page)) << tti;
    }
}

TEST(Tti, ControlCodesAreEscapedAndTheStatusCarriesTheControlBits) {
    const auto packets = ComposePages("page 150\ncontrol newsflash serial\nnational 101\nheader H\nrow 1 {red}A{x7F}\n", "tti");
    PageCollector collector;
    for (const Packet& p : packets) collector.Add(p);
    const std::string tti = PageTti(*collector.Pages().at(0), "");
    // The literal is split after \x1B because the letters that follow are hex digits and would be
    // read into the escape. Red becomes ESC 'A', the next A is the text, and 0x7F is written
    // unescaped.
    EXPECT_NE(tti.find("OL,1,\x1B" "AA\x7F "), std::string::npos) << tti;
    // Transmit, newsflash (C5), serial (C11), and the national option 101
    // (C12 and C14).
    EXPECT_NE(tti.find("PS,82C1\r\n"), std::string::npos) << tti;
    // With no control bits set, the status's transmit bit must not come back as one.
    for (const uint16_t control : {uint16_t{0}, uint16_t{kControlErasePage | kControlInhibitDisplay},
                                   static_cast<uint16_t>(kControlSubtitle | NationalOptionControl(6))})
        EXPECT_EQ(ControlOfTtiPageStatus(TtiPageStatus(control)), control);
    EXPECT_EQ(TtiFileName(*collector.Pages().at(0)), "P150-0000.tti");
}

}  // namespace
}  // namespace teleslice
