#include "teletext/characters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace teleslice {
namespace {

TEST(G0Sets, ArabicLettersAreTheirPresentationFormsAndItsSpaceIsASpace) {
    const CharacterSet arabic{G0Set::Arabic, NationalSubset::English, G2Set::Arabic};
    EXPECT_EQ(G0Character(arabic, 0x20), U' ');
    EXPECT_EQ(G0Character(arabic, 0x41), U'\uFE80');  // hamza
    EXPECT_EQ(G0Character(arabic, 0x48), U'\uFE91');  // beh, initial
    EXPECT_EQ(G0Character(arabic, 0x43), U'\uFE8F');  // beh, isolated
    EXPECT_EQ(G0Code(arabic, U'\uFE8F'), 0x43);
    EXPECT_EQ(G0Code(arabic, U'\u0628'), std::nullopt);  // the letter itself names no form
}

TEST(G2Sets, ReservedPositionsAndUndrawnFormsShowTheReplacementCharacter) {
    EXPECT_EQ(G2Character(G2Set::Arabic, 0x20), U' ');
    EXPECT_EQ(G2Character(G2Set::Arabic, 0x21), kUndrawable);  // an Arabic letter form
    EXPECT_EQ(G2Character(G2Set::Arabic, 0x41), U'A');
    EXPECT_EQ(G2Character(G2Set::Cyrillic, 0x24), kUndrawable);  // reserved
    EXPECT_EQ(G2Character(G2Set::Cyrillic, 0x26), U'#');
    for (const G2Set set : {G2Set::Latin, G2Set::Cyrillic, G2Set::Greek, G2Set::Arabic})
        EXPECT_EQ(G2Code(set, kUndrawable), std::nullopt);
}

// A character drawn at two codes of a set comes back as the first of them;
// every other code comes back as itself. The sets' few doubles are listed,
// so that a character put at a wrong second place shows.
TEST(G2Sets, EveryDrawnCodeRoundTripsThroughItsCharacter) {
    std::vector<std::string> doubles;
    for (const G2Set set : {G2Set::Latin, G2Set::Cyrillic, G2Set::Greek, G2Set::Arabic}) {
        for (unsigned code = 0x21; code < 0x80; ++code) {
            const char32_t character = G2Character(set, static_cast<uint8_t>(code));
            if (character == kUndrawable || character == U' ') continue;
            const auto back = G2Code(set, character);
            ASSERT_TRUE(back) << static_cast<int>(set) << " " << code;
            if (*back != code)
                doubles.push_back(std::to_string(static_cast<int>(set)) + " " + std::to_string(code) + " as " +
                                  std::to_string(*back));
        }
    }
    EXPECT_EQ(doubles, (std::vector<std::string>{"2 63 as 52"}));  // Greek: x at 0x34 and 0x3F
}

TEST(G0Sets, EveryCodeOfEverySetRoundTripsThroughItsCharacter) {
    std::vector<std::string> doubles;
    for (const CharacterSet& set : DesignatableSets()) {
        for (unsigned code = 0x20; code < 0x80; ++code) {
            const char32_t character = G0Character(set, static_cast<uint8_t>(code));
            if (character == kUndrawable) continue;  // a cell not drawn stands for no character
            const auto back = G0Code(set, character);
            ASSERT_TRUE(back) << SetName(set) << " " << code;
            if (*back != code) doubles.push_back(std::string(SetName(set)) + " " + std::to_string(code) + " as " +
                                                 std::to_string(*back));
        }
    }
    EXPECT_EQ(doubles, (std::vector<std::string>{"hebrew 95 as 35"}));  // # at 0x23 and 0x5F
}

// Unicode's own data: each character's canonical decomposition and
// combining class, and the characters excluded from composition. What a base
// with a mark composes to is the character, not excluded, whose full
// decomposition is the base's with the mark put in canonical order.
class UnicodeData {
public:
    UnicodeData() {
        std::ifstream exclusions(TELESLICE_UNICODE_DIR "/CompositionExclusions.txt");
        for (std::string line; std::getline(exclusions, line);)
            if (!line.empty() && line[0] != '#') excluded_.insert(std::stoul(line, nullptr, 16));
        std::ifstream table(TELESLICE_UNICODE_DIR "/UnicodeData.txt");
        for (std::string line; std::getline(table, line);) {
            const auto fields = Fields(line);
            if (fields.size() < 6) continue;
            const char32_t character = std::stoul(fields[0], nullptr, 16);
            if (fields[3] != "0") combiningClass_[character] = std::stoi(fields[3]);
            if (fields[5].empty() || fields[5][0] == '<') continue;
            std::stringstream parts(fields[5]);
            std::u32string decomposition;
            for (unsigned part = 0; parts >> std::hex >> part;) decomposition += static_cast<char32_t>(part);
            decomposition_[character] = decomposition;
        }
        // Singletons and decompositions that start with a mark never compose either.
        for (const auto& [character, decomposition] : decomposition_)
            if (!excluded_.count(character) && decomposition.size() > 1 && Class(decomposition[0]) == 0)
                composite_[Full(character)] = character;
    }

    std::optional<char32_t> Composed(char32_t base, char32_t mark) const {
        std::u32string sequence = Full(base) + mark;
        // Canonical order: marks of lower class first, a stable sort after the starter.
        std::stable_sort(sequence.begin() + 1, sequence.end(),
                         [this](char32_t a, char32_t b) { return Class(a) < Class(b); });
        const auto found = composite_.find(sequence);
        if (found == composite_.end()) return std::nullopt;
        return found->second;
    }

    std::optional<std::u32string> Decomposition(char32_t character) const {
        const auto found = decomposition_.find(character);
        if (found == decomposition_.end()) return std::nullopt;
        return found->second;
    }

private:
    static std::vector<std::string> Fields(const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
        return fields;
    }
    int Class(char32_t c) const {
        const auto found = combiningClass_.find(c);
        return found == combiningClass_.end() ? 0 : found->second;
    }
    std::u32string Full(char32_t c) const {
        const auto found = decomposition_.find(c);
        if (found == decomposition_.end()) return std::u32string(1, c);
        std::u32string out;
        for (const char32_t part : found->second) out += Full(part);
        return out;
    }

    std::set<char32_t> excluded_;
    std::map<char32_t, int> combiningClass_;
    std::map<char32_t, std::u32string> decomposition_;
    std::map<std::u32string, char32_t> composite_;
};

const UnicodeData& Unicode() {
    static const UnicodeData data;
    return data;
}

TEST(Diacritics, UnicodeDataIsRead) {
    ASSERT_EQ(Unicode().Decomposition(U'é'), std::u32string(U"e\u0301"));
    EXPECT_EQ(Unicode().Composed(U'e', U'\u0301'), U'é');
}

TEST(Diacritics, EveryMarkOverEveryG0CharacterAsUnicodeComposesIt) {
    std::set<char32_t> bases;
    for (const CharacterSet& set : DesignatableSets())
        for (unsigned code = 0x21; code < 0x80; ++code) bases.insert(G0Character(set, static_cast<uint8_t>(code)));
    bases.erase(kUndrawable);
    for (const char32_t base : bases) {
        for (int mark = 1; mark <= kDiacriticMarks; ++mark) {
            const char32_t combining = CombiningMark(mark);
            const auto expected = combining ? Unicode().Composed(base, combining) : std::nullopt;
            const auto ours = Precomposed(base, mark);
            const MarkedCharacter shown = WithDiacritic(base, mark);
            EXPECT_EQ(ours, expected) << std::hex << uint32_t{base} << " mark " << std::dec << mark;
            if (!expected) {
                EXPECT_EQ(shown.base, base);
                EXPECT_EQ(shown.combining, combining);
                continue;
            }
            EXPECT_EQ(shown.base, *expected);
            EXPECT_EQ(shown.combining, 0u);
            // Some characters are two pairs' (Ḉ is Ç with acute and Ć with cedilla).
            const auto back = Decomposed(*expected);
            ASSERT_TRUE(back);
            EXPECT_EQ(Precomposed(back->first, back->second), expected);
        }
    }
}

TEST(Diacritics, MarksAreTheG2SetsColumnFour) {
    // Each mark standing alone is the spacing form Unicode gives its combining mark.
    for (int mark = 1; mark <= kDiacriticMarks; ++mark) {
        const char32_t spacing = G2Character(G2Set::Latin, static_cast<uint8_t>(0x40 + mark));
        if (CombiningMark(mark) == 0) {
            EXPECT_EQ(spacing, U' ') << mark;
            continue;
        }
        EXPECT_NE(spacing, U' ') << mark;
        EXPECT_EQ(WithDiacritic(U' ', mark).base, spacing);
    }
}

TEST(Designations, HowAPageChoosesItsSet) {
    struct Case {
        int option;
        std::optional<int> designation;
        int region;
        const char* expected;
    };
    const Case cases[] = {
        {6, std::nullopt, kDefaultRegion, "czech"},  // the Level 1 table's 110
        {0, std::nullopt, kDefaultRegion, "english"},
        {1, std::nullopt, kDefaultRegion, "german"},
        {0, std::nullopt, 1, "polish"},
        {4, std::nullopt, 4, "russian"},
        {7, std::nullopt, 6, "greek"},
        {7, std::nullopt, kDefaultRegion, "english"},  // 111 names nothing in the Level 1 table
        {4, 0x20, kDefaultRegion, "russian"},          // a designation's group wins over the region
        {0, 0x1D, kDefaultRegion, "croatian"},         // group 3 option 0 names nothing; the designation does
        {0, 0x58, 4, "serbian"},                       // group 11 names nothing: the region's
        {5, 0x50, kDefaultRegion, "hebrew"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetName(ResolveCharacterSet(c.option, c.designation, c.region)), c.expected)
            << c.option << " " << c.designation.value_or(-1) << " " << c.region;
}

TEST(Designations, EveryRegionIsNamedAndEverySetReachable) {
    std::set<std::string_view> names;
    for (const Region& region : Regions()) EXPECT_TRUE(names.insert(region.name).second) << region.name;
    EXPECT_EQ(Regions().front().group, kDefaultRegion);
    for (const CharacterSet& set : DesignatableSets()) {
        const auto named = SetNamed(SetName(set));
        ASSERT_TRUE(named) << SetName(set);
        EXPECT_EQ(named->g0, set.g0);
        EXPECT_EQ(named->subset, set.subset);
    }
}

TEST(Characters, EnglishSubsetPositions) {
    const std::array<std::pair<uint8_t, char32_t>, 7> cases = {{
        {0x23, U'£'}, {0x24, U'$'}, {0x5F, U'#'}, {0x5C, U'½'}, {0x7E, U'÷'}, {0x41, U'A'}, {0x7F, U'■'},
    }};
    for (const auto& [code, character] : cases) {
        EXPECT_EQ(G0Character(code), character) << int{code};
        EXPECT_EQ(G0Code(character), code);
    }
}

TEST(Characters, EveryCodeRoundTripsThroughItsCharacter) {
    for (unsigned code = 0x20; code < 0x80; ++code)
        EXPECT_EQ(G0Code(G0Character(static_cast<uint8_t>(code))), code) << code;
    EXPECT_EQ(G0Code(U'['), std::nullopt);  // 0x5B shows ←, so '[' is not in the set
}

TEST(Mosaics, EveryCellPatternRoundTripsThroughItsSextant) {
    for (unsigned cells = 0; cells < 64; ++cells) {
        const char32_t sextant = SextantCharacter(static_cast<uint8_t>(cells));
        if (cells == 0) {
            EXPECT_EQ(sextant, U' ');
            continue;
        }
        EXPECT_EQ(SextantCells(sextant), cells) << cells;
        EXPECT_EQ(MosaicCells(MosaicCode(static_cast<uint8_t>(cells))), cells);
        EXPECT_TRUE(IsMosaicCode(MosaicCode(static_cast<uint8_t>(cells))));
    }
    EXPECT_EQ(SextantCharacter(0x01), U'\U0001FB00');  // top left only
    EXPECT_EQ(SextantCharacter(0x3E), U'\U0001FB3B');  // all but top left
    EXPECT_EQ(SextantCharacter(0x15), U'▌');
    EXPECT_EQ(SextantCharacter(0x2A), U'▐');
    EXPECT_EQ(SextantCharacter(0x3F), U'█');
    EXPECT_EQ(MosaicCells(0x7F), 0x3F);
    EXPECT_EQ(MosaicCells(0x60), 0x20);  // bit 6 of the code is the bottom right cell
}

TEST(Utf8, EncodesEveryLength) {
    std::string out;
    AppendUtf8(out, U'A');
    AppendUtf8(out, U'£');
    AppendUtf8(out, U'←');
    AppendUtf8(out, U'\U0001FB00');
    EXPECT_EQ(out, "A\xC2\xA3\xE2\x86\x90\xF0\x9F\xAC\x80");
}

}  // namespace
}  // namespace teleslice
