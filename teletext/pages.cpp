// Page assembly per magazine, the packets after the rows (X/26, X/27, X/28,
// M/29) stored with the page, the page's character sets resolved, and a page
// rendered row by row to text.
#include "teletext/pages.h"

#include "teletext/mosaics.h"
#include "teletext/set_designations.h"
#include "teletext/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

namespace {

constexpr char32_t kParityMark = U'\uFFFD';
// Rows up to this one are stored in the page's row arrays by StoreRow; higher ones go to
// StorePagePacket.
constexpr int kLastDisplayRow = 24;
// A double-height row takes the row below it, so the last rows cannot be one.
constexpr int kLastDoubleHeightRow = 22;
// X/28/0 is format 1, the one that designates sets, on a basic Level 1 page
// (page function 0) coded as 7 bits with odd parity (page coding 0).
constexpr uint32_t kPageFunctionAndCodingMask = 0x7F;

}  // namespace

// The bytes are given odd parity like received ones, so that StoreRow accepts them and rendering
// finds no error in them. Page 100 gives "P100" and four spaces.
std::array<uint8_t, 8> HeaderPrefix(int magazine, int page) {
    std::array<uint8_t, 8> prefix;
    prefix.fill(WithOddParity(' '));
    const std::string number = fmt::format("P{}", PageNumberText(magazine, page));
    for (size_t i = 0; i < number.size() && i < prefix.size(); ++i)
        prefix[i] = WithOddParity(static_cast<uint8_t>(number[i]));
    return prefix;
}

// Packets must come in the order received: a row names only its magazine, and the page it belongs
// to is the one the last header of that magazine opened.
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
        // Only a header that was read can tell serial from parallel. In parallel transmission the
        // other magazines keep their open pages.
        if (header->control & kControlMagazineSerial)
            for (auto& other : open_) other.reset();  // serial: a header ends every page
        // A time-filling header opens no page, but it has already closed the ones before it.
        // Testing it earlier would let later rows run into a finished page.
        if (header->page == kTimeFillingPage) return;
        StartPage(*header, packet);
        return;
    }
    // Comes before the test for an open page, since these packets belong to the magazine and count
    // even when no page is open.
    if (address->row == kMagazineDesignationRow) {
        StoreMagazineDesignations(address->magazine, packet);
        return;
    }
    // Rows that follow no header, or one that could not be read, are dropped rather than put in a
    // wrong page.
    if (!open) return;
    // The key is always found: StartPage creates the page before it sets open_, and no page is
    // ever removed.
    TeletextPage& page = pages_.at(*open);
    if (address->row <= kLastDisplayRow) {
        // The two address bytes are skipped; the 40 after them are the row.
        StoreRow(page, address->row, packet.data() + 2);
    } else {
        StorePagePacket(page, packet, *address, &hamming_);
    }
}

namespace {

void StoreEnhancement(TeletextPage& page, const Packet& packet) {
    const auto designation = DecodeHamming84(packet[kDesignationOffset]);
    if (!designation) return;
    // Read before the flag is set below, as it tells whether stored holds an earlier copy to mend.
    const bool had = page.enhancements.received[*designation];
    auto& stored = page.enhancements.packets[*designation];
    for (size_t i = 0; i < kTripletsPerPacket; ++i) {
        const uint8_t* bytes = packet.data() + kFirstTripletOffset + 3 * i;
        // A first packet is stored whole, damaged triplets included. Later a triplet is kept only
        // where it decodes and the new one does not. The raw bytes are stored, not the decoded
        // values.
        if (!had || DecodeHamming2418(bytes) || !DecodeHamming2418(stored[i].data()))
            std::copy_n(bytes, 3, stored[i].begin());
    }
    page.enhancements.received[*designation] = true;
}

}  // namespace

void StorePagePacket(TeletextPage& page, const Packet& packet, const PacketAddress& address, HammingCounts* counts) {
    if (address.row == kLinksRow) {
        if (const auto links = DecodeEditorialLinks(packet, address, counts)) {
            // An empty slot, whether damaged or sent as no page, leaves the page's earlier link in
            // place.
            for (size_t slot = 0; slot < kLinkSlots; ++slot)
                if (links->slots[slot]) page.links.slots[slot] = links->slots[slot];
            page.links.showRow24 = links->showRow24;
        }
    } else if (address.row == kEnhancementRow) {
        StoreEnhancement(page, packet);
    } else if (address.row == kPageDesignationRow) {
        // DecodeDesignations does not say which kind it read, so the code is decoded again here to
        // choose the field. A packet it refuses leaves the earlier designations standing.
        const auto designation = DecodeHamming84(packet[kDesignationOffset]);
        const auto designations = DecodeDesignations(packet, address.row);
        if (designations && designation == 0) page.designations.page0 = designations;
        if (designations && designation == 4) page.designations.page4 = designations;
    }
}

void PageCollector::StoreMagazineDesignations(int magazine, const Packet& packet) {
    const auto designation = DecodeHamming84(packet[kDesignationOffset]);
    const auto designations = DecodeDesignations(packet, kMagazineDesignationRow);
    if (!designations || (designation != 0 && designation != 4)) return;
    auto& latest = designation == 0 ? magazine0_[magazine] : magazine4_[magazine];
    latest = designations;
    // Pages already collected take the packet only if they had none of its kind. One that has a
    // designation keeps it until its next header, when StartPage gives it the latest.
    for (auto& [key, page] : pages_) {
        if (key.magazine != magazine) continue;
        auto& taken = designation == 0 ? page.designations.magazine0 : page.designations.magazine4;
        if (!taken) taken = designations;
    }
}

void PageCollector::StartPage(const PageHeader& header, const Packet& packet) {
    const PageKey key{header.magazine, header.page, header.subcode};
    // Creates the page on its first header, with transmissions at 0. The subcode is part of the
    // key, so subpages 0001 and 0002 of page 100 are stored apart.
    TeletextPage& page = pages_[key];
    if (page.transmissions == 0 || (header.control & kControlErasePage)) {
        // The copies must be made before the rows are cleared. They reach back one transmission
        // only: a row missing between two erasing headers is marked as not received by the second,
        // and its older bytes no longer mend anything.
        page.erasedRows = page.rows;
        page.erasedRowReceived = page.rowReceived;
        page.rows = {};
        page.rowReceived = {};
        page.enhancements = {};
        // The magazine's designations stay, as the erase bit concerns the page's own; they are
        // refreshed just below.
        page.designations.page0.reset();
        page.designations.page4.reset();
    }
    if (magazine0_[header.magazine]) page.designations.magazine0 = magazine0_[header.magazine];
    if (magazine4_[header.magazine]) page.designations.magazine4 = magazine4_[header.magazine];
    page.magazine = header.magazine;
    page.page = header.page;
    page.subcode = header.subcode;
    page.control = header.control;
    // Must follow the test for 0 above, which recognises a new page.
    ++page.transmissions;

    // Row 0 is 8 columns of page number and the header's 32 characters, 40 in all, and then goes
    // through StoreRow, so that header text is mended like any other row.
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
    // The first arrival of a row since the erase starts from its erased copy, so the loop below
    // can mend it. Until a row arrives its copy stays out of the page, and the row counts as not
    // received.
    if (!had && page.erasedRowReceived[row]) {
        stored = page.erasedRows[row];
        had = true;
    }
    // With an earlier copy, a byte of bad parity never replaces a good one, while a good one
    // always replaces what was there. Without a copy all 40 bytes are taken, bad ones too.
    for (size_t i = 0; i < kRowColumns; ++i)
        if (!had || HasOddParity(bytes[i]) || !HasOddParity(stored[i])) stored[i] = bytes[i];
    page.rowReceived[row] = true;
}

// The pointers lead into the collector's map. Adding pages does not move them, but later packets
// change what they show, and they end with the collector.
std::vector<const TeletextPage*> PageCollector::Pages() const {
    std::vector<const TeletextPage*> out;
    out.reserve(pages_.size());
    for (const auto& [key, page] : pages_) out.push_back(&page);
    return out;
}

// One packet is chosen whole; fields are not combined from several. The pointer leads into this
// object and must not outlive it.
const Designations* DesignationPackets::First() const {
    for (const auto* packet : {&page0, &page4, &magazine0, &magazine4})
        if (*packet) return &**packet;
    return nullptr;
}

std::optional<Designations> DecodeDesignations(const Packet& packet, int row) {
    const auto designation = DecodeHamming84(packet[kDesignationOffset]);
    // An unreadable code equals neither number, so it is refused here too.
    if (designation != 0 && designation != 4) return std::nullopt;
    const auto first = DecodeHamming2418(packet.data() + kFirstTripletOffset);
    const auto second = DecodeHamming2418(packet.data() + kFirstTripletOffset + 3);
    if (!first || !second) return std::nullopt;
    // Only X/28/0 is tested for its page function and coding; X/28/4 and the M/29 packets pass
    // without it.
    if (row == kPageDesignationRow && designation == 0 && (*first & kPageFunctionAndCodingMask) != 0)
        return std::nullopt;
    // Triplet 1 bits 8-14: the default sets; bits 15-18 and triplet 2 bits
    // 1-3: the second G0 set.
    return Designations{
        .defaultSet = static_cast<int>((*first >> 7) & 0x7F),
        .secondG0 = static_cast<int>(((*first >> 14) & 0xF) | (*second & 0x7) << 4),
    };
}

Packet EncodeDesignations(int magazine, int row, int designation, const Designations& designations) {
    // Triplet 1: page function and coding 0 (a basic Level 1 page, 7 bits
    // with odd parity), then the default and second G0 sets.
    const int second = designations.secondG0.value_or(designations.defaultSet);
    std::array<uint32_t, kTripletsPerPacket> triplets{};
    // The second set is split across two triplets. Designation 0x24 for both sets gives 0x24 << 7
    // and 4 << 14 here, and 2 in the next triplet.
    triplets[0] = static_cast<uint32_t>((designations.defaultSet & 0x7F) << 7 | (second & 0xF) << 14);
    triplets[1] = static_cast<uint32_t>((second >> 4) & 0x7);
    return EncodeTripletPacket(magazine, row, designation, triplets);
}

RowCharacterSets PageCharacterSets(const TeletextPage& page, const RenderOptions& options) {
    const int option = NationalOption(page.control);
    // At level 1 the designations are passed over, which leaves the header's option and the region
    // to choose the set.
    const Designations* designations = options.level == Level::One ? nullptr : page.designations.First();
    RowCharacterSets sets{
        .primary = ResolveCharacterSet(option, designations ? std::optional(designations->defaultSet) : std::nullopt,
                                       options.region),
        .second = std::nullopt,
    };
    // The second set is designated outright, without the header's option.
    if (designations && designations->secondG0) sets.second = DesignatedSet(*designations->secondG0);
    return sets;
}

std::string RowText(const DisplayRow& row) {
    std::string out;
    for (const auto& cell : row) {
        // Parity is tested first, because the code of a damaged cell cannot be relied on to pick a
        // mosaic or a letter.
        if (cell.parityError) {
            AppendUtf8(out, kParityMark);
        } else if (cell.mosaic) {
            AppendUtf8(out, SextantCharacter(MosaicCells(cell.code)));
        } else {
            AppendUtf8(out, cell.character);
            // Unicode puts a combining mark after its base character. The cell is still one
            // column, though it adds two code points.
            if (cell.combining) AppendUtf8(out, cell.combining);
        }
    }
    return out;
}

std::string SubtitlePageNote(const TeletextPage& page) {
    if (!(page.control & kControlSubtitle)) return {};
    return "subtitle page (header bit C6): its text comes and goes with the programme; "
           "teleslice subtitles writes it as SRT or WebVTT";
}

PageRows RenderPage(const TeletextPage& page, const RenderOptions& options) {
    const RowCharacterSets sets = PageCharacterSets(page, options);
    PageRows rows{};
    // Rows not received keep their default cells. Rows 0, 23 and 24 are rendered with double
    // height disallowed.
    for (int r = 0; r < kPageRows; ++r)
        if (page.rowReceived[r]) rows[r] = RenderRow(page.rows[r], r >= 1 && r <= kLastDoubleHeightRow, sets);
    // The page number before the header's text is the receiver's, written
    // in its own characters whatever the page's set ("P1A0", not "П1А0").
    for (size_t column = 0; column < kHeaderPrefixColumns; ++column)
        rows[0][column].character = G0Character(rows[0][column].code);
    // Must come after the rows are rendered, as it changes their cells and RenderRow would
    // overwrite them.
    if (options.level != Level::One) ApplyEnhancements(page.enhancements, sets.primary, rows);
    return rows;
}

// Renders the whole page for one row, so a caller that wants several should use RenderPage. The
// row comes as it was sent, even when a double-height row above would cover it in PageText.
DisplayRow RenderPageRow(const TeletextPage& page, int r, const RenderOptions& options) {
    if (r < 0 || r >= kPageRows) return DisplayRow{};
    return RenderPage(page, options)[static_cast<size_t>(r)];
}

std::string PageText(const TeletextPage& page, const RenderOptions& options) {
    const PageRows rendered = RenderPage(page, options);
    std::string out;
    std::optional<DisplayRow> lowerHalf;  // owed to this row by a double-height row above
    for (int r = 0; r < kPageRows; ++r) {
        DisplayRow row;
        if (lowerHalf) {
            row = *lowerHalf;
            lowerHalf.reset();
        } else {
            row = rendered[static_cast<size_t>(r)];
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
    // The loop takes any hex digit in each place, so the magazine's narrower range is checked
    // here.
    if (digits[0] < 1 || digits[0] > 8) return std::nullopt;
    // The page stays in hex form, a digit to a nibble: "1a0" gives magazine 1 and page 0xA0, not
    // decimal 100.
    return std::pair{digits[0], digits[1] << 4 | digits[2]};
}

}  // namespace teleslice
