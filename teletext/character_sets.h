// The characters a teletext page shows, as Unicode: the G0 sets (Latin with
// its thirteen national option subsets, Cyrillic, Greek, Arabic, Hebrew) and
// the Latin, Cyrillic, Greek and Arabic G2 supplementary sets (but the Arabic
// letter forms of the last); a code's character and a character's code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace teleslice {

enum class G0Set : uint8_t {
    Latin,
    CyrillicSerbianCroatian,
    CyrillicRussianBulgarian,
    CyrillicUkrainian,
    Greek,
    Arabic,
    Hebrew,
};

// Applies to the Latin G0 set only: the 13 positions it replaces.
enum class NationalSubset : uint8_t {
    English,
    German,
    SwedishFinnishHungarian,
    Italian,
    French,
    PortugueseSpanish,
    CzechSlovak,
    Polish,
    Turkish,
    SerbianCroatianSlovenian,
    Rumanian,
    Estonian,
    LettishLithuanian,
};

enum class G2Set : uint8_t { Latin, Cyrillic, Greek, Arabic };

struct CharacterSet {
    G0Set g0 = G0Set::Latin;
    NationalSubset subset = NationalSubset::English;
    G2Set g2 = G2Set::Latin;
    bool operator==(const CharacterSet&) const = default;
};

// The codes a national option subset replaces, in the order the tables give them.
constexpr std::array<uint8_t, 13> kNationalPositions = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E,
                                                        0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// Shown for a position a set's table leaves reserved, and for the Arabic
// letter forms of the Arabic G2 set, which are not drawn. Arabic text is
// shown in cell order as presentation forms, with no bidi reordering.
constexpr char32_t kUndrawable = U'\uFFFD';

// The character a G0 code 0x20-0x7F shows; codes below 0x20 show a space.
char32_t G0Character(const CharacterSet& set, uint8_t code);
// The G0 code that shows a character, if any does.
std::optional<uint8_t> G0Code(const CharacterSet& set, char32_t character);
// The same for the Level 1 default, the Latin set with the English subset.
char32_t G0Character(uint8_t code);
std::optional<uint8_t> G0Code(char32_t character);

// The character a G2 code 0x20-0x7F shows; 0x41-0x4F are the diacritical
// marks, shown here in their spacing forms.
char32_t G2Character(G2Set set, uint8_t code);
std::optional<uint8_t> G2Code(G2Set set, char32_t character);

}  // namespace teleslice
