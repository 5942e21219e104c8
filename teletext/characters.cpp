#include "teletext/characters.h"

#include <algorithm>
#include <string>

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
    // initial; theh, jeem, hah, khah and yeh isolated.
    U'\u0640', U'\uFED3', U'\uFED7', U'\uFEDB', U'\uFEDF', U'\uFEE3', U'\uFEE7', U'\uFEEB',
    U'\uFEED', U'\uFEEF', U'\uFEF3', U'\uFE99', U'\uFE9D', U'\uFEA1', U'\uFEA5', U'\uFEF1',
    // Column 7: sad, dad, tah, zah, ain, ghain, feh, qaf, kaf, lam, meem,
    // noon and heh isolated, the lam-alef ligature isolated, seen isolated;
    // 0x7F the solid block, as in every G0 set.
    U'\uFEB9', U'\uFEBD', U'\uFEC1', U'\uFEC5', U'\uFEC9', U'\uFECD', U'\uFED1', U'\uFED5',
    U'\uFED9', U'\uFEDD', U'\uFEE1', U'\uFEE5', U'\uFEE9', U'\uFEFB', U'\uFEB1', U'■',
};

static_assert(kLatinG0.size() == 96 && kCyrillicSerbianCroatianG0.size() == 96 &&
                  kCyrillicRussianBulgarianG0.size() == 96 && kCyrillicUkrainianG0.size() == 96 &&
                  kGreekG0.size() == 96 && kHebrewG0.size() == 96 && kLatinG2.size() == 96,
              "a set has a character for every code from 0x20 to 0x7F");
static_assert(std::all_of(kNationalSubsets.begin(), kNationalSubsets.end(),
                          [](std::u32string_view s) { return s.size() == kNationalPositions.size(); }),
              "a subset fills every national position");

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

struct Composition {
    char32_t base;
    uint8_t mark;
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

// One group of designations: the sets of national options 0 to 7.
struct Slot {
    bool named;
    CharacterSet set;
};
struct Group {
    int group;
    std::string_view region;
    std::array<Slot, 8> options;
};

constexpr Slot None() { return {false, {}}; }
constexpr Slot Latin(NationalSubset subset, G2Set g2 = G2Set::Latin) { return {true, {G0Set::Latin, subset, g2}}; }
constexpr Slot Other(G0Set g0, G2Set g2) { return {true, {g0, NationalSubset::English, g2}}; }

using S = NationalSubset;
// Groups 5, 7, 9 and 11 to 15 name no set.
constexpr std::array<Group, 8> kGroups = {{
    {0, "west-europe",
     {Latin(S::English), Latin(S::German), Latin(S::SwedishFinnishHungarian), Latin(S::Italian), Latin(S::French),
      Latin(S::PortugueseSpanish), Latin(S::CzechSlovak), None()}},
    {1, "central-europe",
     {Latin(S::Polish), Latin(S::German), Latin(S::SwedishFinnishHungarian), Latin(S::Italian), Latin(S::French),
      None(), Latin(S::CzechSlovak), None()}},
    {2, "west-europe-turkish",
     {Latin(S::English), Latin(S::German), Latin(S::SwedishFinnishHungarian), Latin(S::Italian), Latin(S::French),
      Latin(S::PortugueseSpanish), Latin(S::Turkish), None()}},
    {3, "southeast-europe",
     {None(), None(), None(), None(), None(), Latin(S::SerbianCroatianSlovenian), None(), Latin(S::Rumanian)}},
    {4, "cyrillic",
     {Other(G0Set::CyrillicSerbianCroatian, G2Set::Cyrillic), Latin(S::German), Latin(S::Estonian),
      Latin(S::LettishLithuanian), Other(G0Set::CyrillicRussianBulgarian, G2Set::Cyrillic),
      Other(G0Set::CyrillicUkrainian, G2Set::Cyrillic), Latin(S::CzechSlovak), None()}},
    {6, "greek-turkish",
     {None(), None(), None(), None(), None(), None(), Latin(S::Turkish), Other(G0Set::Greek, G2Set::Greek)}},
    {8, "arabic",
     {Latin(S::English, G2Set::Arabic), None(), None(), None(), Latin(S::French, G2Set::Arabic), None(), None(),
      Other(G0Set::Arabic, G2Set::Arabic)}},
    {10, "hebrew-arabic",
     {None(), None(), None(), None(), None(), Other(G0Set::Hebrew, G2Set::Arabic), None(),
      Other(G0Set::Arabic, G2Set::Arabic)}},
}};

struct SetNameEntry {
    G0Set g0;
    NationalSubset subset;
    std::string_view name;
};
constexpr std::array<SetNameEntry, 19> kSetNames = {{
    {G0Set::Latin, S::English, "english"},
    {G0Set::Latin, S::German, "german"},
    {G0Set::Latin, S::SwedishFinnishHungarian, "swedish"},
    {G0Set::Latin, S::Italian, "italian"},
    {G0Set::Latin, S::French, "french"},
    {G0Set::Latin, S::PortugueseSpanish, "portuguese"},
    {G0Set::Latin, S::CzechSlovak, "czech"},
    {G0Set::Latin, S::Polish, "polish"},
    {G0Set::Latin, S::Turkish, "turkish"},
    {G0Set::Latin, S::SerbianCroatianSlovenian, "croatian"},
    {G0Set::Latin, S::Rumanian, "rumanian"},
    {G0Set::Latin, S::Estonian, "estonian"},
    {G0Set::Latin, S::LettishLithuanian, "lettish"},
    {G0Set::CyrillicSerbianCroatian, S::English, "serbian"},
    {G0Set::CyrillicRussianBulgarian, S::English, "russian"},
    {G0Set::CyrillicUkrainian, S::English, "ukrainian"},
    {G0Set::Greek, S::English, "greek"},
    {G0Set::Arabic, S::English, "arabic"},
    {G0Set::Hebrew, S::English, "hebrew"},
}};

bool SameG0(const CharacterSet& a, const CharacterSet& b) {
    return a.g0 == b.g0 && (a.g0 != G0Set::Latin || a.subset == b.subset);
}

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

// Sextants without a code point of their own in the sextant block.
constexpr uint8_t kLeftHalfCells = 0x15;   // top, middle and bottom left
constexpr uint8_t kRightHalfCells = 0x2A;  // top, middle and bottom right
constexpr uint8_t kAllCells = 0x3F;
constexpr char32_t kFirstSextant = 0x1FB00;  // BLOCK SEXTANT-1, cells = 1
constexpr char32_t kLastSextant = 0x1FB3B;   // BLOCK SEXTANT-23456, cells = 62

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

char32_t CombiningMark(int mark) {
    if (mark < 1 || mark > kDiacriticMarks) return 0;
    return kCombiningMarks[static_cast<size_t>(mark)];
}

std::optional<char32_t> Precomposed(char32_t base, int mark) {
    const Composition key{base, static_cast<uint8_t>(mark), 0};
    const auto before = [](const Composition& a, const Composition& b) {
        return a.base != b.base ? a.base < b.base : a.mark < b.mark;
    };
    const auto at = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key, before);
    if (at == std::end(kCompositions) || at->base != base || at->mark != mark) return std::nullopt;
    return at->composed;
}

std::optional<std::pair<char32_t, int>> Decomposed(char32_t character) {
    for (const Composition& entry : kCompositions)
        if (entry.composed == character) return std::pair{entry.base, static_cast<int>(entry.mark)};
    return std::nullopt;
}

MarkedCharacter WithDiacritic(char32_t base, int mark) {
    const char32_t combining = CombiningMark(mark);
    if (combining == 0) return {base, 0};
    // Over a space the mark stands alone, as the G2 set draws it.
    if (base == U' ') return {G2Character(G2Set::Latin, static_cast<uint8_t>(0x40 + mark)), 0};
    if (const auto composed = Precomposed(base, mark)) return {*composed, 0};
    return {base, combining};
}

std::optional<CharacterSet> DesignatedSet(int designation) {
    if (designation < 0 || designation > 0x7F) return std::nullopt;
    for (const Group& group : kGroups) {
        if (group.group != designation >> 3) continue;
        const Slot& slot = group.options[static_cast<size_t>(designation & 7)];
        if (slot.named) return slot.set;
    }
    return std::nullopt;
}

const std::vector<Region>& Regions() {
    static const std::vector<Region> regions = [] {
        std::vector<Region> out;
        for (const Group& group : kGroups) out.push_back({group.group, group.region});
        return out;
    }();
    return regions;
}

std::optional<int> RegionNamed(std::string_view name) {
    for (const Group& group : kGroups)
        if (group.region == name || std::to_string(group.group) == name) return group.group;
    return std::nullopt;
}

std::string_view SetName(const CharacterSet& set) {
    for (const auto& entry : kSetNames)
        if (SameG0({entry.g0, entry.subset, set.g2}, set)) return entry.name;
    return "english";
}

std::optional<CharacterSet> SetNamed(std::string_view name) {
    for (const Group& group : kGroups)
        for (const Slot& slot : group.options)
            if (slot.named && SetName(slot.set) == name) return slot.set;
    return std::nullopt;
}

std::vector<CharacterSet> DesignatableSets() {
    std::vector<CharacterSet> out;
    for (const Group& group : kGroups)
        for (const Slot& slot : group.options)
            if (slot.named && std::find(out.begin(), out.end(), slot.set) == out.end()) out.push_back(slot.set);
    return out;
}

CharacterSet ResolveCharacterSet(int nationalOption, std::optional<int> designation, int region) {
    nationalOption &= 7;
    if (designation) {
        if (const auto set = DesignatedSet((*designation & 0x78) | nationalOption)) return *set;
        if (const auto set = DesignatedSet(*designation)) return *set;
    }
    if (const auto set = DesignatedSet(region << 3 | nationalOption)) return *set;
    return CharacterSet{};
}

char32_t SextantCharacter(uint8_t cells) {
    cells &= kAllCells;
    if (cells == 0) return U' ';
    if (cells == kLeftHalfCells) return U'▌';
    if (cells == kRightHalfCells) return U'▐';
    if (cells == kAllCells) return U'█';
    return kFirstSextant + cells - 1 - (cells > kLeftHalfCells) - (cells > kRightHalfCells);
}

std::optional<uint8_t> SextantCells(char32_t character) {
    if (character == U'▌') return kLeftHalfCells;
    if (character == U'▐') return kRightHalfCells;
    if (character == U'█') return kAllCells;
    if (character < kFirstSextant || character > kLastSextant) return std::nullopt;
    unsigned cells = character - kFirstSextant + 1;
    if (cells >= kLeftHalfCells) ++cells;
    if (cells >= kRightHalfCells) ++cells;
    return static_cast<uint8_t>(cells);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace teleslice
