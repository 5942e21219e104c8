// Diacritical marks over characters, as Unicode writes them: one
// precomposed character where it has the pair, else the base and a
// combining mark.
#pragma once

#include <optional>
#include <utility>

namespace teleslice {

// Diacritical marks 1 to 15, as G2 codes 0x41-0x4F and enhancement modes
// 0x11-0x1F number them. Marks 9 and 12 are reserved: they add nothing.
constexpr int kDiacriticMarks = 15;
// The Unicode combining character of a mark, or 0 for a reserved one.
char32_t CombiningMark(int mark);

// A character with a diacritical mark above: one code point where Unicode
// has it precomposed, otherwise the base followed by the combining mark.
struct MarkedCharacter {
    char32_t base;
    char32_t combining;  // 0: nothing follows
};
MarkedCharacter WithDiacritic(char32_t base, int mark);
// The precomposed character, if Unicode has one (the table is the test's).
std::optional<char32_t> Precomposed(char32_t base, int mark);
// The base and mark of a precomposed character, if it is one of the table's.
std::optional<std::pair<char32_t, int>> Decomposed(char32_t character);

}  // namespace teleslice
