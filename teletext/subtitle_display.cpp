// The display model: each transmission of a page compared, as the viewer
// sees it, with what the page showed, and a cue's text taken from the rows
// shown.
#include "teletext/subtitle_display.h"

#include "teletext/utf8.h"

namespace teleslice {

namespace {

constexpr int kLastDisplayRow = 24;
constexpr char32_t kParityMark = U'\uFFFD';
constexpr uint8_t kSpace = 0x20;  // what a row never sent holds (odd parity already)

// One column as the viewer sees it: a character (space where nothing
// shows), the combining mark after it, and its colour.
struct Shown {
    char32_t character = U' ';
    char32_t combining = 0;
    Colour colour = Colour::White;
};
using ShownRow = std::array<Shown, kRowColumns>;

// Rows 1 to 24 as they show, concealed text hidden; the row under a double-height row shows its
// lower half, so it holds nothing of its own.
std::array<ShownRow, kPageRows> Visible(const TeletextPage& page, bool boxedOnly, const RenderOptions& options) {
    const PageRows rows = RenderPage(page, options);
    std::array<ShownRow, kPageRows> out{};
    bool lowerHalf = false;
    for (int r = 1; r <= kLastDisplayRow; ++r) {
        if (lowerHalf) {
            lowerHalf = false;
            continue;
        }
        const DisplayRow& row = rows[static_cast<size_t>(r)];
        lowerHalf = HasDoubleHeight(row);
        for (size_t c = 0; c < kRowColumns; ++c) {
            const DisplayCell& cell = row[c];
            if (boxedOnly && !cell.boxed) continue;
            // A television hides concealed text until the viewer reveals it.
            if (cell.conceal) continue;
            out[r][c].colour = cell.foreground;
            if (cell.parityError) {
                out[r][c].character = kParityMark;
            } else if (!cell.mosaic) {
                out[r][c].character = cell.character;
                out[r][c].combining = cell.combining;
            }
        }
    }
    return out;
}

bool Blank(const std::array<ShownRow, kPageRows>& rows) {
    for (const ShownRow& row : rows)
        for (const Shown& cell : row)
            if (cell.character != U' ') return false;
    return true;
}

// Equal text in equal colours; a character lost to a parity error matches any.
bool SameText(const std::array<ShownRow, kPageRows>& a, const std::array<ShownRow, kPageRows>& b) {
    for (int r = 0; r < kPageRows; ++r)
        for (size_t c = 0; c < kRowColumns; ++c) {
            const Shown& x = a[r][c];
            const Shown& y = b[r][c];
            if (x.character == kParityMark || y.character == kParityMark) continue;
            if (x.character != y.character || x.combining != y.combining) return false;
            if (x.character != U' ' && x.colour != y.colour) return false;
        }
    return true;
}

// Each row's text with its ends trimmed and runs of spaces made one (the
// gap between two boxes is a position, not text); spaces take the colour
// of the text before them.
std::vector<SubtitleLine> Lines(const std::array<ShownRow, kPageRows>& rows) {
    std::vector<SubtitleLine> lines;
    for (const ShownRow& row : rows) {
        size_t first = 0;
        size_t last = kRowColumns;
        while (first < last && row[first].character == U' ') ++first;
        while (last > first && row[last - 1].character == U' ') --last;
        if (first == last) continue;
        SubtitleLine line;
        for (size_t c = first; c < last; ++c) {
            const Shown& cell = row[c];
            const bool space = cell.character == U' ';
            if (space && row[c - 1].character == U' ') continue;
            if (line.empty() || (!space && line.back().colour != cell.colour)) line.push_back({cell.colour, {}});
            AppendUtf8(line.back().text, cell.character);
            if (cell.combining) AppendUtf8(line.back().text, cell.combining);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

SubtitleCollector::SubtitleCollector(std::optional<std::pair<int, int>> only, const RenderOptions& options)
    : only_(only), options_(options) {}

namespace {

void Clear(TeletextPage& page) {
    for (auto& row : page.rows) row.fill(kSpace);
    page.rowReceived = {};
    page.enhancements = {};
    page.designations = {};
}

}  // namespace

void SubtitleCollector::Add(const Packet& packet, int64_t field) {
    const auto address = DecodeAddress(packet);
    if (!address) return;
    if (address->row == 0) {
        const auto header = DecodePageHeader(packet, *address);
        // A header ends the transmission of its magazine, even one we cannot
        // read; sent serially, it ends every magazine's.
        const bool serial = header && (header->control & kControlMagazineSerial);
        for (int m = 1; m <= 8; ++m) {
            if (m != address->magazine && !serial) continue;
            if (open_[m]) EndTransmission(pages_.at(*open_[m]));
            open_[m].reset();
        }
        if (!header || header->page == kTimeFillingPage) return;
        const std::pair key{header->magazine, header->page};
        const bool subtitle = (header->control & kControlSubtitle) != 0;
        if (only_ ? key != *only_ : (!subtitle && !pages_.contains(key))) return;
        const auto [entry, added] = pages_.try_emplace(key);
        PageState& state = entry->second;
        if (added) Clear(state.shown);  // rows never sent show nothing
        state.track.magazine = key.first;
        state.track.page = key.second;
        state.track.subtitleBit = state.track.subtitleBit || subtitle;
        state.boxedOnly = (header->control & (kControlSubtitle | kControlNewsflash)) != 0;
        state.receiving = true;
        state.erase = (header->control & kControlErasePage) != 0;
        state.headerField = field;
        state.firstRowField.reset();
        if (state.erase) {
            Clear(state.incoming);
        } else {
            state.incoming = state.shown;
        }
        state.incoming.magazine = key.first;
        state.incoming.page = key.second;
        state.incoming.control = header->control;  // its national option chooses the set
        state.incoming.designations.magazine0 = magazine0_[key.first];
        state.incoming.designations.magazine4 = magazine4_[key.first];
        state.rowSent = {};
        open_[key.first] = key;
        return;
    }
    if (address->row == kMagazineDesignationRow) {
        const auto designation = DecodeHamming84(packet[kDesignationOffset]);
        const auto designations = DecodeDesignations(packet, kMagazineDesignationRow);
        if (designations && designation == 0) magazine0_[address->magazine] = designations;
        if (designations && designation == 4) magazine4_[address->magazine] = designations;
        return;
    }
    if (!open_[address->magazine]) return;
    PageState& state = pages_.at(*open_[address->magazine]);
    if (address->row > kLastDisplayRow) {
        // Enhancements and designations change what the rows show, as rows do.
        if (address->row == kEnhancementRow && !state.firstRowField) state.firstRowField = field;
        StorePagePacket(state.incoming, packet, *address);
        return;
    }
    if (!state.firstRowField) state.firstRowField = field;
    auto& row = state.incoming.rows[address->row];
    // A row sent twice in one transmission mends itself.
    const bool sent = state.rowSent[address->row];
    for (size_t i = 0; i < kRowColumns; ++i) {
        const uint8_t byte = packet[2 + i];
        if (!sent || HasOddParity(byte) || !HasOddParity(row[i])) row[i] = byte;
    }
    state.rowSent[address->row] = true;
    state.incoming.rowReceived[address->row] = true;
}

void SubtitleCollector::EndTransmission(PageState& state) {
    if (!state.receiving) return;
    state.receiving = false;
    const auto before = Visible(state.shown, state.shownBoxedOnly, options_);
    const auto after = Visible(state.incoming, state.boxedOnly, options_);
    if (state.showing ? SameText(before, after) : Blank(after)) {
        // Still the same text: mend what is shown from the repetition.
        for (int r = 0; r < kPageRows; ++r)
            for (size_t i = 0; i < kRowColumns; ++i)
                if (HasOddParity(state.incoming.rows[r][i]) && !HasOddParity(state.shown.rows[r][i]))
                    state.shown.rows[r][i] = state.incoming.rows[r][i];
        // What showed was only damage, mended into nothing: there was no cue.
        if (state.showing && Blank(Visible(state.shown, state.shownBoxedOnly, options_))) state.showing = false;
        return;
    }
    const int64_t changed = state.firstRowField.value_or(state.headerField);
    if (state.showing) EndCue(state, state.erase ? state.headerField : changed);
    state.shown = state.incoming;
    state.shownBoxedOnly = state.boxedOnly;
    state.showing = !Blank(after);
    state.shownSince = changed;
}

void SubtitleCollector::EndCue(PageState& state, int64_t field) {
    state.showing = false;
    // Shown and gone within one field: nothing a viewer could read.
    if (field <= state.shownSince) return;
    std::vector<SubtitleLine> lines = Lines(Visible(state.shown, state.shownBoxedOnly, options_));
    if (lines.empty()) return;
    state.track.cues.push_back({state.shownSince, field, std::move(lines)});
}

void SubtitleCollector::Finish(int64_t endField) {
    for (auto& open : open_) {
        if (open) EndTransmission(pages_.at(*open));
        open.reset();
    }
    for (auto& [key, state] : pages_) {
        if (!state.showing) continue;
        EndCue(state, endField);
        state.track.endedShowing = true;
    }
}

std::vector<SubtitleTrack> SubtitleCollector::Tracks() const {
    std::vector<SubtitleTrack> tracks;
    for (const auto& [key, state] : pages_) tracks.push_back(state.track);
    return tracks;
}

}  // namespace teleslice
