#include "teletext/pages.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

namespace {

constexpr char32_t kParityMark = U'\uFFFD';
constexpr int kLastDisplayRow = 24;
// A double-height row takes the row below it, so the last rows cannot be one.
constexpr int kLastDoubleHeightRow = 22;

}  // namespace

std::array<uint8_t, 8> HeaderPrefix(int magazine, int page) {
    std::array<uint8_t, 8> prefix;
    prefix.fill(WithOddParity(' '));
    const std::string number = fmt::format("P{}", PageNumberText(magazine, page));
    for (size_t i = 0; i < number.size() && i < prefix.size(); ++i)
        prefix[i] = WithOddParity(static_cast<uint8_t>(number[i]));
    return prefix;
}

void PageCollector::Add(const Packet& packet) {
    const auto address = DecodeAddress(packet, &hamming_);
    if (!address) {
        ++packetsWithoutAddress_;
        return;
    }
    auto& open = open_[address->magazine];
    if (address->row == 0) {
        const auto header = DecodePageHeader(packet, *address, &hamming_);
        // A header ends the page of its magazine, even one we cannot read.
        open.reset();
        if (!header) return;
        if (header->control & kControlMagazineSerial)
            for (auto& other : open_) other.reset();  // serial: a header ends every page
        if (header->page == kTimeFillingPage) return;
        StartPage(*header, packet);
        return;
    }
    if (address->row > kLastDisplayRow || !open) return;
    StoreRow(pages_.at(*open), address->row, packet.data() + 2);
}

void PageCollector::StartPage(const PageHeader& header, const Packet& packet) {
    const PageKey key{header.magazine, header.page, header.subcode};
    TeletextPage& page = pages_[key];
    if (page.transmissions == 0 || (header.control & kControlErasePage)) {
        page.erasedRows = page.rows;
        page.erasedRowReceived = page.rowReceived;
        page.rows = {};
        page.rowReceived = {};
    }
    page.magazine = header.magazine;
    page.page = header.page;
    page.subcode = header.subcode;
    page.control = header.control;
    ++page.transmissions;

    std::array<uint8_t, kRowColumns> row0;
    const auto prefix = HeaderPrefix(header.magazine, header.page);
    std::copy(prefix.begin(), prefix.end(), row0.begin());
    std::copy_n(packet.begin() + kHeaderTextOffset, kHeaderTextColumns, row0.begin() + prefix.size());
    StoreRow(page, 0, row0.data());
    open_[header.magazine] = key;
}

void PageCollector::StoreRow(TeletextPage& page, int row, const uint8_t* bytes) {
    auto& stored = page.rows[row];
    bool had = page.rowReceived[row];
    if (!had && page.erasedRowReceived[row]) {
        stored = page.erasedRows[row];
        had = true;
    }
    for (size_t i = 0; i < kRowColumns; ++i)
        if (!had || HasOddParity(bytes[i]) || !HasOddParity(stored[i])) stored[i] = bytes[i];
    page.rowReceived[row] = true;
}

std::vector<const TeletextPage*> PageCollector::Pages() const {
    std::vector<const TeletextPage*> out;
    out.reserve(pages_.size());
    for (const auto& [key, page] : pages_) out.push_back(&page);
    return out;
}

std::string RowText(const DisplayRow& row) {
    std::string out;
    for (const auto& cell : row) {
        if (cell.parityError)
            AppendUtf8(out, kParityMark);
        else if (cell.mosaic)
            AppendUtf8(out, SextantCharacter(MosaicCells(cell.code)));
        else
            AppendUtf8(out, G0Character(cell.code));
    }
    return out;
}

DisplayRow RenderPageRow(const TeletextPage& page, int r) {
    if (r < 0 || r >= kPageRows || !page.rowReceived[r]) return DisplayRow{};
    return RenderRow(page.rows[r], r >= 1 && r <= kLastDoubleHeightRow);
}

std::string PageText(const TeletextPage& page) {
    std::string out;
    std::optional<DisplayRow> lowerHalf;  // owed to this row by a double-height row above
    for (int r = 0; r < kPageRows; ++r) {
        DisplayRow row;
        if (lowerHalf) {
            row = *lowerHalf;
            lowerHalf.reset();
        } else {
            row = RenderPageRow(page, r);
            if (HasDoubleHeight(row)) lowerHalf = LowerHalfRow(row);
        }
        out += RowText(row);
        out += '\n';
    }
    return out;
}

std::optional<std::pair<int, int>> ParsePageNumber(const std::string& text) {
    if (text.size() != 3) return std::nullopt;
    int digits[3];
    for (int i = 0; i < 3; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') digits[i] = c - '0';
        else if (c >= 'a' && c <= 'f') digits[i] = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digits[i] = c - 'A' + 10;
        else return std::nullopt;
    }
    if (digits[0] < 1 || digits[0] > 8) return std::nullopt;
    return std::pair{digits[0], digits[1] << 4 | digits[2]};
}

}  // namespace teleslice
