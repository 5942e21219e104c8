// The combining character of each diacritical mark, and the table of every
// G0 character with every mark that Unicode has as one precomposed character.
#include "teletext/diacritics.h"

#include "teletext/character_sets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace teleslice {

namespace {

// Combining characters of marks 1 to 15 (index 0 unused).
constexpr std::array<char32_t, kDiacriticMarks + 1> kCombiningMarks = {
    0,
    U'\u0300',  // 1 grave
    U'\u0301',  // 2 acute
    U'\u0302',  // 3 circumflex
    U'\u0303',  // 4 tilde
    U'\u0304',  // 5 macron
    U'\u0306',  // 6 breve
    U'\u0307',  // 7 dot above
    U'\u0308',  // 8 diaeresis
    0,          // 9 reserved
    U'\u030A',  // 10 ring above
    U'\u0327',  // 11 cedilla
    0,          // 12 reserved
    U'\u030B',  // 13 double acute
    U'\u0328',  // 14 ogonek
    U'\u030C',  // 15 caron
};

// One row of the lookup table: base with mark over it is written as the single code point
// composed. Two lookups share these rows in opposite directions, Precomposed from base and mark to
// composed, and Decomposed from composed back to the pair, so a wrong row breaks both.
struct Composition {
    // Compared by code point, so lookalikes stay apart: Latin A, Greek Α and Cyrillic А each have
    // rows of their own. The base may itself carry a mark, as in Â with mark 1 giving Ầ.
    char32_t base;
    // The mark's number, 1 to 15, not its combining character. The reserved 9 and 12 have no rows,
    // so a lookup with them finds nothing.
    uint8_t mark;
    // Need not be unique: Ḉ is listed under Ç with mark 2 and again under Ć with mark 11.
    // Precomposed therefore accepts either order of marks, while Decomposed has to settle on one.
    char32_t composed;
};

// Every character of a G0 set above with every mark, where Unicode has the
// pair as one precomposed character (its canonical composition), ordered by
// base and mark. The tests hold it to Unicode's own decomposition data.
constexpr Composition kCompositions[] = {
    {U'A', 1, U'À'}, {U'A', 2, U'Á'}, {U'A', 3, U'Â'}, {U'A', 4, U'Ã'}, {U'A', 5, U'Ā'},
    {U'A', 6, U'Ă'}, {U'A', 7, U'Ȧ'}, {U'A', 8, U'Ä'}, {U'A', 10, U'Å'}, {U'A', 14, U'Ą'},
    {U'A', 15, U'Ǎ'},
    {U'B', 7, U'Ḃ'},
    {U'C', 2, U'Ć'}, {U'C', 3, U'Ĉ'}, {U'C', 7, U'Ċ'}, {U'C', 11, U'Ç'}, {U'C', 15, U'Č'},
    {U'D', 7, U'Ḋ'}, {U'D', 11, U'Ḑ'}, {U'D', 15, U'Ď'},
    {U'E', 1, U'È'}, {U'E', 2, U'É'}, {U'E', 3, U'Ê'}, {U'E', 4, U'Ẽ'}, {U'E', 5, U'Ē'},
    {U'E', 6, U'Ĕ'}, {U'E', 7, U'Ė'}, {U'E', 8, U'Ë'}, {U'E', 11, U'Ȩ'}, {U'E', 14, U'Ę'},
    {U'E', 15, U'Ě'},
    {U'F', 7, U'Ḟ'},
    {U'G', 2, U'Ǵ'}, {U'G', 3, U'Ĝ'}, {U'G', 5, U'Ḡ'}, {U'G', 6, U'Ğ'}, {U'G', 7, U'Ġ'},
    {U'G', 11, U'Ģ'}, {U'G', 15, U'Ǧ'},
    {U'H', 3, U'Ĥ'}, {U'H', 7, U'Ḣ'}, {U'H', 8, U'Ḧ'}, {U'H', 11, U'Ḩ'}, {U'H', 15, U'Ȟ'},
    {U'I', 1, U'Ì'}, {U'I', 2, U'Í'}, {U'I', 3, U'Î'}, {U'I', 4, U'Ĩ'}, {U'I', 5, U'Ī'},
    {U'I', 6, U'Ĭ'}, {U'I', 7, U'İ'}, {U'I', 8, U'Ï'}, {U'I', 14, U'Į'}, {U'I', 15, U'Ǐ'},
    {U'J', 3, U'Ĵ'},
    {U'K', 2, U'Ḱ'}, {U'K', 11, U'Ķ'}, {U'K', 15, U'Ǩ'},
    {U'L', 2, U'Ĺ'}, {U'L', 11, U'Ļ'}, {U'L', 15, U'Ľ'},
    {U'M', 2, U'Ḿ'}, {U'M', 7, U'Ṁ'},
    {U'N', 1, U'Ǹ'}, {U'N', 2, U'Ń'}, {U'N', 4, U'Ñ'}, {U'N', 7, U'Ṅ'}, {U'N', 11, U'Ņ'},
    {U'N', 15, U'Ň'},
    {U'O', 1, U'Ò'}, {U'O', 2, U'Ó'}, {U'O', 3, U'Ô'}, {U'O', 4, U'Õ'}, {U'O', 5, U'Ō'},
    {U'O', 6, U'Ŏ'}, {U'O', 7, U'Ȯ'}, {U'O', 8, U'Ö'}, {U'O', 13, U'Ő'}, {U'O', 14, U'Ǫ'},
    {U'O', 15, U'Ǒ'},
    {U'P', 2, U'Ṕ'}, {U'P', 7, U'Ṗ'},
    {U'R', 2, U'Ŕ'}, {U'R', 7, U'Ṙ'}, {U'R', 11, U'Ŗ'}, {U'R', 15, U'Ř'},
    {U'S', 2, U'Ś'}, {U'S', 3, U'Ŝ'}, {U'S', 7, U'Ṡ'}, {U'S', 11, U'Ş'}, {U'S', 15, U'Š'},
    {U'T', 7, U'Ṫ'}, {U'T', 11, U'Ţ'}, {U'T', 15, U'Ť'},
    {U'U', 1, U'Ù'}, {U'U', 2, U'Ú'}, {U'U', 3, U'Û'}, {U'U', 4, U'Ũ'}, {U'U', 5, U'Ū'},
    {U'U', 6, U'Ŭ'}, {U'U', 8, U'Ü'}, {U'U', 10, U'Ů'}, {U'U', 13, U'Ű'}, {U'U', 14, U'Ų'},
    {U'U', 15, U'Ǔ'},
    {U'V', 4, U'Ṽ'},
    {U'W', 1, U'Ẁ'}, {U'W', 2, U'Ẃ'}, {U'W', 3, U'Ŵ'}, {U'W', 7, U'Ẇ'}, {U'W', 8, U'Ẅ'},
    {U'X', 7, U'Ẋ'}, {U'X', 8, U'Ẍ'},
    {U'Y', 1, U'Ỳ'}, {U'Y', 2, U'Ý'}, {U'Y', 3, U'Ŷ'}, {U'Y', 4, U'Ỹ'}, {U'Y', 5, U'Ȳ'},
    {U'Y', 7, U'Ẏ'}, {U'Y', 8, U'Ÿ'},
    {U'Z', 2, U'Ź'}, {U'Z', 3, U'Ẑ'}, {U'Z', 7, U'Ż'}, {U'Z', 15, U'Ž'},
    {U'a', 1, U'à'}, {U'a', 2, U'á'}, {U'a', 3, U'â'}, {U'a', 4, U'ã'}, {U'a', 5, U'ā'},
    {U'a', 6, U'ă'}, {U'a', 7, U'ȧ'}, {U'a', 8, U'ä'}, {U'a', 10, U'å'}, {U'a', 14, U'ą'},
    {U'a', 15, U'ǎ'},
    {U'b', 7, U'ḃ'},
    {U'c', 2, U'ć'}, {U'c', 3, U'ĉ'}, {U'c', 7, U'ċ'}, {U'c', 11, U'ç'}, {U'c', 15, U'č'},
    {U'd', 7, U'ḋ'}, {U'd', 11, U'ḑ'}, {U'd', 15, U'ď'},
    {U'e', 1, U'è'}, {U'e', 2, U'é'}, {U'e', 3, U'ê'}, {U'e', 4, U'ẽ'}, {U'e', 5, U'ē'},
    {U'e', 6, U'ĕ'}, {U'e', 7, U'ė'}, {U'e', 8, U'ë'}, {U'e', 11, U'ȩ'}, {U'e', 14, U'ę'},
    {U'e', 15, U'ě'},
    {U'f', 7, U'ḟ'},
    {U'g', 2, U'ǵ'}, {U'g', 3, U'ĝ'}, {U'g', 5, U'ḡ'}, {U'g', 6, U'ğ'}, {U'g', 7, U'ġ'},
    {U'g', 11, U'ģ'}, {U'g', 15, U'ǧ'},
    {U'h', 3, U'ĥ'}, {U'h', 7, U'ḣ'}, {U'h', 8, U'ḧ'}, {U'h', 11, U'ḩ'}, {U'h', 15, U'ȟ'},
    {U'i', 1, U'ì'}, {U'i', 2, U'í'}, {U'i', 3, U'î'}, {U'i', 4, U'ĩ'}, {U'i', 5, U'ī'},
    {U'i', 6, U'ĭ'}, {U'i', 8, U'ï'}, {U'i', 14, U'į'}, {U'i', 15, U'ǐ'},
    {U'j', 3, U'ĵ'}, {U'j', 15, U'ǰ'},
    {U'k', 2, U'ḱ'}, {U'k', 11, U'ķ'}, {U'k', 15, U'ǩ'},
    {U'l', 2, U'ĺ'}, {U'l', 11, U'ļ'}, {U'l', 15, U'ľ'},
    {U'm', 2, U'ḿ'}, {U'm', 7, U'ṁ'},
    {U'n', 1, U'ǹ'}, {U'n', 2, U'ń'}, {U'n', 4, U'ñ'}, {U'n', 7, U'ṅ'}, {U'n', 11, U'ņ'},
    {U'n', 15, U'ň'},
    {U'o', 1, U'ò'}, {U'o', 2, U'ó'}, {U'o', 3, U'ô'}, {U'o', 4, U'õ'}, {U'o', 5, U'ō'},
    {U'o', 6, U'ŏ'}, {U'o', 7, U'ȯ'}, {U'o', 8, U'ö'}, {U'o', 13, U'ő'}, {U'o', 14, U'ǫ'},
    {U'o', 15, U'ǒ'},
    {U'p', 2, U'ṕ'}, {U'p', 7, U'ṗ'},
    {U'r', 2, U'ŕ'}, {U'r', 7, U'ṙ'}, {U'r', 11, U'ŗ'}, {U'r', 15, U'ř'},
    {U's', 2, U'ś'}, {U's', 3, U'ŝ'}, {U's', 7, U'ṡ'}, {U's', 11, U'ş'}, {U's', 15, U'š'},
    {U't', 7, U'ṫ'}, {U't', 8, U'ẗ'}, {U't', 11, U'ţ'}, {U't', 15, U'ť'},
    {U'u', 1, U'ù'}, {U'u', 2, U'ú'}, {U'u', 3, U'û'}, {U'u', 4, U'ũ'}, {U'u', 5, U'ū'},
    {U'u', 6, U'ŭ'}, {U'u', 8, U'ü'}, {U'u', 10, U'ů'}, {U'u', 13, U'ű'}, {U'u', 14, U'ų'},
    {U'u', 15, U'ǔ'},
    {U'v', 4, U'ṽ'},
    {U'w', 1, U'ẁ'}, {U'w', 2, U'ẃ'}, {U'w', 3, U'ŵ'}, {U'w', 7, U'ẇ'}, {U'w', 8, U'ẅ'},
    {U'w', 10, U'ẘ'},
    {U'x', 7, U'ẋ'}, {U'x', 8, U'ẍ'},
    {U'y', 1, U'ỳ'}, {U'y', 2, U'ý'}, {U'y', 3, U'ŷ'}, {U'y', 4, U'ỹ'}, {U'y', 5, U'ȳ'},
    {U'y', 7, U'ẏ'}, {U'y', 8, U'ÿ'}, {U'y', 10, U'ẙ'},
    {U'z', 2, U'ź'}, {U'z', 3, U'ẑ'}, {U'z', 7, U'ż'}, {U'z', 15, U'ž'},
    {U'Â', 1, U'Ầ'}, {U'Â', 2, U'Ấ'}, {U'Â', 4, U'Ẫ'},
    {U'Ä', 5, U'Ǟ'},
    {U'Å', 2, U'Ǻ'},
    {U'Ç', 2, U'Ḉ'},
    {U'Õ', 2, U'Ṍ'}, {U'Õ', 5, U'Ȭ'}, {U'Õ', 8, U'Ṏ'},
    {U'Ö', 5, U'Ȫ'},
    {U'Ü', 1, U'Ǜ'}, {U'Ü', 2, U'Ǘ'}, {U'Ü', 5, U'Ǖ'}, {U'Ü', 15, U'Ǚ'},
    {U'â', 1, U'ầ'}, {U'â', 2, U'ấ'}, {U'â', 4, U'ẫ'},
    {U'ä', 5, U'ǟ'},
    {U'å', 2, U'ǻ'},
    {U'ç', 2, U'ḉ'},
    {U'ê', 1, U'ề'}, {U'ê', 2, U'ế'}, {U'ê', 4, U'ễ'},
    {U'ï', 2, U'ḯ'},
    {U'ô', 1, U'ồ'}, {U'ô', 2, U'ố'}, {U'ô', 4, U'ỗ'},
    {U'õ', 2, U'ṍ'}, {U'õ', 5, U'ȭ'}, {U'õ', 8, U'ṏ'},
    {U'ö', 5, U'ȫ'},
    {U'ü', 1, U'ǜ'}, {U'ü', 2, U'ǘ'}, {U'ü', 5, U'ǖ'}, {U'ü', 15, U'ǚ'},
    {U'Ă', 1, U'Ằ'}, {U'Ă', 2, U'Ắ'}, {U'Ă', 4, U'Ẵ'},
    {U'ă', 1, U'ằ'}, {U'ă', 2, U'ắ'}, {U'ă', 4, U'ẵ'},
    {U'Ć', 11, U'Ḉ'},
    {U'ć', 11, U'ḉ'},
    {U'Ś', 7, U'Ṥ'},
    {U'ś', 7, U'ṥ'},
    {U'Š', 7, U'Ṧ'},
    {U'š', 7, U'ṧ'},
    {U'ū', 8, U'ṻ'},
    {U'Α', 1, U'Ὰ'}, {U'Α', 2, U'Ά'}, {U'Α', 5, U'Ᾱ'}, {U'Α', 6, U'Ᾰ'},
    {U'Ε', 1, U'Ὲ'}, {U'Ε', 2, U'Έ'},
    {U'Η', 1, U'Ὴ'}, {U'Η', 2, U'Ή'},
    {U'Ι', 1, U'Ὶ'}, {U'Ι', 2, U'Ί'}, {U'Ι', 5, U'Ῑ'}, {U'Ι', 6, U'Ῐ'}, {U'Ι', 8, U'Ϊ'},
    {U'Ο', 1, U'Ὸ'}, {U'Ο', 2, U'Ό'},
    {U'Υ', 1, U'Ὺ'}, {U'Υ', 2, U'Ύ'}, {U'Υ', 5, U'Ῡ'}, {U'Υ', 6, U'Ῠ'}, {U'Υ', 8, U'Ϋ'},
    {U'Ω', 1, U'Ὼ'}, {U'Ω', 2, U'Ώ'},
    {U'α', 1, U'ὰ'}, {U'α', 2, U'ά'}, {U'α', 5, U'ᾱ'}, {U'α', 6, U'ᾰ'},
    {U'ε', 1, U'ὲ'}, {U'ε', 2, U'έ'},
    {U'η', 1, U'ὴ'}, {U'η', 2, U'ή'},
    {U'ι', 1, U'ὶ'}, {U'ι', 2, U'ί'}, {U'ι', 5, U'ῑ'}, {U'ι', 6, U'ῐ'}, {U'ι', 8, U'ϊ'},
    {U'ο', 1, U'ὸ'}, {U'ο', 2, U'ό'},
    {U'υ', 1, U'ὺ'}, {U'υ', 2, U'ύ'}, {U'υ', 5, U'ῡ'}, {U'υ', 6, U'ῠ'}, {U'υ', 8, U'ϋ'},
    {U'ω', 1, U'ὼ'}, {U'ω', 2, U'ώ'},
    {U'ϊ', 1, U'ῒ'}, {U'ϊ', 2, U'ΐ'},
    {U'ϋ', 1, U'ῢ'}, {U'ϋ', 2, U'ΰ'},
    {U'І', 8, U'Ї'},
    {U'А', 6, U'Ӑ'}, {U'А', 8, U'Ӓ'},
    {U'Г', 2, U'Ѓ'},
    {U'Е', 1, U'Ѐ'}, {U'Е', 6, U'Ӗ'}, {U'Е', 8, U'Ё'},
    {U'Ж', 6, U'Ӂ'}, {U'Ж', 8, U'Ӝ'},
    {U'З', 8, U'Ӟ'},
    {U'И', 1, U'Ѝ'}, {U'И', 5, U'Ӣ'}, {U'И', 6, U'Й'}, {U'И', 8, U'Ӥ'},
    {U'К', 2, U'Ќ'},
    {U'О', 8, U'Ӧ'},
    {U'У', 5, U'Ӯ'}, {U'У', 6, U'Ў'}, {U'У', 8, U'Ӱ'}, {U'У', 13, U'Ӳ'},
    {U'Ч', 8, U'Ӵ'},
    {U'Ы', 8, U'Ӹ'},
    {U'Э', 8, U'Ӭ'},
    {U'а', 6, U'ӑ'}, {U'а', 8, U'ӓ'},
    {U'г', 2, U'ѓ'},
    {U'е', 1, U'ѐ'}, {U'е', 6, U'ӗ'}, {U'е', 8, U'ё'},
    {U'ж', 6, U'ӂ'}, {U'ж', 8, U'ӝ'},
    {U'з', 8, U'ӟ'},
    {U'и', 1, U'ѝ'}, {U'и', 5, U'ӣ'}, {U'и', 6, U'й'}, {U'и', 8, U'ӥ'},
    {U'к', 2, U'ќ'},
    {U'о', 8, U'ӧ'},
    {U'у', 5, U'ӯ'}, {U'у', 6, U'ў'}, {U'у', 8, U'ӱ'}, {U'у', 13, U'ӳ'},
    {U'ч', 8, U'ӵ'},
    {U'ы', 8, U'ӹ'},
    {U'э', 8, U'ӭ'},
    {U'і', 8, U'ї'},};

}  // namespace

// A result of 0 means there is no mark to add, whether the number is reserved or out of range.
// WithDiacritic relies on this as its one test of a mark.
char32_t CombiningMark(int mark) {
    // Needed before the cast below: a negative mark would become a huge index, and 16 would read
    // past the end of the array. 0 is refused here too, though its slot also holds 0.
    if (mark < 1 || mark > kDiacriticMarks) return 0;
    return kCombiningMarks[static_cast<size_t>(mark)];
}

// Binary search on base, then mark. An empty result covers a pair that Unicode has no single
// character for, such as Q with mark 8, as well as a reserved or out-of-range mark.
std::optional<char32_t> Precomposed(char32_t base, int mark) {
    // The probe's composed is a filler that the ordering ignores. The cast can wrap a mark outside
    // 0 to 255, for instance 257 to 1, which is why the match below is checked against the uncast
    // mark.
    const Composition key{base, static_cast<uint8_t>(mark), 0};
    // Must be the same order the table is written in. A row added out of place raises no error
    // here; the search may simply miss it or its neighbours.
    const auto before = [](const Composition& a, const Composition& b) {
        return a.base != b.base ? a.base < b.base : a.mark < b.mark;
    };
    const auto at = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key, before);
    // The search gives the first row not less than the key, which need not be a match: A with mark
    // 9 lands on A with mark 10. The end test has to come first, since a key beyond the last row,
    // such as і with mark 9, leaves nothing to dereference.
    if (at == std::end(kCompositions) || at->base != base || at->mark != mark) return std::nullopt;
    return at->composed;
}

// Takes off one mark at a time: Ầ gives Â and mark 1, and a second call on Â gives A and mark 3.
// Passing the pair to Precomposed gives the same character back.
std::optional<std::pair<char32_t, int>> Decomposed(char32_t character) {
    // A linear scan, because the rows are sorted by base and not by composed. The first match
    // wins, so table order decides between duplicates: Ḉ comes back as Ç with mark 2, since Ç
    // sorts before Ć.
    for (const Composition& entry : kCompositions)
        if (entry.composed == character) return std::pair{entry.base, static_cast<int>(entry.mark)};
    return std::nullopt;
}

// Tries the cases in order: no usable mark, a space, a precomposed pair, and last the base with a
// combining mark. The combining field is nonzero in the last case alone, so a caller must output
// both fields to keep the mark.
MarkedCharacter WithDiacritic(char32_t base, int mark) {
    const char32_t combining = CombiningMark(mark);
    // Returns the base unchanged for a reserved or out-of-range mark. Being ahead of the space
    // case, it also keeps the code computed there within 0x41 to 0x4F; mark 2 over a space, for
    // example, asks for 0x42.
    if (combining == 0) return {base, 0};
    // Over a space the mark stands alone, as the G2 set draws it.
    if (base == U' ') return {G2Character(G2Set::Latin, static_cast<uint8_t>(0x40 + mark)), 0};
    // The mark is already part of this character, so combining stays 0; filling it in as well
    // would show the mark twice. A with mark 2 gives Á and 0.
    if (const auto composed = Precomposed(base, mark)) return {*composed, 0};
    // No single character exists, so the pair is left for the text renderer to join: Q with mark 8
    // gives Q followed by U+0308.
    return {base, combining};
}

}  // namespace teleslice
