// Pages as HTML: one element per cell in the teletext colours, mosaics as
// CSS layers of six cells, links to the pages written, and the index page.
#include "teletext/html_page.h"

#include "teletext/mosaics.h"
#include "teletext/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <optional>

namespace teleslice {

namespace {

// One character cell is 12 × 20 pixels; a mosaic divides it into two columns
// of 6 pixels and three rows of 6, 8 and 6 pixels. Separated mosaics leave
// 2 pixels of background right of and below each of their six cells.
constexpr int kCellWidth = 12;
constexpr int kCellHeight = 20;
constexpr int kMosaicColumnWidth = 6;
// Each top is the sum of the heights above it (0, 6, 6 + 8), and the last row ends at 14 + 6 = 20,
// the cell's height; change the heights and tops together.
constexpr std::array<int, 3> kMosaicRowTop = {0, 6, 14};
constexpr std::array<int, 3> kMosaicRowHeight = {6, 8, 6};
constexpr int kSeparatedGap = 2;

constexpr std::array<const char*, 8> kColourValues = {
    "#000000",  // black
    "#ff0000",  // red
    "#00ff00",  // green
    "#ffff00",  // yellow
    "#0000ff",  // blue
    "#ff00ff",  // magenta
    "#00ffff",  // cyan
    "#ffffff",  // white
};

// The background layers that draw six mosaic cells in the glyph's colour.
std::string MosaicLayers(uint8_t cells, bool separated) {
    std::string layers;
    // Even bits are the left column and odd bits the right, two bits to a row. Bit 3 is thus
    // column 1, row 1: a layer at 6px 6px sized 6px by 8px, or 4px by 6px when separated.
    for (int bit = 0; bit < 6; ++bit) {
        if (!(cells & (1 << bit))) continue;
        const int column = bit & 1;
        const int row = bit >> 1;
        const int gap = separated ? kSeparatedGap : 0;
        if (!layers.empty()) layers += ',';
        layers += fmt::format("linear-gradient(currentColor,currentColor) {}px {}px/{}px {}px no-repeat",
                              column * kMosaicColumnWidth, kMosaicRowTop[row], kMosaicColumnWidth - gap,
                              kMosaicRowHeight[row] - gap);
    }
    return layers;
}

// Style names its rules and AppendCell its elements through this one function, so the two agree:
// cells 21 give "m21", or "s21" when separated.
std::string MosaicClass(uint8_t cells, bool separated) {
    return fmt::format("{}{}", separated ? 's' : 'm', cells);
}

// Works byte by byte; the bytes of a multi-byte UTF-8 character are all above 0x7F, so they pass
// through unchanged. Single quotes are not escaped, so an attribute filled from here must be in
// double quotes.
void AppendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
}

std::string Style(const std::bitset<128>& mosaicsUsed) {
    // The text goes through fmt::format, so a literal CSS brace is written twice. A tall row is
    // two cell heights; its cells fill it, while a glyph box stays one cell high and the "dh"
    // class stretches it downwards from its top edge.
    std::string css = fmt::format(
        "body{{background:#202020;color:#e0e0e0;font-family:sans-serif;margin:16px}}\n"
        "a{{color:#80c0ff}}\n"
        ".page{{display:inline-block;background:#000;padding:10px;font-family:monospace}}\n"
        ".row{{display:flex;height:{h}px}}\n"
        ".row.tall{{height:{h2}px}}\n"
        ".c{{display:block;position:relative;width:{w}px;height:100%;overflow:hidden}}\n"
        ".g{{position:absolute;left:0;top:0;width:{w}px;height:{h}px;line-height:{h}px;"
        "font-size:{fs}px;text-align:center;white-space:pre}}\n"
        ".dh{{transform:scaleY(2);transform-origin:top}}\n"
        ".fl{{animation:fl 1s steps(1) infinite}}\n"
        "@keyframes fl{{50%{{visibility:hidden}}}}\n"
        ".cn{{visibility:hidden}}\n"
        "#reveal:checked~.page .cn{{visibility:visible}}\n"
        ".err{{color:#ff8080;background:#400000}}\n"
        ".dbt{{outline:1px dashed #ff8000;outline-offset:-1px;z-index:1}}\n"
        ".row a{{display:flex;text-decoration:none}}\n"
        ".row a:hover,.row a:focus{{outline:1px solid #80c0ff}}\n"
        ".note{{font-style:italic}}\n",
        fmt::arg("w", kCellWidth), fmt::arg("h", kCellHeight), fmt::arg("h2", 2 * kCellHeight),
        fmt::arg("fs", kCellHeight - 3));
    for (size_t colour = 0; colour < kColourValues.size(); ++colour)
        css += fmt::format(".f{0}{{color:{1}}}.b{0}{{background-color:{1}}}\n", colour, kColourValues[colour]);
    // Indices 0 to 63 are contiguous mosaics and 64 to 127 separated ones, so 85 is cells 21,
    // separated. Only the patterns marked by AppendCell get a rule, which is why the cells must be
    // written before the style sheet.
    for (size_t i = 0; i < mosaicsUsed.size(); ++i) {
        if (!mosaicsUsed[i]) continue;
        const auto cells = static_cast<uint8_t>(i & 0x3F);
        const bool separated = i >= 64;
        css += fmt::format(".{}{{background:{}}}\n", MosaicClass(cells, separated), MosaicLayers(cells, separated));
    }
    return css;
}

// Writes two nested elements: the outer one holds the background colour and the doubt mark, the
// inner one the glyph. Flash and conceal apply to the inner one only, so the background stays
// visible while the glyph is hidden. mosaicsUsed collects the patterns that Style must define.
void AppendCell(std::string& out, const DisplayCell& cell, std::bitset<128>& mosaicsUsed, const std::string& title) {
    if (title.empty()) {
        out += fmt::format("<span class=\"c b{}\">", static_cast<int>(cell.background));
    } else {
        out += fmt::format("<span class=\"c b{} dbt\" title=\"", static_cast<int>(cell.background));
        AppendEscaped(out, title);
        out += "\">";
    }
    std::string classes = fmt::format("g f{}", static_cast<int>(cell.foreground));
    if (cell.doubleHeight) classes += " dh";
    if (cell.flash) classes += " fl";
    if (cell.conceal) classes += " cn";
    // This comes before the mosaic test, so a damaged byte shows the mark whatever else the cell
    // holds. The classes gathered above are not used here, so the mark neither flashes nor hides.
    if (cell.parityError) {
        out += "<span class=\"g err\">\xEF\xBF\xBD</span></span>";  // U+FFFD
        return;
    }
    if (cell.mosaic) {
        const uint8_t cells = MosaicCells(cell.code);
        // A mosaic with no cells set has nothing to draw and no rule of its own; it falls through
        // and is written as a space.
        if (cells != 0) {
            mosaicsUsed.set(cells + (cell.separated ? 64 : 0));
            out += fmt::format("<span class=\"{} {}\"></span></span>", classes, MosaicClass(cells, cell.separated));
            return;
        }
    }
    std::string glyph;
    AppendUtf8(glyph, cell.mosaic ? U' ' : cell.character);
    // The mark follows its base character inside the same element, as Unicode orders them, so that
    // the browser can draw the two as one glyph.
    if (!cell.mosaic && cell.combining) AppendUtf8(glyph, cell.combining);
    out += fmt::format("<span class=\"{}\">", classes);
    AppendEscaped(out, glyph);
    out += "</span></span>";
}

bool ShowsText(const DisplayCell& cell) { return !cell.mosaic && cell.character != U' '; }

// Changes only an ASCII small letter at the start; other text, the empty string included, comes
// back as it was.
std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// A page's title, for the index: the text of its first row (after the
// header) that has any, mosaics left out and runs of spaces made one.
std::string Title(const TeletextPage& page, const RenderOptions& options) {
    const PageRows rows = RenderPage(page, options);
    for (int r = 1; r < kPageRows; ++r) {
        const DisplayRow& row = rows[static_cast<size_t>(r)];
        if (std::none_of(row.begin(), row.end(), ShowsText)) continue;
        // Works on a copy in which each mosaic cell becomes a default cell, a space, so that words
        // on either side of a mosaic stay apart.
        DisplayRow text = row;
        for (DisplayCell& cell : text)
            if (cell.mosaic) cell = DisplayCell{};
        std::string title;
        // A space is added only after a character that is not one, which drops leading spaces and
        // shortens runs; at most one is left at the end for the loop below to remove. "  NEWS
        // TODAY " becomes "NEWS TODAY".
        for (const char c : RowText(text))
            if (c != ' ' || (!title.empty() && title.back() != ' ')) title += c;
        while (!title.empty() && title.back() == ' ') title.pop_back();
        return title;
    }
    return {};
}

std::string PageTitle(const TeletextPage& page) {
    return fmt::format("Page {} subcode {:04X}", PageNumberText(page.magazine, page.page), page.subcode);
}

}  // namespace

std::string PageFileName(const TeletextPage& page) {
    return fmt::format("P{}-{:04X}.html", PageNumberText(page.magazine, page.page), page.subcode);
}

// The order of written decides the fallback: with subcodes 1 and 3 written, in that order, a link
// to subcode 2 leads to 1. The result points at one of the caller's pages, and is null when no
// subpage of the page was written.
const TeletextPage* LinkTarget(const PageAddress& link, const std::vector<const TeletextPage*>& written) {
    const TeletextPage* first = nullptr;
    for (const TeletextPage* page : written) {
        if (page->magazine != link.magazine || page->page != link.page) continue;
        if (page->subcode == link.subcode) return page;
        // The search goes on after this, since an exact subcode later in the list takes
        // precedence.
        if (!first) first = page;
    }
    return first;
}

namespace {

// The coloured keys in their colours, the index key in white.
constexpr std::array<Colour, kLinkSlots> kLinkColours = {Colour::Red, Colour::Green, Colour::Yellow, Colour::Cyan,
                                                         Colour::White, Colour::White};

// A coloured key's words on the page's bottom row: columns first to last.
struct KeyWords {
    // Both columns are inclusive, and target is not null: KeyWordsOf adds an entry only when it
    // has found a written page.
    size_t first;
    size_t last;
    size_t slot;
    const TeletextPage* target;
};

// The bottom row with text is where a page prompts its coloured keys (row
// 24 on a Fastext page; many pages put them on row 23). Each run of text in
// the colour of a key whose link leads to a page written becomes that
// link, as the key on a remote control is; runs in other colours, and keys
// without a written page, stay text.
std::vector<KeyWords> KeyWordsOf(const DisplayRow& row, const PageLinks& links,
                                 const std::vector<const TeletextPage*>& written) {
    const auto slotOf = [](Colour colour) -> std::optional<size_t> {
        // Only the four coloured keys are searched. White also stands in kLinkColours, but it is
        // the default text colour, and matching it would turn ordinary words into links.
        for (size_t slot : {kLinkRed, kLinkGreen, kLinkYellow, kLinkCyan})
            if (kLinkColours[slot] == colour) return slot;
        return std::nullopt;
    };
    std::vector<KeyWords> keys;
    // The step is column = end at the bottom. A run holds at least its own first cell, so end is
    // past column and the loop advances.
    for (size_t column = 0; column < row.size();) {
        const Colour colour = row[column].foreground;
        size_t end = column;
        while (end < row.size() && row[end].foreground == colour) ++end;
        // The run without the spaces (and spacing attributes) around its words.
        size_t first = column;
        // Here last is one past the run's end. A run over columns 0 to 9 with text in 1 to 4
        // shrinks to first 1 and last 5, and is stored as 1 to 4; a run without text shrinks to
        // nothing and gives no link.
        size_t last = end;
        while (first < last && !ShowsText(row[first])) ++first;
        while (last > first && !ShowsText(row[last - 1])) --last;
        const auto slot = slotOf(colour);
        // The order of the tests matters: slot must hold a value before it can index the links,
        // and the link must be present before it is dereferenced.
        if (first < last && slot && links.slots[*slot])
            if (const TeletextPage* target = LinkTarget(*links.slots[*slot], written))
                keys.push_back({first, last - 1, *slot, target});
        column = end;
    }
    return keys;
}

std::string LinksHtml(const PageLinks& links, const std::vector<const TeletextPage*>& written) {
    std::string out;
    for (size_t slot = 0; slot < kLinkSlots; ++slot) {
        // The fifth link is left out of the list even when the page carries one.
        if (slot == kLinkFifth || !links.slots[slot]) continue;
        const PageAddress& link = *links.slots[slot];
        const std::string label = fmt::format("{} {}", LinkSlotName(slot), PageAddressText(link));
        const int colour = static_cast<int>(kLinkColours[slot]);
        if (const TeletextPage* target = LinkTarget(link, written))
            out += fmt::format(" <a class=\"f{}\" href=\"{}\">{}</a>", colour, PageFileName(*target), label);
        else
            out += fmt::format(" <span class=\"f{}\" title=\"not among the pages written\">{}</span>", colour, label);
    }
    // With no links to list, the paragraph is left out altogether.
    return out.empty() ? out : "<p class=\"links\">Links:" + out + "</p>\n";
}

}  // namespace

// The grid is built first and the document put round it afterwards, because the style sheet in the
// head depends on the mosaics met while writing the cells.
std::string PageHtml(const TeletextPage& page, const RenderOptions& options,
                     const std::vector<const TeletextPage*>& written, const CellTitles* marked) {
    // Static, and an lvalue like the titles in marked, so the conditional expression below passes
    // a reference and copies no string for each cell.
    static const std::string kUnmarked;
    const PageRows rows = RenderPage(page, options);
    // The rows drawn: the row under a double-height row is drawn by it.
    std::vector<int> drawn;
    // The test looks at the last row drawn, not simply the row above. If rows 5 and 6 both hold
    // double height, 5 is drawn, 6 is covered by it, and 7 is drawn again because the last row
    // drawn is then 5.
    for (int r = 0; r < kPageRows; ++r)
        if (drawn.empty() || !HasDoubleHeight(rows[static_cast<size_t>(drawn.back())]) || drawn.back() != r - 1)
            drawn.push_back(r);
    // Stays 0 when no drawn row below the header has text; the header is not searched for key
    // words, so 0 can stand for none.
    int bottom = 0;
    for (const int r : drawn) {
        const DisplayRow& row = rows[static_cast<size_t>(r)];
        if (r > 0 && std::any_of(row.begin(), row.end(), ShowsText)) bottom = r;
    }
    std::bitset<128> mosaicsUsed;
    std::string grid;
    for (const int r : drawn) {
        const DisplayRow& row = rows[static_cast<size_t>(r)];
        const std::vector<KeyWords> keys =
            bottom > 0 && r == bottom ? KeyWordsOf(row, page.links, written) : std::vector<KeyWords>{};
        grid += HasDoubleHeight(row) ? "<div class=\"row tall\">" : "<div class=\"row\">";
        for (size_t column = 0; column < row.size(); ++column) {
            // A link opens before its first cell and closes after its last, so it encloses whole
            // cells. The runs of a row do not overlap, so links are never nested.
            for (const KeyWords& key : keys)
                if (key.first == column)
                    grid += fmt::format("<a href=\"{}\" title=\"{} {}\">", PageFileName(*key.target),
                                        LinkSlotName(key.slot), PageAddressText(*page.links.slots[key.slot]));
            // Titles are looked up by the page's own row number, not by the position among the
            // drawn rows, so those of a covered row are not shown.
            AppendCell(grid, row[column], mosaicsUsed,
                       marked ? (*marked)[static_cast<size_t>(r)][column] : kUnmarked);
            for (const KeyWords& key : keys)
                if (key.last == column) grid += "</a>";
        }
        grid += "</div>\n";
    }

    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    AppendEscaped(out, PageTitle(page));
    out += "</title>\n<style>\n" + Style(mosaicsUsed) + "</style>\n</head>\n<body>\n<h1>";
    AppendEscaped(out, PageTitle(page));
    // The checkbox has to come before the page's div as its sibling: the "#reveal:checked~.page"
    // rule reaches only siblings that follow it.
    out += "</h1>\n<input type=\"checkbox\" id=\"reveal\"><label for=\"reveal\"> reveal concealed text</label><br>\n";
    out += "<div class=\"page\">\n" + grid + "</div>\n";
    out += LinksHtml(page.links, written);
    if (const std::string note = SubtitlePageNote(page); !note.empty()) {
        out += "<p class=\"note\">";
        AppendEscaped(out, Capitalised(note) + ".");
        out += "</p>\n";
    }
    out += fmt::format("<p>Received {} time{}. <a href=\"index.html\">All pages</a></p>\n", page.transmissions,
                       page.transmissions == 1 ? "" : "s");
    out += "</body>\n</html>\n";
    return out;
}

std::string IndexHtml(const std::vector<const TeletextPage*>& pages, const RenderOptions& options,
                      const std::string& service) {
    // Not a format string, unlike the one in Style, so its braces are single.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Teletext pages</title>\n"
        "<style>body{background:#202020;color:#e0e0e0;font-family:sans-serif;margin:16px}"
        "a{color:#80c0ff}td{padding:2px 12px 2px 0}pre{color:#e0e0e0}.h{font-family:monospace;white-space:pre}"
        ".note{font-style:italic}</style>\n"
        "</head>\n<body>\n<h1>Teletext pages</h1>\n";
    if (!service.empty()) {
        out += "<pre>";
        // The service text is escaped, and the pre element around it keeps its line breaks.
        AppendEscaped(out, service);
        out += "</pre>\n";
    }
    out += fmt::format("<p>{} page{}.</p>\n<table>\n", pages.size(), pages.size() == 1 ? "" : "s");
    // Rows follow the order of pages as given; nothing is sorted here.
    for (const TeletextPage* page : pages) {
        out += "<tr><td><a href=\"" + PageFileName(*page) + "\">";
        AppendEscaped(out, fmt::format("{} / {:04X}", PageNumberText(page->magazine, page->page), page->subcode));
        out += "</a></td>";
        // A page with a subtitle note shows that in place of a title, and Title, which renders the
        // whole page, is then not called.
        if (const std::string note = SubtitlePageNote(*page); !note.empty()) {
            out += "<td class=\"note\">";
            AppendEscaped(out, Capitalised(note));
        } else {
            out += "<td>";
            AppendEscaped(out, Title(*page, options));
        }
        out += "</td><td class=\"h\">";
        std::string header;
        // Without a received header the cell stays empty, but is still written so that each table
        // row has the same columns.
        if (page->rowReceived[0]) header = RowText(RenderPageRow(*page, 0, options));
        AppendEscaped(out, header);
        out += "</td></tr>\n";
    }
    out += "</table>\n</body>\n</html>\n";
    return out;
}

}  // namespace teleslice
