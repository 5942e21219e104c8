// The composer: the text format read line by line into pages, characters
// mapped onto the page's set (or X/26 enhancements where the set lacks them),
// and the packets of each page and of packet 8/30 emitted in order.
#include "teletext/compose.h"

#include "teletext/broadcast_data.h"
#include "teletext/diacritics.h"
#include "teletext/enhancements.h"
#include "teletext/mosaics.h"
#include "teletext/pages.h"
#include "teletext/set_designations.h"
#include "teletext/subtitle_writers.h"
#include "teletext/utf8.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <variant>

namespace teleslice {

namespace {

// Turns a written description of teletext pages into 42-byte packets in sending order.
// ComposePages hands the text line by line to Composer::Line, which appends an item (page,
// broadcast service data or filler) to items_ or fills in the last one. Text passes through Codes,
// which gives one code per column and notes on the page the characters that need an X/26 triplet.
// Finish runs after the last line, walks items_ in order and encodes each. The first mistake ends
// the work with a ComposeError.
struct NamedCode {
    std::string_view name;
    uint8_t code;
};

// Written in braces within text, each name takes one column of the row, as these codes are
// characters in their own right. The lookup goes by name, so the order of entries does not matter.
constexpr std::array<NamedCode, 32> kAttributes = {{
    {"black", 0x00},
    {"red", 0x01},
    {"green", 0x02},
    {"yellow", 0x03},
    {"blue", 0x04},
    {"magenta", 0x05},
    {"cyan", 0x06},
    {"white", 0x07},
    {"flash", 0x08},
    {"steady", 0x09},
    {"end-box", 0x0A},
    {"start-box", 0x0B},
    {"normal-size", 0x0C},
    {"double-height", 0x0D},
    {"double-width", 0x0E},
    {"double-size", 0x0F},
    {"mosaic-black", 0x10},
    {"mosaic-red", 0x11},
    {"mosaic-green", 0x12},
    {"mosaic-yellow", 0x13},
    {"mosaic-blue", 0x14},
    {"mosaic-magenta", 0x15},
    {"mosaic-cyan", 0x16},
    {"mosaic-white", 0x17},
    {"conceal", 0x18},
    {"contiguous", 0x19},
    {"separated", 0x1A},
    {"esc", 0x1B},
    {"black-background", 0x1C},
    {"new-background", 0x1D},
    {"hold", 0x1E},
    {"release", 0x1F},
}};

// C12 to C14 are not here: they choose the character set and are written by the language and
// national lines.
constexpr std::array<std::pair<std::string_view, uint16_t>, 8> kControlNames = {{
    {"erase", kControlErasePage},
    {"newsflash", kControlNewsflash},
    {"subtitle", kControlSubtitle},
    {"suppress-header", kControlSuppressHeader},
    {"update", kControlUpdate},
    {"interrupted", kControlInterruptedSequence},
    {"inhibit", kControlInhibitDisplay},
    {"serial", kControlMagazineSerial},
}};

// The designation of a language: in the Level 1 table where it is there,
// otherwise in the first group that names it.
std::optional<int> LanguageDesignation(std::string_view name) {
    const auto set = SetNamed(name);
    if (!set) return std::nullopt;
    // The first match wins, so the order of Regions() decides between groups that share a set. The
    // result holds the group from bit 3 up and the option in bits 0-2: group 1, option 2 gives
    // 0x0A.
    for (const Region& region : Regions())
        for (int option = 0; option < 8; ++option)
            if (DesignatedSet(region.group << 3 | option) == set) return region.group << 3 | option;
    // A set that has a name but no designation ends here, and the caller reports it like an
    // unknown language.
    return std::nullopt;
}

// The list for the error message; a name that several designations share is given once, where it
// first occurs.
std::string LanguageNames() {
    std::vector<std::string_view> names;
    for (const CharacterSet& set : DesignatableSets())
        if (std::find(names.begin(), names.end(), SetName(set)) == names.end()) names.push_back(SetName(set));
    return fmt::format("{}", fmt::join(names, ", "));
}

// Exactly two digits: "8" and "080" fail on their length, and "0x" fails because parsing stops at
// the x. The limit 7F leaves four bits for the group and three for the option.
std::optional<int> HexDesignation(std::string_view value) {
    unsigned designation = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), designation, 16);
    if (value.size() != 2 || error != std::errc{} || end != value.data() + value.size() || designation > 0x7F)
        return std::nullopt;
    return static_cast<int>(designation);
}

// Lines act on the last item only, so a row or link belongs to the page line above it, and a
// filler or broadcast line between them ends that page for good.
class Composer {
public:
    explicit Composer(const std::string& source) : source_(source) {}

    void Line(int number, std::string_view line);
    // Call once, after the last Line: it also adds the headers that close the pages.
    std::vector<Packet> Finish();

private:
    // A character the rows cannot show, placed by an X/26 triplet.
    struct Placement {
        // 0 is the header row, 1 to 24 the text rows.
        int row;
        // Display column of the 40, not an index into the text: the first character of the
        // header's text has column 8.
        int column;
        int mode;
        uint8_t data;
    };
    struct Page {
        PageHeader header{};
        // Empty when the national option bits in the header are enough to name the set within the
        // default region.
        std::optional<int> designation;  // sent as X/28/0 format 1
        // Sent only along with designation, as it travels in the same packet.
        std::optional<int> secondG0;
        std::array<uint8_t, kHeaderTextColumns> headerText{};
        // Kept and sent in the order written, not sorted by row number.
        std::vector<std::pair<int, std::array<uint8_t, kRowColumns>>> rows;
        std::optional<PageLinks> links;  // sent after the header
        std::vector<Placement> placements;
        // Characters are written after their set is chosen.
        bool textWritten = false;
        // Worked out afresh at each call from the control bits and the designation, so it gives
        // the final set only once the lines that choose it have been read. Codes therefore sets
        // textWritten, and Line refuses such lines from then on.
        CharacterSet Set() const {
            return ResolveCharacterSet(NationalOption(header.control), designation, kDefaultRegion);
        }
    };
    // Packets between pages: broadcast service data, and filler.
    struct Filler {
        int magazine;
        unsigned count;
    };
    using Item = std::variant<Page, BroadcastData, Filler>;

    // The message, then the line itself below it, as compilers show one.
    [[noreturn]] void Fail(const std::string& message) const {
        // Does not return, which lets callers test an optional, call this and then use the value
        // without an else. It reports line_ and lineText_, so it suits only errors found while
        // that line is being read; Finish and Enhancements throw their own.
        throw ComposeError(fmt::format("{}:{}: {}\n    {}", source_, line_, message, lineText_));
    }
    // The reference points into items_ and is valid only until the next item is appended.
    Page& Current() {
        if (items_.empty() || !std::holds_alternative<Page>(items_.back()))
            Fail("a page starts with its number, such as page 100, before this");
        return std::get<Page>(items_.back());
    }
    BroadcastData& CurrentBroadcast() {
        if (items_.empty() || !std::holds_alternative<BroadcastData>(items_.back()))
            Fail("broadcast service data starts with broadcast 1 or broadcast 2 before this");
        return std::get<BroadcastData>(items_.back());
    }
    // row and firstColumn: where the text goes, for the characters X/26 places.
    std::vector<uint8_t> Codes(std::string_view text, size_t width, Page& page, int row, int firstColumn) const;
    void Enhancements(const Page& page, std::vector<Packet>& packets) const;
    // Returns false, with nothing changed, when the keyword is not one of the broadcast ones.
    bool BroadcastLine(std::string_view keyword, std::string_view rest);
    PageAddress Address(std::string_view text) const;
    unsigned FillerPackets(std::string_view value) const;

    std::string source_;
    int line_ = 0;
    std::string lineText_;  // the line being read, for messages
    // The order here is the order of sending.
    std::vector<Item> items_;
    // Filler that comes before the first page goes out in magazine 1.
    int lastMagazine_ = 1;  // of the latest page, for filler
};

std::string Shown(char32_t character) {
    std::string shown;
    AppendUtf8(shown, character);
    return shown;
}

// Decodes one UTF-8 character; nothing when the bytes are not UTF-8.
std::optional<char32_t> NextCharacter(std::string_view& text) {
    // Needs at least one byte in text; the callers check for that.
    const auto lead = static_cast<uint8_t>(text[0]);
    // The top bits of the first byte give the length: 0xC5 >> 5 is 6, so two bytes. A continuation
    // byte such as 0x9F matches no case and gives 0, which is refused below.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) return std::nullopt;
    // The mask keeps the payload bits of the first byte: 0x1F, 0x0F and 0x07 for lengths 2, 3 and
    // 4. For ş, sent as C5 9F, that leaves 5, and 5 << 6 | 0x1F is U+015F.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (next & 0x3F);
    }
    // Text moves on only after a whole character has been read; on failure it is left as it was.
    text.remove_prefix(length);
    return c;
}

// Teletext has no comma below: Romanian's Ș ș Ț ț are sent as the cedilla
// letters its set has (and any other set places by X/26), which is how
// they were written before Unicode told the two apart.
char32_t AsSent(char32_t c) {
    switch (c) {
        case U'Ș': return U'Ş';
        case U'ș': return U'ş';
        case U'Ț': return U'Ţ';
        case U'ț': return U'ţ';
        default: return c;
    }
}

// The diacritical mark a combining character is, if it is one of them.
std::optional<int> MarkOf(char32_t combining) {
    // Marks count from 1, so that adding one to kModeG0Character differs from the mode without a
    // mark. The test for zero keeps U+0000 from being taken as a mark, whatever CombiningMark
    // returns.
    for (int mark = 1; mark <= kDiacriticMarks; ++mark)
        if (combining != 0 && CombiningMark(mark) == combining) return mark;
    return std::nullopt;
}

// Gives exactly width codes, padded with spaces. Each character goes to the first form that fits:
// the page's own set, a mosaic, a base letter plus mark, and last the supplementary set. The later
// forms cost triplets, which are added to page.placements, so the page changes although the method
// is const.
std::vector<uint8_t> Composer::Codes(std::string_view text, size_t width, Page& page, int row,
                                     int firstColumn) const {
    const CharacterSet set = page.Set();
    // Set even when the text is empty. The codes below depend on the set chosen here, and a later
    // change of language would give them other meanings.
    page.textWritten = true;
    std::vector<uint8_t> codes;
    // Takes the column from the number of codes so far, so it must run before the character's own
    // push_back; after it, the triplet would land one column too far right. With two codes written
    // in the header the column is 8 + 2 = 10.
    const auto place = [&](int mode, uint8_t data) {
        page.placements.push_back({row, firstColumn + static_cast<int>(codes.size()), mode, data});
    };
    while (!text.empty()) {
        if (text[0] == '{') {
            // A brace in the text always opens a code, so it cannot stand for itself.
            const auto close = text.find('}');
            if (close == std::string_view::npos) Fail("a '{' without its '}'");
            const std::string_view name = text.substr(1, close - 1);
            text.remove_prefix(close + 1);
            // "{x41}" gives the code 0x41 directly, past the character set. No attribute of three
            // letters starts with x, so the two forms cannot clash.
            if (name.size() == 3 && name[0] == 'x') {
                unsigned value = 0;
                const auto [end, error] = std::from_chars(name.data() + 1, name.data() + 3, value, 16);
                // Seven bits: the eighth is the parity bit every code is sent with.
                if (error != std::errc{} || end != name.data() + 3 || value > 0x7F)
                    Fail(fmt::format("{{{}}} is not a character code from 00 to 7F", name));
                codes.push_back(static_cast<uint8_t>(value));
                continue;
            }
            const NamedCode* found = nullptr;
            for (const auto& attribute : kAttributes)
                if (attribute.name == name) found = &attribute;
            if (!found) Fail(fmt::format("{{{}}} is not a spacing attribute", name));
            codes.push_back(found->code);
            continue;
        }
        auto character = NextCharacter(text);
        if (!character) Fail("the text is not UTF-8");
        // Done before the lookups, so that the set and the decomposition both see the cedilla
        // form.
        character = AsSent(*character);
        // A combining mark after the character puts that mark over it.
        std::optional<int> mark;
        // Looks ahead on a copy: text moves past the next character only if that is a mark.
        // Otherwise it stays for the next round, which also reports bytes that are not UTF-8. One
        // mark is taken per character.
        if (std::string_view after = text; !after.empty()) {
            const auto next = NextCharacter(after);
            if (next && (mark = MarkOf(*next))) text = after;
        }
        const auto decomposed = Decomposed(*character);
        if (mark) {
            const auto base = G0Code(set, *character);
            if (!base) Fail(fmt::format("'{}' takes no mark: it is not in the {} set", Shown(*character), SetName(set)));
            // The row itself carries the bare letter, so a receiver that ignores packet 26 still
            // shows something readable.
            place(kModeG0Character + *mark, *base);
            codes.push_back(*base);
        } else if (const auto code = G0Code(set, *character)) {
            codes.push_back(*code);
        } else if (const auto cells = SextantCells(*character)) {
            // Only the cell pattern is written. No mosaic colour attribute is added, so the text
            // has to set one earlier in the row.
            codes.push_back(MosaicCode(*cells));
        } else if (decomposed && G0Code(set, decomposed->first)) {
            // The row shows the letter without its mark, as a Level 1 set would.
            const uint8_t base = *G0Code(set, decomposed->first);
            place(kModeG0Character + decomposed->second, base);
            codes.push_back(base);
        } else if (*character == U'@') {
            // The mode without a mark added. The row holds a space in this column, which the
            // triplet's character replaces; the supplementary set below works the same way.
            place(kModeG0Character, kAtSignData);
            codes.push_back(0x20);
        } else if (const auto g2 = G2Code(set.g2, *character)) {
            place(kModeG2Character, *g2);
            codes.push_back(0x20);
        } else {
            Fail(fmt::format("'{}' (U+{:04X}) is in neither the {} set nor its supplementary set; write it as {{xHH}}",
                             Shown(*character), static_cast<uint32_t>(*character), SetName(set)));
        }
    }
    // Counts columns, not bytes or typed characters: "{red}Hi" is 3. The check waits for the end
    // of the text so that the message can give the full count.
    if (codes.size() > width) Fail(fmt::format("{} characters do not fit in {}", codes.size(), width));
    // The callers copy the result over a whole fixed array, so it must have the full width; the
    // row array in Line has no other initial values.
    codes.resize(width, 0x20);
    return codes;
}

// Takes the next word off rest, or gives an empty one at the end. The space after the word stays
// in rest, because text that follows may begin with spaces of its own: from "row 5  Hi" the two
// calls leave two spaces before "Hi", and the text keeps one of them.
std::string_view Word(std::string_view& rest) {
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    const auto end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

void Composer::Line(int number, std::string_view line) {
    // Line number and text are stored before anything can fail, since Fail prints them.
    line_ = number;
    // Files with CR LF line ends leave a CR here, which would otherwise become a character of the
    // row.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lineText_ = line;
    std::string_view rest = line;
    const std::string_view keyword = Word(rest);
    // Only a '#' at the start of the first word makes a comment; later in a line it is text.
    if (keyword.empty() || keyword[0] == '#') return;
    // The one space after the keyword (and row number) separates; the rest is text.
    const auto text = [&rest]() { return rest.empty() ? rest : rest.substr(1); };

    // Gets its own copy of rest, so when it declines the keyword the words are still here for the
    // branches below.
    if (BroadcastLine(keyword, rest)) return;
    if (keyword == "page") {
        const auto number = ParsePageNumber(std::string(Word(rest)));
        if (!number) Fail("a page number is three hex digits, the first 1 to 8");
        // Finish sends this number to end pages, so it cannot also name one.
        if (number->second == kTimeFillingPage) Fail("page FF is the time-filling header, not a page");
        Page& page = std::get<Page>(items_.emplace_back(std::in_place_type<Page>));
        page.header.magazine = number->first;
        page.header.page = number->second;
        // The array starts as zeros, and code 0x00 is the black attribute, not a blank. A page
        // without a header line thus sends spaces.
        page.headerText.fill(0x20);
        lastMagazine_ = number->first;
    } else if (keyword == "link") {
        Page& page = Current();
        const std::string_view name = Word(rest);
        // Reaches kLinkSlots when no slot has the name.
        size_t slot = 0;
        while (slot < kLinkSlots && LinkSlotName(slot) != name) ++slot;
        if (slot == kLinkSlots) Fail(fmt::format("\"{}\" is not a link: red, green, yellow, cyan, fifth or index", name));
        // Created by the first link line of the page, so a page without links sends no link
        // packet. A second line for the same slot replaces the first.
        if (!page.links) page.links.emplace();
        page.links->slots[slot] = Address(Word(rest));
    } else if (keyword == "filler") {
        items_.emplace_back(Filler{lastMagazine_, FillerPackets(Word(rest))});
    } else if (keyword == "subcode") {
        const std::string_view value = Word(rest);
        unsigned subcode = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), subcode, 16);
        // The header has room for 4, 3, 4 and 2 bits of subcode, lowest first. EncodeHeaderPacket
        // masks out the bits between them, so a value such as 0080 would be sent as 0000 if it
        // were let through.
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() || (subcode & ~0x3F7Fu))
            Fail("a subcode is hex, at most 3F7F, with bits 0x0080 and 0xC000 clear");
        Current().header.subcode = static_cast<uint16_t>(subcode);
    } else if (keyword == "control") {
        Page& page = Current();
        // Bits add up over the names and over several control lines.
        for (std::string_view name = Word(rest); !name.empty(); name = Word(rest)) {
            bool known = false;
            for (const auto& [controlName, bit] : kControlNames) {
                if (controlName != name) continue;
                page.header.control |= bit;
                known = true;
            }
            if (!known) Fail(fmt::format("\"{}\" is not a control bit", name));
        }
    } else if (keyword == "language" || keyword == "national" || keyword == "designation") {
        Page& page = Current();
        if (page.textWritten) Fail(fmt::format("\"{}\" comes before the page's header and rows", keyword));
        const std::string_view value = Word(rest);
        if (keyword == "language") {
            const auto designation = LanguageDesignation(value);
            if (!designation) Fail(fmt::format("\"{}\" is not a language; they are {}", value, LanguageNames()));
            // Clears C12 to C14 before setting them, so that a second choice does not mix with the
            // first, and leaves C4 to C11 alone. Option 6 becomes 0x3000: C12 and C13 set, C14
            // clear.
            page.header.control = static_cast<uint16_t>((page.header.control & ~NationalOptionControl(7)) |
                                                        NationalOptionControl(*designation & 7));
            // Outside the Level 1 table a designation packet names the group.
            if (*designation >> 3 != kDefaultRegion) page.designation = *designation;
        } else if (keyword == "national") {
            if (value.size() != 3 || value.find_first_not_of("01") != std::string_view::npos)
                Fail("national takes C12, C13 and C14 as three binary digits, such as 110");
            // C12 comes first and weighs most: "110" is 4 + 2 + 0 = 6.
            const int option = (value[0] - '0') << 2 | (value[1] - '0') << 1 | (value[2] - '0');
            page.header.control = static_cast<uint16_t>((page.header.control & ~NationalOptionControl(7)) |
                                                        NationalOptionControl(option));
        } else {
            const auto designation = HexDesignation(value);
            if (!designation) Fail("a designation is two hex digits, 00 to 7F");
            // Leaves C12 to C14 in the header as they are; only language and national write those.
            page.designation = *designation;
            const std::string_view second = Word(rest);
            if (!second.empty()) {
                page.secondG0 = HexDesignation(second);
                if (!page.secondG0) Fail("a second G0 designation is two hex digits, 00 to 7F");
            }
        }
    } else if (keyword == "header") {
        Page& page = Current();
        // The first 8 columns of row 0 belong to the receiver's page number, so the text's columns
        // start after them.
        const auto codes = Codes(text(), kHeaderTextColumns, page, 0, kHeaderPrefixColumns);
        std::copy(codes.begin(), codes.end(), page.headerText.begin());
    } else if (keyword == "row") {
        Page& page = Current();
        const std::string_view rowText = Word(rest);
        int row = 0;
        const auto [end, error] = std::from_chars(rowText.data(), rowText.data() + rowText.size(), row);
        if (rowText.empty() || error != std::errc{} || end != rowText.data() + rowText.size() || row < 1 ||
            row > 24)
            Fail("rows are numbered 1 to 24");
        std::array<uint8_t, kRowColumns> bytes;
        const auto codes = Codes(text(), kRowColumns, page, row, 0);
        std::copy(codes.begin(), codes.end(), bytes.begin());
        page.rows.emplace_back(row, bytes);
    } else {
        Fail(fmt::format("\"{}\" is not one of page, subcode, control, language, national, designation, header, "
                         "row, link, filler, broadcast, initial-page, network, time, status",
                         keyword));
    }
}

// "90" packets, or "1.5s": the packets that fill as many seconds of 625-line
// fields as synth draws them.
unsigned Composer::FillerPackets(std::string_view value) const {
    constexpr unsigned kMostPackets = 1000000;
    // The suffix decides the unit: "90" counts packets and "90s" seconds.
    const bool seconds = !value.empty() && value.back() == 's';
    if (seconds) value.remove_suffix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size())
        Fail("filler takes a number of packets, or of seconds followed by s");
    const FieldRate rate{};  // 625 lines
    const double packets =
        seconds ? std::round(number * static_cast<double>(rate.numerator * kSynthPacketsPerField) / rate.denominator)
                : number;
    // Written as a negated range so that NaN, which from_chars accepts, is refused too. The floor
    // test stops a packet count such as "1.5"; seconds have been rounded by now, and those that
    // round to 0 packets fail the lower limit.
    if (!(packets >= 1 && packets <= kMostPackets) || packets != std::floor(packets))
        Fail(fmt::format("filler takes from 1 to {} packets (about {} seconds)", kMostPackets,
                         kMostPackets * rate.denominator / (rate.numerator * kSynthPacketsPerField)));
    return static_cast<unsigned>(packets);
}

std::vector<Packet> Composer::Finish() {
    // Belongs to no single line, so the message names only the source.
    if (items_.empty())
        throw ComposeError(fmt::format("{}: there is nothing to compose: no page, broadcast service data or filler",
                                       source_));
    std::vector<Packet> packets;
    // Magazines that had a page; filler and broadcast data open no page that would need closing.
    std::set<int> magazines;
    std::array<uint8_t, kHeaderTextColumns> blank;
    blank.fill(0x20);
    for (const Item& item : items_) {
        if (const auto* page = std::get_if<Page>(&item)) {
            // The header goes first because a receiver assigns the packets after it to the page it
            // names. The designation and the enhancements then precede the rows they apply to.
            packets.push_back(EncodeHeaderPacket(page->header, page->headerText));
            if (page->links) packets.push_back(EncodeEditorialLinks(page->header.magazine, *page->links));
            if (page->designation)
                packets.push_back(EncodeDesignations(page->header.magazine, kPageDesignationRow, 0,
                                                     {.defaultSet = *page->designation, .secondG0 = page->secondG0}));
            Enhancements(*page, packets);
            for (const auto& [row, bytes] : page->rows)
                packets.push_back(EncodeRowPacket(page->header.magazine, row, bytes));
            magazines.insert(page->header.magazine);
        } else if (const auto* data = std::get_if<BroadcastData>(&item)) {
            packets.push_back(EncodeBroadcastData(*data));
        } else {
            const Filler& filler = std::get<Filler>(item);
            // One encoded header is repeated count times.
            packets.insert(packets.end(), filler.count,
                           EncodeHeaderPacket({.magazine = filler.magazine, .page = kTimeFillingPage}, blank));
        }
    }
    // A page lasts until the next header of its magazine, so the last page of each one needs this
    // header to be complete. The set gives each magazine once, in ascending order.
    for (const int magazine : magazines)
        packets.push_back(EncodeHeaderPacket({.magazine = magazine, .page = kTimeFillingPage}, blank));
    return packets;
}

void Composer::Enhancements(const Page& page, std::vector<Packet>& packets) const {
    if (page.placements.empty()) return;
    // Rows in order, header first, and columns in order within a row: each
    // row's characters follow the triplet that makes it the active row.
    std::vector<Placement> placements = page.placements;
    // Stable, so two placements in the same cell keep the order in which they were written.
    std::stable_sort(placements.begin(), placements.end(), [](const Placement& a, const Placement& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    std::vector<Triplet> triplets;
    std::optional<int> activeRow;
    for (const Placement& p : placements) {
        // An empty optional differs from every row, so the first placement also gets its row
        // triplet, even in row 0.
        if (p.row != activeRow) {
            triplets.push_back(p.row == 0 ? Triplet{kRowZeroAddress, kModeAddressRowZero, 0}
                                          : Triplet{RowAddress(p.row), kModeSetActivePosition, 0});
            activeRow = p.row;
        }
        triplets.push_back({p.column, p.mode, p.data});
    }
    const Triplet termination{kRowZeroAddress, kModeTermination, 0};
    // Added even when the list already fills its packets exactly, so the end is always marked.
    // Twelve characters in one row make 1 + 12 + 1 = 14 triplets and so two packets.
    triplets.push_back(termination);
    // The designation code that numbers the packets has four bits, and EncodeTripletPacket masks
    // it, so a seventeenth packet would pass for the first. The limit is 16 * 13 = 208 triplets;
    // five rows with all 40 columns placed need 5 * 41 + 1 = 206.
    constexpr size_t kMostTriplets = 16 * kTripletsPerPacket;
    if (triplets.size() > kMostTriplets)
        throw ComposeError(fmt::format("{}: page {} needs {} enhancement triplets for its characters; 16 packets hold {}",
                                       source_, PageNumberText(page.header.magazine, page.header.page),
                                       triplets.size(), kMostTriplets));
    for (size_t first = 0, packet = 0; first < triplets.size(); first += kTripletsPerPacket, ++packet) {
        std::array<uint32_t, kTripletsPerPacket> bits;
        // The last packet is filled up with terminations, as each packet carries 13 triplets.
        for (size_t i = 0; i < kTripletsPerPacket; ++i)
            bits[i] = TripletBits(first + i < triplets.size() ? triplets[first + i] : termination);
        packets.push_back(EncodeTripletPacket(page.header.magazine, 26, static_cast<int>(packet), bits));
    }
}

// Without a slash the link accepts any subcode. "101/" is an error, because a slash must be
// followed by a value.
PageAddress Composer::Address(std::string_view text) const {
    const auto slash = text.find('/');
    const auto number = ParsePageNumber(std::string(text.substr(0, slash)));
    if (!number) Fail(fmt::format("\"{}\" is not a page such as 101 or 101/0003", text));
    PageAddress address{.magazine = number->first, .page = number->second, .subcode = kAnySubcode};
    if (slash != std::string_view::npos) {
        const std::string_view value = text.substr(slash + 1);
        unsigned subcode = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), subcode, 16);
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() || (subcode & ~0x3F7Fu))
            Fail("a subcode is hex, at most 3F7F, with bits 0x0080 and 0xC000 clear");
        address.subcode = static_cast<uint16_t>(subcode);
    }
    return address;
}

// "broadcast 1" (or 2) starts a packet 8/30, sent where it stands;
// initial-page, network, time and status fill it in.
bool Composer::BroadcastLine(std::string_view keyword, std::string_view rest) {
    // Accepts a number only if it uses up the whole text, so "1x" and an empty field fail just as
    // a value out of range does.
    const auto number = [&](std::string_view text, int low, int high, const char* what) {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
            Fail(fmt::format("{} must be from {} to {}", what, low, high));
        return value;
    };
    if (keyword == "broadcast") {
        const std::string_view format = Word(rest);
        if (format != "1" && format != "2") Fail("broadcast service data is format 1 or 2");
        BroadcastData& data = std::get<BroadcastData>(items_.emplace_back(std::in_place_type<BroadcastData>));
        data.format = format == "1" ? 1 : 2;
        // Spaces, so that a broadcast without a status line shows a blank one.
        data.status.fill(0x20);
    } else if (keyword == "initial-page") {
        CurrentBroadcast().initialPage = Address(Word(rest));
    } else if (keyword == "network") {
        BroadcastData& data = CurrentBroadcast();
        const std::string_view value = Word(rest);
        unsigned code = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), code, 16);
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() || code > 0xFFFF)
            Fail("a network code is four hex digits");
        data.network = static_cast<uint16_t>(code);
    } else if (keyword == "time") {
        BroadcastData& data = CurrentBroadcast();
        if (data.format != 1) Fail("only format 1 carries the time");
        // 2026-12-25 17:30:00 +01:00
        const std::string_view date = Word(rest);
        const std::string_view clock = Word(rest);
        const std::string_view offset = Word(rest);
        // Fixes the lengths and separators first; the substr calls below rely on these positions.
        if (date.size() != 10 || date[4] != '-' || date[7] != '-' || clock.size() != 8 || clock[2] != ':' ||
            clock[5] != ':' || offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':')
            Fail("a time is the UTC date and time and the local offset, such as 2026-12-25 17:30:00 +01:00");
        // The braces evaluate from left to right, so the first wrong field is the one reported.
        const CivilDate civil{number(date.substr(0, 4), 1858, 2131, "the year"),
                              number(date.substr(5, 2), 1, 12, "the month"),
                              number(date.substr(8, 2), 1, 31, "the day")};
        const int32_t mjd = ModifiedJulianDay(civil);
        // The range checks let through days such as 30 February. Converting to a day number and
        // back gives a different month or day for these, which the comparison catches.
        const CivilDate back = DateOfModifiedJulianDay(mjd);
        if (back.month != civil.month || back.day != civil.day || mjd < 0 || mjd > 99999)
            Fail("the date is not a day the five digits of a Modified Julian Date can name");
        const int minutes = number(offset.substr(1, 2), 0, 15, "the offset's hours") * 60 +
                            number(offset.substr(4, 2), 0, 59, "the offset's minutes");
        // Makes the division by 30 below exact: +01:00 is 60 minutes and gives 2, -05:30 gives
        // -11.
        if (minutes % 30 != 0) Fail("the local offset is sent in half hours");
        data.time = BroadcastTime{
            .modifiedJulianDate = mjd,
            .hour = number(clock.substr(0, 2), 0, 23, "the hour"),
            .minute = number(clock.substr(3, 2), 0, 59, "the minute"),
            .second = number(clock.substr(6, 2), 0, 59, "the second"),
            .offsetHalfHours = (offset[0] == '-' ? -1 : 1) * minutes / 30,
        };
    } else if (keyword == "status") {
        BroadcastData& data = CurrentBroadcast();
        // No enhancement packet goes with the status display: it shows the
        // characters of the default set alone.
        Page plain;
        // The scratch page has no control bits and no designation, so its set is the default one.
        // Row and column do not matter, as its placements are only checked for being there.
        const auto codes = Codes(rest.empty() ? rest : rest.substr(1), kStatusColumns, plain, 0, 0);
        if (!plain.placements.empty()) Fail("the status display shows only characters of the default set");
        std::copy(codes.begin(), codes.end(), data.status.begin());
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Splits at line feeds; a last line without one still counts. Throws ComposeError at the first
// mistake and then returns no packets.
std::vector<Packet> ComposePages(std::string_view text, const std::string& sourceName) {
    Composer composer(sourceName);
    // Editors may start a UTF-8 file with a byte-order mark; it is not text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Blank and comment lines are counted too, so the numbers in messages match an editor's.
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        composer.Line(++number, text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return composer.Finish();
}

}  // namespace teleslice
