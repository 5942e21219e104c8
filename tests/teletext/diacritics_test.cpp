// The marks and the precomposed characters, held to Unicode's own data.
#include "teletext/diacritics.h"

#include "teletext/character_sets.h"
#include "teletext/set_designations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace teleslice {
namespace {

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

}  // namespace
}  // namespace teleslice
