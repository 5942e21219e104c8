// The characters a teletext page shows: the G0 sets (Latin with its thirteen
// national option subsets, Cyrillic, Greek, Arabic, Hebrew), the Latin,
// Cyrillic, Greek and Arabic G2 supplementary sets (but the Arabic letter
// forms of the last) and the diacritical marks, the 2×3
// block mosaics, and how a page's header bits, its designation packets and
// the receiver's region choose among them. Everything comes out as Unicode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Designations: 7-bit codes whose high four bits name a group of sets (the
// receiver's region, or a designation packet's) and whose low three bits are
// the national option, C12 to C14. Not every code names a set.
std::optional<CharacterSet> DesignatedSet(int designation);

struct Region {
    int group;              // the high four bits of the designation
    std::string_view name;  // as --region takes it
};
// The regions whose group names at least one set, the Level 1 table first.
const std::vector<Region>& Regions();
constexpr int kDefaultRegion = 0;
// A region by its name or its group number ("cyrillic", "4").
std::optional<int> RegionNamed(std::string_view name);

// A set's name as the commands take it ("german", "russian"), and back.
std::string_view SetName(const CharacterSet& set);
std::optional<CharacterSet> SetNamed(std::string_view name);
// Every set that some designation names, each once, for help texts.
std::vector<CharacterSet> DesignatableSets();

// The set a page shows. Its group comes from the page's designation packet if
// it has one, otherwise from the region; its national option from C12-C14.
// Where the designation with the page's option names no set, the
// designation alone is tried, then the region with the option, then the
// Level 1 default (English): a page is always shown in some set.
CharacterSet ResolveCharacterSet(int nationalOption, std::optional<int> designation, int region);

// The Unicode block sextant (or space, half or full block) for six mosaic cells.
char32_t SextantCharacter(uint8_t cells);
// The mosaic cells a block sextant character shows, if it is one.
std::optional<uint8_t> SextantCells(char32_t character);

// A code 0x20-0x3F or 0x60-0x7F shows a block mosaic in mosaic mode; the
// capitals in between show their G0 character ("blast-through").
constexpr bool IsMosaicCode(uint8_t code) { return (code & 0x20) != 0; }
// The six cells of a mosaic code as bits 0-5: top left, top right, middle
// left, middle right, bottom left, bottom right.
constexpr uint8_t MosaicCells(uint8_t code) {
    return static_cast<uint8_t>((code & 0x1F) | ((code & 0x40) >> 1));
}
// The mosaic code whose cells are the six bits given.
constexpr uint8_t MosaicCode(uint8_t cells) {
    return static_cast<uint8_t>(0x20 | (cells & 0x1F) | ((cells & 0x20) << 1));
}

void AppendUtf8(std::string& out, char32_t character);

}  // namespace teleslice
