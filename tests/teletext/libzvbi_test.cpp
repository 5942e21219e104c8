// The character tables and Hamming 24/18 against libzvbi, an independent
// decoder installed beside us (Debian's libzvbi-dev): a second reading of the
// same standard tables. Its functions are declared here as its library
// exports them; nothing of it is in the code under test.
#include "teletext/character_sets.h"
#include "teletext/coding.h"
#include "teletext/diacritics.h"
#include "teletext/set_designations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

// Declared by hand, so the compiler cannot check these against the library: names with C linkage
// carry no parameter types, and a wrong type here would still link. The subset argument matters
// for the Latin G0 set; the tests pass 0 for the others.
extern "C" unsigned int vbi_teletext_unicode(int set, int subset, unsigned int code);
// The mark is the number WithDiacritic takes, from 1 to kDiacriticMarks. A result of 0 means that
// libzvbi has no composed character for the pair.
extern "C" unsigned int vbi_teletext_composed_unicode(unsigned int mark, unsigned int code);
extern "C" int vbi_unham24p(const uint8_t* bytes);  // negative when it cannot

namespace teleslice {
namespace {

// libzvbi's numbering of its sets and Latin subsets.
enum ZvbiSet { kZvbiLatinG0 = 1, kZvbiLatinG2, kZvbiCyrillic1G0, kZvbiCyrillic2G0, kZvbiCyrillic3G0,
               // The values run on from 1, so the order is part of the interface: this line starts
               // at 6 and ends with kZvbiHebrewG0 at 11. A name moved or inserted would make the
               // tests ask libzvbi for another set.
               kZvbiCyrillicG2, kZvbiGreekG0, kZvbiGreekG2, kZvbiArabicG0, kZvbiArabicG2, kZvbiHebrewG0 };

// Ours and libzvbi's subsets are numbered differently, so the mapping goes by name and not by a
// cast. The results 1 to 13 are also the subset values written in kDifferences.
int ZvbiSubset(NationalSubset subset) {
    switch (subset) {
        case NationalSubset::CzechSlovak: return 1;
        case NationalSubset::English: return 2;
        case NationalSubset::Estonian: return 3;
        case NationalSubset::French: return 4;
        case NationalSubset::German: return 5;
        case NationalSubset::Italian: return 6;
        case NationalSubset::LettishLithuanian: return 7;
        case NationalSubset::Polish: return 8;
        case NationalSubset::PortugueseSpanish: return 9;
        case NationalSubset::Rumanian: return 10;
        case NationalSubset::SerbianCroatianSlovenian: return 11;
        case NationalSubset::SwedishFinnishHungarian: return 12;
        case NationalSubset::Turkish: return 13;
    }
    // Reached only by a value that no case names. 0 selects libzvbi's bare Latin set, the one
    // OtherPositionsAreTheLatinSet reads.
    return 0;
}

// One position where the two readings are known to differ. Set, subset and code are the key; both
// characters are recorded, so that a change on either side is noticed.
struct Difference {
    int set;  // libzvbi's
    // In ZvbiSubset's numbering for the Latin G0 set, 0 for every other set.
    int subset;
    uint8_t code;
    char32_t ours;
    char32_t theirs;
    // Ends up in the failure message for the position, after "libzvbi changed: " when it is the
    // library's character that moved.
    const char* why;
};

// Where libzvbi's reading and ours differ, and why ours is the table's.
const Difference kDifferences[] = {
    {kZvbiLatinG0, 13, 0x23, U'₤', U'\uE800', "Turkish lira sign: Unicode has it, no private code is needed"},
    {kZvbiLatinG0, 10, 0x5D, U'Ă', U'Ǎ', "Rumanian writes A with breve, not with caron"},
    {kZvbiLatinG0, 10, 0x7D, U'ă', U'ǎ', "Rumanian writes a with breve, not with caron"},
    {kZvbiLatinG0, 7, 0x5C, U'ę', U'ȩ', "Lithuanian writes e with ogonek, not with cedilla"},
    {kZvbiLatinG0, 11, 0x5D, U'Đ', U'Ð', "Croatian D with stroke, not the Icelandic eth"},
    {kZvbiLatinG0, 11, 0x7D, U'đ', U'ð', "Croatian d with stroke, not the Icelandic eth"},
    {kZvbiLatinG0, 10, 0x5E, U'Î', U'Í', "Rumanian writes I with circumflex, as its small letter at 0x7E"},
    {kZvbiCyrillic2G0, 0, 0x4A, U'Й', U'Ѝ', "Russian short I, not I with grave"},
    {kZvbiCyrillic3G0, 0, 0x4A, U'Й', U'Ѝ', "Ukrainian short I, not I with grave"},
    {kZvbiCyrillic2G0, 0, 0x6A, U'й', U'ѝ', "Russian short i, not i with grave"},
    {kZvbiCyrillic3G0, 0, 0x6A, U'й', U'ѝ', "Ukrainian short i, not i with grave"},
    {kZvbiCyrillic3G0, 0, 0x26, U'ї', U'ï', "the Cyrillic small yi, not the Latin i with diaeresis"},
    {kZvbiLatinG2, 0, 0x20, U' ', U'\u00A0', "a space, as every blank position"},
    {kZvbiLatinG2, 0, 0x41, U'`', U'ˋ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiLatinG2, 0, 0x42, U'´', U'ˊ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiLatinG2, 0, 0x45, U'¯', U'ˉ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiLatinG2, 0, 0x4B, U'¸', U'ˏ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiLatinG2, 0, 0x49, U' ', U'.', "a reserved position"},
    {kZvbiLatinG2, 0, 0x4C, U' ', U'ˍ', "a reserved position"},
    {kZvbiLatinG2, 0, 0x58, U'α', U'ɑ', "the Greek alpha"},
    {kZvbiLatinG2, 0, 0x60, U'\u03A9', U'\u2126', "the ohm sign's canonical equivalent, the Greek capital omega"},
    {kZvbiLatinG2, 0, 0x62, U'Đ', U'Ð', "D with stroke, whose small letter is 0x72 đ"},
    {kZvbiCyrillicG2, 0, 0x20, U' ', U'\u00A0', "a space, as every blank position"},
    {kZvbiCyrillicG2, 0, 0x41, U'`', U'ˋ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiCyrillicG2, 0, 0x42, U'´', U'ˊ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiCyrillicG2, 0, 0x45, U'¯', U'ˉ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiCyrillicG2, 0, 0x4B, U'¸', U'ˏ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiCyrillicG2, 0, 0x49, U' ', U'.', "a reserved mark, blank as in the Latin set"},
    {kZvbiCyrillicG2, 0, 0x4C, U' ', U'ˍ', "a reserved mark, blank as in the Latin set"},
    {kZvbiCyrillicG2, 0, 0x58, U'α', U'ɑ', "the Greek alpha"},
    {kZvbiGreekG2, 0, 0x20, U' ', U'\u00A0', "a space, as every blank position"},
    {kZvbiGreekG2, 0, 0x41, U'`', U'ˋ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiGreekG2, 0, 0x42, U'´', U'ˊ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiGreekG2, 0, 0x45, U'¯', U'ˉ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiGreekG2, 0, 0x4B, U'¸', U'ˏ', "marks standing alone: Unicode's spacing forms"},
    {kZvbiGreekG2, 0, 0x49, U' ', U'.', "a reserved mark, blank as in the Latin set"},
    {kZvbiGreekG2, 0, 0x4C, U' ', U'ˍ', "a reserved mark, blank as in the Latin set"},
    {kZvbiGreekG2, 0, 0x58, U'α', U'ɑ', "the Greek alpha"},
    {kZvbiArabicG0, 0, 0x25, U'٪', U'%', "the Arabic percent sign the cell shows, beside Arabic-Indic digits"},
    {kZvbiArabicG0, 0, 0x30, U'٠', U'0', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x31, U'١', U'1', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x32, U'٢', U'2', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x33, U'٣', U'3', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x34, U'٤', U'4', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x35, U'٥', U'5', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x36, U'٦', U'6', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x37, U'٧', U'7', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x38, U'٨', U'8', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG0, 0, 0x39, U'٩', U'9', "Arabic-Indic digits: the glyphs the cells show"},
    {kZvbiArabicG2, 0, 0x7F, kUndrawable, U' ', "a reserved position: nothing to draw"},
    {kZvbiCyrillicG2, 0, 0x24, kUndrawable, U' ', "a reserved position: nothing to draw"},
    {kZvbiCyrillicG2, 0, 0x28, kUndrawable, U' ', "a reserved position: nothing to draw"},
};

// Finds the row for one position by linear search, or returns null where the readings must be
// equal. The first match wins, so a second row with the same key would have no effect. The pointer
// leads into the constant table and stays valid.
const Difference* KnownDifference(int set, int subset, uint8_t code) {
    for (const Difference& d : kDifferences)
        if (d.set == set && d.subset == subset && d.code == code) return &d;
    return nullptr;
}

// Compares one position. A known difference has to hold exactly on both sides: for Latin G0,
// subset 13, code 0x23, ours must be U+20A4 and libzvbi's U+E800. A row therefore fails once
// libzvbi comes round to our reading, and can then be removed. The checks do not abort, so a loop
// over codes reports every mismatch.
void ExpectAsLibzvbi(int zvbiSet, int zvbiSubset, uint8_t code, char32_t ours) {
    const char32_t theirs = vbi_teletext_unicode(zvbiSet, zvbiSubset, code);
    if (const Difference* d = KnownDifference(zvbiSet, zvbiSubset, code)) {
        EXPECT_EQ(ours, d->ours) << d->why;
        EXPECT_EQ(theirs, d->theirs) << "libzvbi changed: " << d->why;
        // The plain comparison below would fail for a listed position, whose two characters
        // differ.
        return;
    }
    // Compared as integers so that a failure prints numbers. The set and subset are written before
    // std::hex and stay decimal; int{code} keeps the byte from being printed as a character.
    EXPECT_EQ(static_cast<uint32_t>(ours), static_cast<uint32_t>(theirs))
        << "set " << zvbiSet << " subset " << zvbiSubset << " code 0x" << std::hex << int{code};
}

// Walks the subsets by their numeric value, which relies on the enumerators running without gaps
// from 0 to LettishLithuanian. One added after it would not be visited until the bound here and in
// the next test is moved.
TEST(NationalSubsets, EveryPositionOfEverySubsetAsLibzvbiReadsIt) {
    for (int subset = 0; subset <= static_cast<int>(NationalSubset::LettishLithuanian); ++subset) {
        const CharacterSet set{G0Set::Latin, static_cast<NationalSubset>(subset), G2Set::Latin};
        const int zvbi = ZvbiSubset(set.subset);
        for (const uint8_t code : kNationalPositions) ExpectAsLibzvbi(kZvbiLatinG0, zvbi, code, G0Character(set, code));
    }
}

TEST(NationalSubsets, OtherPositionsAreTheLatinSet) {
    // 0x7C is the one place libzvbi's bare Latin set (which we never show)
    // differs: it is a national position.
    for (int subset = 0; subset <= static_cast<int>(NationalSubset::LettishLithuanian); ++subset) {
        const CharacterSet set{G0Set::Latin, static_cast<NationalSubset>(subset), G2Set::Latin};
        for (unsigned code = 0x20; code < 0x80; ++code) {
            // These positions vary with the subset and are covered by the test above; the rest
            // must be the same in all subsets.
            if (std::find(kNationalPositions.begin(), kNationalPositions.end(), code) != kNationalPositions.end())
                continue;
            // Compared directly, without kDifferences, so no exception is allowed here: each
            // subset must give what libzvbi's subset 0 gives.
            EXPECT_EQ(static_cast<uint32_t>(G0Character(set, static_cast<uint8_t>(code))),
                      vbi_teletext_unicode(kZvbiLatinG0, 0, code));
        }
    }
}

// CharacterSet needs a subset and a G2 set too; English and Latin merely fill those fields, while
// libzvbi is given subset 0.
TEST(G0Sets, CyrillicGreekAndHebrewAsLibzvbiReadsThem) {
    const std::array<std::pair<G0Set, int>, 5> sets = {{
        {G0Set::CyrillicSerbianCroatian, kZvbiCyrillic1G0},
        {G0Set::CyrillicRussianBulgarian, kZvbiCyrillic2G0},
        {G0Set::CyrillicUkrainian, kZvbiCyrillic3G0},
        {G0Set::Greek, kZvbiGreekG0},
        {G0Set::Hebrew, kZvbiHebrewG0},
    }};
    for (const auto& [g0, zvbi] : sets)
        for (unsigned code = 0x20; code < 0x80; ++code)
            ExpectAsLibzvbi(zvbi, 0, static_cast<uint8_t>(code),
                            G0Character({g0, NationalSubset::English, G2Set::Latin}, static_cast<uint8_t>(code)));
}

TEST(G2Sets, LatinAsLibzvbiReadsIt) {
    for (unsigned code = 0x20; code < 0x80; ++code)
        ExpectAsLibzvbi(kZvbiLatinG2, 0, static_cast<uint8_t>(code), G2Character(G2Set::Latin, static_cast<uint8_t>(code)));
}

// Arabic G2 is left to ArabicSets, because libzvbi's private code points there cannot be compared
// one to one.
TEST(G2Sets, CyrillicAndGreekAsLibzvbiReadsThem) {
    const std::array<std::pair<G2Set, int>, 2> sets = {{{G2Set::Cyrillic, kZvbiCyrillicG2}, {G2Set::Greek, kZvbiGreekG2}}};
    for (const auto& [g2, zvbi] : sets)
        for (unsigned code = 0x20; code < 0x80; ++code)
            ExpectAsLibzvbi(zvbi, 0, static_cast<uint8_t>(code), G2Character(g2, static_cast<uint8_t>(code)));
}

// libzvbi draws the Arabic letter forms from a font of its own, at private
// code points: there it can tell only that a letter stands, and ours must be
// an Arabic letter (a presentation form, the hamza or the tatweel) or, in G2,
// a form not drawn.
bool IsPrivate(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }
// The range stops at U+FEFC, the last lam-alef form, and so leaves out U+FEFF, which is no letter.
// The tatweel is named by itself because it lies outside the presentation forms.
bool IsArabicLetter(char32_t c) { return (c >= 0xFE70 && c <= 0xFEFC) || c == U'\u0640'; }

// For each code, libzvbi's own answer decides the check: a private code point allows only a test
// of the kind of character, anything else goes through the exact comparison. Code 0x30 in G0, for
// example, is a plain '0' in libzvbi, so kDifferences applies and ours must be U+0660.
TEST(ArabicSets, AsLibzvbiReadsThem) {
    const CharacterSet arabic{G0Set::Arabic, NationalSubset::English, G2Set::Arabic};
    for (unsigned code = 0x20; code < 0x80; ++code) {
        const auto c = static_cast<uint8_t>(code);
        const char32_t g0 = G0Character(arabic, c);
        if (IsPrivate(vbi_teletext_unicode(kZvbiArabicG0, 0, c)))
            // From 0x6B on the isolated forms are not drawn.
            EXPECT_TRUE(code < 0x6B ? IsArabicLetter(g0) : g0 == kUndrawable) << std::hex << code;
        else
            ExpectAsLibzvbi(kZvbiArabicG0, 0, c, g0);
        const char32_t g2 = G2Character(G2Set::Arabic, c);
        // Has to come before the test for private code points, which would demand kUndrawable
        // where ours gives a space.
        if (code == 0x20)
            EXPECT_EQ(g2, U' ') << "libzvbi draws a letter form at G2 0x20; a space, as in every set";
        else if (IsPrivate(vbi_teletext_unicode(kZvbiArabicG2, 0, c)))
            EXPECT_EQ(g2, kUndrawable) << std::hex << code;
        else
            ExpectAsLibzvbi(kZvbiArabicG2, 0, c, g2);
    }
}

// Tries every mark on the 52 unaccented letters, capital and small.
TEST(Diacritics, LatinLettersAsLibzvbiComposesThem) {
    // libzvbi composes within Latin-1 and Latin Extended-A; there we agree.
    for (int mark = 1; mark <= kDiacriticMarks; ++mark) {
        for (char32_t letter : std::u32string_view(U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
            const char32_t theirs = vbi_teletext_composed_unicode(mark, letter);
            // No composed character on libzvbi's side leaves nothing to compare, so such pairs are
            // skipped whatever WithDiacritic gives.
            if (theirs == 0) continue;
            // The base alone must already be the composed character; a bare letter with its mark
            // kept apart would fail here.
            EXPECT_EQ(static_cast<uint32_t>(WithDiacritic(letter, mark).base), theirs)
                << static_cast<char>(letter) << " mark " << mark;
        }
    }
}

// libzvbi's table of designations, as its library exports it.
struct ZvbiFontDescriptor {
    // Read straight from the library's memory, so the order and types of these fields must match
    // its own structure. Both set numbers are ZvbiSet values.
    int g0;
    int g2;
    int subset;
    const char* label;
};
// The linker does not check the length. It must agree with the loop bound below, or the test would
// read past the table.
extern "C" const ZvbiFontDescriptor vbi_font_descriptors[88];

// Translates our sets into libzvbi's numbers and compares them field by field, for designations 0
// to 87.
TEST(Designations, EveryDesignationAsLibzvbiReadsIt) {
    for (int designation = 0; designation < 88; ++designation) {
        const ZvbiFontDescriptor& theirs = vbi_font_descriptors[designation];
        const auto ours = DesignatedSet(designation);
        // libzvbi fills codes that name no set with the Level 1 default.
        if (!ours) continue;
        // Adds libzvbi's label to any failure in this round; a descriptor without a label gives an
        // empty trace.
        SCOPED_TRACE(theirs.label ? theirs.label : "");
        // The last branch takes whatever is not named above it, so a G0 set added later would be
        // compared as Hebrew until it gets its own line.
        const int g0 = ours->g0 == G0Set::Latin                      ? kZvbiLatinG0
                       : ours->g0 == G0Set::CyrillicSerbianCroatian  ? kZvbiCyrillic1G0
                       : ours->g0 == G0Set::CyrillicRussianBulgarian ? kZvbiCyrillic2G0
                       : ours->g0 == G0Set::CyrillicUkrainian        ? kZvbiCyrillic3G0
                       : ours->g0 == G0Set::Greek                    ? kZvbiGreekG0
                       : ours->g0 == G0Set::Arabic                   ? kZvbiArabicG0
                                                                     : kZvbiHebrewG0;
        // Here too the last branch is the catch-all: any G2 set not named counts as Arabic.
        const int g2 = ours->g2 == G2Set::Latin      ? kZvbiLatinG2
                       : ours->g2 == G2Set::Cyrillic ? kZvbiCyrillicG2
                       : ours->g2 == G2Set::Greek    ? kZvbiGreekG2
                                                     : kZvbiArabicG2;
        EXPECT_EQ(theirs.g0, g0) << designation;
        EXPECT_EQ(theirs.g2, g2) << designation;
        // Our subset is translated and compared only for Latin G0; for other sets a differing
        // subset number in libzvbi's table is ignored.
        if (ours->g0 == G0Set::Latin) {
            EXPECT_EQ(theirs.subset, ZvbiSubset(ours->subset)) << designation;
        }
    }
}

// Random words exercise intact, correctable and rejected input together. With 18 data bits in 24
// and one wrong bit corrected, 25 × 2^18 of the 2^24 words decode, which is 25 in 64, so both
// branches below get many rounds.
TEST(Hamming2418, AnyThreeBytesDecodeAsLibzvbiDecodesThem) {
    // The fixed seed gives the same words on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 200000; ++round) {
        const uint32_t bits = random() & 0xFFFFFF;
        // The lowest byte goes first: 0x123456 becomes 0x56, 0x34, 0x12. Both decoders read the
        // same array, so the order cannot make them differ.
        const uint8_t bytes[3] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                  static_cast<uint8_t>(bits >> 16)};
        const int theirs = vbi_unham24p(bytes);
        const auto ours = DecodeHamming2418(bytes);
        // The sign is tested before the cast, which would turn a negative result into a large
        // number. An empty optional equals no value, so in the other branch a word that only
        // libzvbi decodes fails as well.
        if (theirs < 0)
            EXPECT_EQ(ours, std::nullopt);
        else
            EXPECT_EQ(ours, static_cast<uint32_t>(theirs));
    }
}

}  // namespace
}  // namespace teleslice
