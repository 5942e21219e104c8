// The G0 and G2 sets: characters at chosen codes, and every code of every
// set back from its character.
#include "teletext/character_sets.h"

#include "teletext/set_designations.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace teleslice
