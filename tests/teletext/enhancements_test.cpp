#include "teletext/enhancements.h"

#include "teletext/compose.h"
#include "teletext/pages.h"
#include "teletext/set_designations.h"
#include "teletext/utf8.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace teleslice {
namespace {

std::array<uint8_t, kRowColumns> Spaces() {
    std::array<uint8_t, kRowColumns> row;
    row.fill(WithOddParity(' '));
    return row;
}

// One X/26 packet of the triplets given, padded with termination markers.
Packet Enhancement(int designation, std::initializer_list<Triplet> triplets) {
    std::array<uint32_t, kTripletsPerPacket> bits;
    bits.fill(TripletBits({kRowZeroAddress, kModeTermination, 0}));
    size_t i = 0;
    for (const Triplet& t : triplets) bits[i++] = TripletBits(t);
    return EncodeTripletPacket(1, 26, designation, bits);
}

Packet Header(uint16_t control = 0) {
    std::array<uint8_t, kHeaderTextColumns> text;
    text.fill(WithOddParity(' '));
    return EncodeHeaderPacket({.magazine = 1, .page = 0x00, .control = control}, text);
}

Packet Row(int row, std::string_view text) {
    auto bytes = Spaces();
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<uint8_t>(text[i]);
    return EncodeRowPacket(1, row, bytes);
}

const TeletextPage& Assemble(PageCollector& collector, std::initializer_list<Packet> packets) {
    for (const Packet& p : packets) collector.Add(p);
    EXPECT_EQ(collector.Pages().size(), 1u);
    return *collector.Pages().front();
}

std::string Line(const TeletextPage& page, int row, Level level = Level::OnePointFive) {
    return RowText(RenderPageRow(page, row, {.level = level}));
}

std::string Padded(std::string_view text, size_t columns = kRowColumns) {
    std::string out(text);
    // Pad by columns: count UTF-8 lead bytes but those of combining marks
    // (U+0300-036F, leads 0xCC and 0xCD), which share their letter's column.
    size_t characters = 0;
    for (const char c : out) {
        const auto byte = static_cast<uint8_t>(c);
        characters += (byte & 0xC0) != 0x80 && byte != 0xCC && byte != 0xCD;
    }
    out.append(columns - characters, ' ');
    return out;
}

constexpr Triplet Active(int row) { return {RowAddress(row), kModeSetActivePosition, 0}; }
constexpr Triplet G0(int column, int mark, char code) { return {column, kModeG0Character + mark, code}; }
constexpr Triplet G2(int column, int code) { return {column, kModeG2Character, code}; }

TEST(Triplets, FieldsRoundTrip) {
    const Triplet t{.address = 45, .mode = 0x13, .data = 0x65};
    EXPECT_EQ(TripletOf(TripletBits(t)), t);
    EXPECT_EQ(TripletBits({.address = 0x3F, .mode = 0x1F, .data = 0x7F}), kTripletMask);
    EXPECT_EQ(RowOfAddress(RowAddress(24)), 24);
    EXPECT_EQ(RowAddress(24), 40);
    EXPECT_EQ(RowAddress(1), 41);
}

TEST(Enhancements, PlaceMarkedLettersAndSupplementaryCharacters) {
    PageCollector collector;
    // "Cafe" on row 3 with an acute on the e; ½ from G2 at column 5 of row 24;
    // a mark Unicode has not precomposed over q stays a combining mark.
    const TeletextPage& page = Assemble(collector, {
        Header(), Row(3, "Cafe q"),
        Enhancement(0, {Active(3), G0(3, 2, 'e'), G0(5, 11, 'q'), Active(24), G2(5, 0x3D)}),
    });
    EXPECT_EQ(Line(page, 3), Padded("Café q\u0327"));
    EXPECT_EQ(Line(page, 24), Padded("     ½"));
    EXPECT_EQ(Line(page, 3, Level::One), Padded("Cafe q"));
    EXPECT_EQ(Line(page, 24, Level::One), Padded(""));
}

TEST(Enhancements, TheAtSignAndTheHeaderRow) {
    PageCollector collector;
    const TeletextPage& page = Assemble(collector, {
        Header(NationalOptionControl(1)),  // German: 0x40 shows §
        Enhancement(0, {{kRowZeroAddress, kModeAddressRowZero, 0}, G0(2, 0, kAtSignData), G0(9, 0, 0x40),
                        Active(1), G0(0, 0, kAtSignData)}),
    });
    // Row 0's first eight columns are the page number, not the page's.
    EXPECT_EQ(Line(page, 0), Padded("P100     §"));
    EXPECT_EQ(Line(page, 1), Padded("@"));
}

TEST(Enhancements, MalformedTripletsAreIgnoredAndTerminationEndsThem) {
    PageCollector collector;
    Packet broken = Enhancement(0, {Active(2), G0(0, 0, 'A'), G0(1, 0, 'B'), G0(2, 0, 0x05), G0(39, 0, 'C'),
                                    {60, kModeG0Character, 'D'}, {3, 0x09, 'E'}, {kRowZeroAddress, kModeTermination, 0},
                                    G0(4, 0, 'F')});
    broken[kFirstTripletOffset + 3 * 1] ^= 0x03;  // two bits of the triplet that places A
    const TeletextPage& page = Assemble(collector, {
        Header(), broken,
        Enhancement(1, {Active(5), G0(0, 0, 'G')}),  // after the termination marker
    });
    // B at column 1 and C at 39; A lost to its errors, a control code, a row
    // address with a character mode and a Level 2.5 mode pass unseen.
    EXPECT_EQ(Line(page, 2), Padded(" B                                     C"));
    EXPECT_EQ(Line(page, 5), Padded(""));
}

TEST(Enhancements, PacketsWithoutADesignationCodeAreDropped) {
    PageCollector collector;
    Packet packet = Enhancement(0, {Active(1), G0(0, 0, 'A')});
    packet[kDesignationOffset] ^= 0x03;
    const TeletextPage& page = Assemble(collector, {Header(), packet});
    EXPECT_FALSE(page.enhancements.received[0]);
    EXPECT_EQ(Line(page, 1), Padded(""));
}

TEST(Enhancements, ARepeatMendsTripletsAndAnEraseClearsThem) {
    PageCollector collector;
    Packet first = Enhancement(0, {Active(1), G0(0, 0, 'A'), G0(1, 0, 'B')});
    Packet second = first;
    first[kFirstTripletOffset + 3 * 1] ^= 0x03;   // A lost in the first
    second[kFirstTripletOffset + 3 * 2] ^= 0x03;  // B lost in the second
    for (const Packet& p : {Header(), first, Header(), second}) collector.Add(p);
    EXPECT_EQ(Line(*collector.Pages().front(), 1), Padded("AB"));
    collector.Add(Header(kControlErasePage));
    EXPECT_EQ(Line(*collector.Pages().front(), 1), Padded(""));
}

TEST(Designations, X28AndM29ChooseTheSetAndESCTheSecond) {
    // X/28/0 format 1: group 4 (Cyrillic), option from the header (100:
    // Russian), second G0 set 0x01 (German).
    std::array<uint32_t, kTripletsPerPacket> x28{};
    x28[0] = 0x20u << 7 | (0x01u & 0xF) << 14;
    x28[1] = 0x01u >> 4;
    PageCollector collector;
    const TeletextPage& page = Assemble(collector, {
        Header(NationalOptionControl(4)), EncodeTripletPacket(1, 28, 0, x28), Row(1, "ABC\x1b" "[\x1b" "D"),
    });
    EXPECT_EQ(Line(page, 1), Padded("АБЦ Ä Д"));
    EXPECT_EQ(Line(page, 1, Level::One), Padded("ABC ë D"));  // French, at Level 1

    // M/29/0 for the magazine, sent before the page; a page function other
    // than 0 makes an X/28/0 of another format, which designates nothing.
    std::array<uint32_t, kTripletsPerPacket> m29{};
    m29[0] = 0x37u << 7;  // group 6: Greek for option 111
    std::array<uint32_t, kTripletsPerPacket> otherFormat = x28;
    otherFormat[0] |= 0x3;
    PageCollector magazine;
    const TeletextPage& greek = Assemble(magazine, {
        EncodeTripletPacket(1, 29, 0, m29), Header(NationalOptionControl(7)), EncodeTripletPacket(1, 28, 0, otherFormat),
        Row(1, "abc"), Enhancement(0, {Active(1), G2(5, 0x5B)}),
    });
    // The designation brings its G2 set along: X/26 places Greek G2's Ώ.
    EXPECT_EQ(Line(greek, 1), Padded("αβγ  Ώ"));
    EXPECT_EQ(Line(greek, 1, Level::One), Padded("abc"));
}

TEST(Designations, RegionChoosesForTheHeaderBitsAlone) {
    PageCollector collector;
    const TeletextPage& page = Assemble(collector, {Header(NationalOptionControl(0)), Row(1, "#${|}~")});
    EXPECT_EQ(RowText(RenderPageRow(page, 1)), Padded("£$¼‖¾÷"));
    EXPECT_EQ(RowText(RenderPageRow(page, 1, {.region = 1})), Padded("#ńżśłź"));
}

TEST(Designations, BrokenDesignationPacketsDesignateNothing) {
    std::array<uint32_t, kTripletsPerPacket> x28{};
    x28[0] = 0x20u << 7;
    Packet broken = EncodeTripletPacket(1, 28, 0, x28);
    broken[kFirstTripletOffset] ^= 0x81;
    Packet otherCode = EncodeTripletPacket(1, 28, 3, x28);
    PageCollector collector;
    const TeletextPage& page = Assemble(collector, {Header(NationalOptionControl(4)), broken, otherCode, Row(1, "A")});
    EXPECT_FALSE(page.designations.First());
    EXPECT_EQ(Line(page, 1), Padded("A"));  // French, from the Level 1 table
}

// Every set a page can be written in, its characters composed, sent and read back.
TEST(ComposeRoundTrip, APageInEverySetReadsBackExactly) {
    for (const CharacterSet& set : DesignatableSets()) {
        std::string row1, row2, row3;
        // A cell the set does not draw cannot be written; a space stands in.
        const auto drawn = [&](unsigned code) {
            const char32_t c = G0Character(set, static_cast<uint8_t>(code));
            return c == kUndrawable ? U' ' : c;
        };
        for (unsigned code = 0x20; code < 0x48; ++code) AppendUtf8(row1, drawn(code));
        for (unsigned code = 0x48; code < 0x70; ++code) AppendUtf8(row2, drawn(code));
        for (unsigned code = 0x70; code < 0x80; ++code) AppendUtf8(row3, drawn(code));
        const std::string text =
            fmt::format("page 100\nlanguage {}\nrow 1 {}\nrow 2 {}\nrow 3 {}\n", SetName(set), row1, row2, row3);
        PageCollector collector;
        for (const Packet& p : ComposePages(text, "t")) collector.Add(p);
        ASSERT_EQ(collector.Pages().size(), 1u) << SetName(set);
        const TeletextPage& page = *collector.Pages().front();
        EXPECT_EQ(PageCharacterSets(page, {}).primary.g0, set.g0) << SetName(set);
        EXPECT_FALSE(page.enhancements.received[0]) << SetName(set);  // every character is the set's own
        EXPECT_EQ(Line(page, 1), row1) << SetName(set);
        EXPECT_EQ(Line(page, 2), row2) << SetName(set);
        EXPECT_EQ(Line(page, 3), Padded(row3)) << SetName(set);
    }
}

// Characters only the region's supplementary set has, placed by X/26.
TEST(ComposeRoundTrip, SupplementaryCharactersOfEachRegionReadBackExactly) {
    struct Case {
        const char* language;
        G2Set g2;
        const char* row;
    };
    const Case cases[] = {
        {"russian", G2Set::Cyrillic, "Ура, LG и ß ½ ±"},
        {"greek", G2Set::Greek, "Ώρα: 5 km ½ Ά"},
        // Arabic in cell order, as the screen shows it: the word for book
        // written from the right, its final letter leftmost; Latin letters
        // and é from the Arabic G2 set.
        {"arabic", G2Set::Arabic, "\uFE8F\uFE8E\uFE98\uFEDB ١٢٣ TV é"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string text = fmt::format("page 100\nlanguage {}\nrow 1 {}\n", c.language, c.row);
        PageCollector collector;
        for (const Packet& p : ComposePages(text, "t")) collector.Add(p);
        ASSERT_EQ(collector.Pages().size(), 1u);
        const TeletextPage& page = *collector.Pages().front();
        EXPECT_EQ(PageCharacterSets(page, {}).primary.g2, c.g2);
        EXPECT_TRUE(page.enhancements.received[0]);
        EXPECT_EQ(Line(page, 1), Padded(c.row));
    }
}

TEST(ComposeRoundTrip, ALevelOnePointFivePageReadsBackExactly) {
    const std::string text =
        "page 1A0\nlanguage german\n"
        "header Seite 1A0 Ça été @ ½\n"
        "row 1 Ærø, Łódź, Şişli, Ţară, q\u0327\n"
        "row 5 {yellow}Straße «Größe» ¿Sí? 25°C ♪\n";
    PageCollector collector;
    for (const Packet& p : ComposePages(text, "t")) collector.Add(p);
    const TeletextPage& page = *collector.Pages().front();
    EXPECT_TRUE(page.enhancements.received[0]);
    EXPECT_EQ(Line(page, 0), Padded("P1A0    Seite 1A0 Ça été @ ½"));
    EXPECT_EQ(Line(page, 1), Padded("Ærø, Łódź, Şişli, Ţară, q\u0327"));
    EXPECT_EQ(Line(page, 5), Padded(" Straße «Größe» ¿Sí? 25°C ♪"));
    // At Level 1 the rows alone: the letters without their marks, spaces
    // where only the supplementary set has the character.
    EXPECT_EQ(Line(page, 1, Level::One), Padded(" r ,  odz, Sisli, Tara, q"));
    EXPECT_EQ(Line(page, 5, Level::One), Padded(" Straße  Größe   Si? 25°C  "));
}

}  // namespace
}  // namespace teleslice
