// The G0 and G2 sets as tables of Unicode characters, 96 to a set, with
// the Latin G0 set's national option subsets apart; a code looked up in them,
// and a character looked for.
#include "teletext/character_sets.h"

#include <algorithm>
#include <string_view>

namespace teleslice {

namespace {

// Each G0 and G2 set as its 96 characters, codes 0x20 to 0x7F, 16 to a line.
// The Latin G0 set is ASCII but at the national positions, which its subsets
// fill; 0x7F of every G0 set is the solid block.
constexpr std::u32string_view kLatinG0 =
    U" !\"#$%&'()*+,-./0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmnopqrstuvwxyz{|}~■";

// The 13 national positions (kNationalPositions) of each subset, in the
// order of NationalSubset.
constexpr std::array<std::u32string_view, 13> kNationalSubsets = {
    U"£$@←½→↑#—¼‖¾÷",  // English
    U"#$§ÄÖÜ^_°äöüß",  // German
    U"#¤ÉÄÖÅÜ_éäöåü",  // Swedish/Finnish/Hungarian
    U"£$é°ç→↑#ùàòèì",  // Italian
    U"éïàëêùî#èâôûç",  // French
    U"ç$¡áéíóú¿üñèà",  // Portuguese/Spanish
    U"#ůčťžýířéáěúš",  // Czech/Slovak
    U"#ńąƵŚŁćóężśłź",  // Polish
    U"₤ğİŞÖÇÜĞışöçü",  // Turkish
    U"#ËČĆŽĐŠëčćžđš",  // Serbian/Croatian/Slovenian
    U"#¤ŢÂŞĂÎıţâşăî",  // Rumanian
    U"#õŠÄÖŽÜÕšäöžü",  // Estonian
    U"#$ŠėęŽčūšąųžį",  // Lettish/Lithuanian
};

// Cyrillic capitals at 0x40-0x5F and their small letters at 0x60-0x7E; a
// small letter whose capital sits at 0x5F has no room there and takes 0x26.
constexpr std::u32string_view kCyrillicSerbianCroatianG0 =
    U" !\"#$%&'()*+,-./0123456789:;<=>?"
    U"ЧАБЦДЕФГХИЈКЛМНОПЌРСТУВЃЉЊЗЋЖЂШЏ"
    U"чабцдефгхијклмнопќрстувѓљњзћжђш■";
constexpr std::u32string_view kCyrillicRussianBulgarianG0 =
    U" !\"#$%ы'()*+,-./0123456789:;<=>?"
    U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЪЗШЭЩЧЫ"
    U"юабцдефгхийклмнопярстужвьъзшэщч■";
constexpr std::u32string_view kCyrillicUkrainianG0 =
    U" !\"#$%ї'()*+,-./0123456789:;<=>?"
    U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬІЗШЄЩЧЇ"
    U"юабцдефгхийклмнопярстужвьізшєщч■";
constexpr std::u32string_view kGreekG0 =
    U" !\"#$%&'()*+,-./0123456789:;«=»?"
    U"ΐΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡ\u0374ΣΤΥΦΧΨΩΪΫάέήί"
    U"ΰαβγδεζηθικλμνξοπρςστυφχψωϊϋόύώ■";
constexpr std::u32string_view kHebrewG0 =
    U" !\"#$%&'()*+,-./0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNOPQRSTUVWXYZ←½→↑#"
    U"אבגדהוזחטיךכלםמןנסעףפץצקרשת₪‖¾÷■";

// Positions the table leaves empty show a space. 0x41-0x4F are the
// diacritical marks in their spacing forms; 0x49 and 0x4C are reserved.
constexpr std::u32string_view kLatinG2 =
    U" ¡¢£$¥#§¤‘“«←↑→↓°±²³×µ¶·÷’”»¼½¾¿"
    U" `´ˆ˜¯˘˙¨ ˚¸ ˝˛ˇ—¹®©™♪₠‰α   ⅛⅜⅝⅞"
    U"ΩÆĐªĦ ĲĿŁØŒºÞŦŊŉĸæđðħıĳŀłøœßþŧŋ■";

// The other supplementary sets, one line per column of the standard's
// table (codes 0xN0 to 0xNF for column N). Column 4 of each is the Latin
// set's diacritical marks. kUndrawable stands where the table leaves a
// position reserved or draws nothing Unicode has.
using G2Table = std::array<char32_t, 96>;
constexpr char32_t X = kUndrawable;

constexpr G2Table kCyrillicG2 = {
    // Column 2: symbols; 0x24 and 0x28 reserved.
    U' ', U'¡', U'¢', U'£', X, U'¥', U'#', U'§', X, U'‘', U'“', U'«', U'←', U'↑', U'→', U'↓',
    // Column 3: symbols, as the Latin set's.
    U'°', U'±', U'²', U'³', U'×', U'µ', U'¶', U'·', U'÷', U'’', U'”', U'»', U'¼', U'½', U'¾', U'¿',
    // Column 4: the diacritical marks, spacing; 0x49 and 0x4C reserved, a space as in the Latin set.
    U' ', U'`', U'´', U'ˆ', U'˜', U'¯', U'˘', U'˙', U'¨', U' ', U'˚', U'¸', U' ', U'˝', U'˛', U'ˇ',
    // Column 5: symbols, and Polish L with stroke and German sharp s.
    U'—', U'¹', U'®', U'©', U'™', U'♪', U'₠', U'‰', U'α', U'Ł', U'ł', U'ß', U'⅛', U'⅜', U'⅝', U'⅞',
    // Column 6: the Latin capitals the Cyrillic G0 sets have no look-alike of.
    U'D', U'E', U'F', U'G', U'I', U'J', U'K', U'L', U'N', U'Q', U'R', U'S', U'U', U'V', U'W', U'Z',
    // Column 7: their small letters.
    U'd', U'e', U'f', U'g', U'i', U'j', U'k', U'l', U'n', U'q', U'r', U's', U'u', U'v', U'w', U'z',
};

constexpr G2Table kGreekG2 = {
    // Column 2: symbols and Latin small letters the Greek G0 set lacks.
    U' ', U'a', U'b', U'£', U'e', U'h', U'i', U'§', U':', U'‘', U'“', U'k', U'←', U'↑', U'→', U'↓',
    // Column 3: symbols and more Latin small letters.
    U'°', U'±', U'²', U'³', U'x', U'm', U'n', U'p', U'÷', U'’', U'”', U't', U'¼', U'½', U'¾', U'x',
    // Column 4: the diacritical marks, spacing; 0x49 and 0x4C reserved, a space as in the Latin set.
    U' ', U'`', U'´', U'ˆ', U'˜', U'¯', U'˘', U'˙', U'¨', U' ', U'˚', U'¸', U' ', U'˝', U'˛', U'ˇ',
    // Column 5: symbols, and Greek capitals with tonos.
    U'?', U'¹', U'®', U'©', U'™', U'♪', U'₠', U'‰', U'α', U'Ί', U'Ύ', U'Ώ', U'⅛', U'⅜', U'⅝', U'⅞',
    // Column 6: Latin capitals the Greek G0 set has no look-alike of, and two Greek capitals with tonos.
    U'C', U'D', U'F', U'G', U'J', U'L', U'Q', U'R', U'S', U'U', U'V', U'W', U'Y', U'Z', U'Ά', U'Ή',
    // Column 7: their small letters, epsilon with tonos, and the solid block.
    U'c', U'd', U'f', U'g', U'j', U'l', U'q', U'r', U's', U'u', U'v', U'w', U'y', U'z', U'Έ', U'■',
};

constexpr G2Table kArabicG2 = {
    // Columns 2 and 3: further Arabic letter forms, not drawn here.
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    // Column 4: a with grave, and the Latin capitals.
    U'à', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    // Column 5: the Latin capitals, and French small letters; 0x5F an
    // Arabic letter form, not drawn here.
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'ë', U'ê', U'ù', U'î', X,
    // Column 6: e with acute, and the Latin small letters.
    U'é', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    // Column 7: the Latin small letters, and French ones; 0x7F reserved.
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'â', U'ô', U'û', U'ç', X,
};

// The Arabic G0 set, one line per column as above. Its letters are drawn
// in the form the table gives each code (isolated, initial, medial or
// final), as Unicode's presentation forms: a page is shown in the order of
// its cells, with no reordering for right-to-left text and no shaping, so
// each cell shows the glyph the broadcaster chose for it.
constexpr G2Table kArabicG0 = {
    // Column 2: punctuation; 0x26 alef maksura final, 0x27 yeh final; the
    // parentheses as the cells show them, the closing one first.
    U' ', U'!', U'"', U'£', U'$', U'\u066A', U'\uFEF0', U'\uFEF2', U')', U'(', U'*', U'+', U'\u060C', U'-', U'.', U'/',
    // Column 3: the Arabic-Indic digits, and punctuation (the comparisons
    // as the cells show them).
    U'\u0660', U'\u0661', U'\u0662', U'\u0663', U'\u0664', U'\u0665', U'\u0666', U'\u0667',
    U'\u0668', U'\u0669', U':', U'\u061B', U'>', U'=', U'<', U'\u061F',
    // Column 4: teh marbuta final, hamza, beh medial and isolated, teh medial
    // and isolated, alef final and isolated, beh initial, teh marbuta
    // isolated, teh, theh, jeem, hah and khah initial, dal isolated.
    U'\uFE94', U'\uFE80', U'\uFE92', U'\uFE8F', U'\uFE98', U'\uFE95', U'\uFE8E', U'\uFE8D',
    U'\uFE91', U'\uFE93', U'\uFE97', U'\uFE9B', U'\uFE9F', U'\uFEA3', U'\uFEA7', U'\uFEA9',
    // Column 5: thal, reh and zain isolated; seen, sheen, sad, dad, tah,
    // zah, ain and ghain initial; theh, jeem, hah and khah medial; 0x5F #.
    U'\uFEAB', U'\uFEAD', U'\uFEAF', U'\uFEB3', U'\uFEB7', U'\uFEBB', U'\uFEBF', U'\uFEC3',
    U'\uFEC7', U'\uFECB', U'\uFECF', U'\uFE9C', U'\uFEA0', U'\uFEA4', U'\uFEA8', U'#',
    // Column 6: tatweel (it has no presentation form); feh, qaf, kaf, lam,
    // meem, noon and heh initial; waw and alef maksura isolated; yeh
    // initial. From 0x6B on, the isolated forms of this column and the
    // next are not drawn: their places could not be checked against the
    // standard's table, and a wrong letter reads worse than a mark that
    // says the cell is not known.
    U'\u0640', U'\uFED3', U'\uFED7', U'\uFEDB', U'\uFEDF', U'\uFEE3', U'\uFEE7', U'\uFEEB',
    U'\uFEED', U'\uFEEF', U'\uFEF3', X, X, X, X, X,
    // Column 7: further isolated forms, not drawn (see above); 0x7F the
    // solid block, as in every G0 set.
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, U'■',
};

static_assert(kLatinG0.size() == 96 && kCyrillicSerbianCroatianG0.size() == 96 &&
                  kCyrillicRussianBulgarianG0.size() == 96 && kCyrillicUkrainianG0.size() == 96 &&
                  kGreekG0.size() == 96 && kHebrewG0.size() == 96 && kLatinG2.size() == 96,
              "a set has a character for every code from 0x20 to 0x7F");
static_assert(std::all_of(kNationalSubsets.begin(), kNationalSubsets.end(),
                          [](std::u32string_view s) { return s.size() == kNationalPositions.size(); }),
              "a subset fills every national position");

std::u32string_view G0Table(G0Set set) {
    constexpr std::u32string_view kArabic(kArabicG0.data(), kArabicG0.size());
    switch (set) {
        case G0Set::Latin: return kLatinG0;
        case G0Set::CyrillicSerbianCroatian: return kCyrillicSerbianCroatianG0;
        case G0Set::CyrillicRussianBulgarian: return kCyrillicRussianBulgarianG0;
        case G0Set::CyrillicUkrainian: return kCyrillicUkrainianG0;
        case G0Set::Greek: return kGreekG0;
        case G0Set::Hebrew: return kHebrewG0;
        case G0Set::Arabic: return kArabic;
    }
    return {};
}

}  // namespace

char32_t G0Character(const CharacterSet& set, uint8_t code) {
    code &= 0x7F;
    if (code < 0x20) return U' ';
    const std::u32string_view table = G0Table(set.g0);
    if (table.empty()) return code == 0x20 ? U' ' : kUndrawable;
    if (set.g0 == G0Set::Latin) {
        const auto at = std::find(kNationalPositions.begin(), kNationalPositions.end(), code);
        if (at != kNationalPositions.end())
            return kNationalSubsets[static_cast<size_t>(set.subset)][at - kNationalPositions.begin()];
    }
    return table[code - 0x20];
}

std::optional<uint8_t> G0Code(const CharacterSet& set, char32_t character) {
    if (character == kUndrawable) return std::nullopt;
    for (unsigned code = 0x20; code < 0x80; ++code)
        if (G0Character(set, static_cast<uint8_t>(code)) == character) return static_cast<uint8_t>(code);
    return std::nullopt;
}

char32_t G0Character(uint8_t code) { return G0Character(CharacterSet{}, code); }
std::optional<uint8_t> G0Code(char32_t character) { return G0Code(CharacterSet{}, character); }

char32_t G2Character(G2Set set, uint8_t code) {
    code &= 0x7F;
    if (code <= 0x20) return U' ';
    switch (set) {
        case G2Set::Latin: return kLatinG2[code - 0x20];
        case G2Set::Cyrillic: return kCyrillicG2[code - 0x20];
        case G2Set::Greek: return kGreekG2[code - 0x20];
        case G2Set::Arabic: return kArabicG2[code - 0x20];
    }
    return kUndrawable;
}

std::optional<uint8_t> G2Code(G2Set set, char32_t character) {
    if (character == U' ' || character == kUndrawable) return std::nullopt;
    for (unsigned code = 0x21; code < 0x80; ++code)
        if (G2Character(set, static_cast<uint8_t>(code)) == character) return static_cast<uint8_t>(code);
    return std::nullopt;
}

}  // namespace teleslice
