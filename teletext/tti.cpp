/*
 * Turns one teletext page into the text of a page file and maps header control bits to and from
 * its page status word. The text is built front to back in one string: five fixed lines, the rows
 * received, X/26 packets, X/28 designations, then the links. Row bytes and triplets pass through
 * separate helpers, because each needs its own way of staying printable. Designations are kept
 * decoded in the page, so they are encoded into a packet again before their triplets can be
 * written.
 */
#include "teletext/tti.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

namespace {

// C5 to C11 in order from bit 0 of the page status.
constexpr int kFirstStatusControl = 5;
constexpr int kLastStatusControl = 11;
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kNoLink = "8FF";
constexpr int kCycleSeconds = 8;

// The parity bit goes before the comparison, so 0x8D becomes 0x0D and is written as ESC 'M'.
// Escaping also keeps a CR or LF code in a row from ending the line early.
void AppendText(std::string& out, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(bytes[i] & 0x7F);
        if (c < 0x20) {
            out += static_cast<char>(kTtiEscape);
            out += static_cast<char>(c + kTtiEscapeOffset);
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Data 0x41 gives parts 1, 1 and 0, written "AA@". Each character falls between 0x40 and 0x7F, so
// none can be mistaken for a comma or a line end.
void AppendTriplets(std::string& out, int row, int designation, const std::array<std::array<uint8_t, 3>, kTripletsPerPacket>& triplets) {
    out += fmt::format("OL,{},", row);
    out += static_cast<char>(kTtiSixBitsOffset + designation);
    for (const auto& bytes : triplets) {
        const uint32_t data = DecodeHamming2418(bytes.data()).value_or(0);
        for (int part = 0; part < 3; ++part) out += static_cast<char>(kTtiSixBitsOffset + ((data >> (6 * part)) & 0x3F));
    }
    out += kLineEnd;
}

}  // namespace

uint16_t TtiPageStatus(uint16_t control) {
    uint16_t status = kTtiTransmitPage;
    if (control & kControlErasePage) status |= kTtiErasePage;
    // Control bit c moves down by five: C6, bit 6, becomes status bit 1, 0x0002. C4 lies outside
    // this run and is handled above.
    for (int c = kFirstStatusControl; c <= kLastStatusControl; ++c)
        if (control & (1u << c)) status |= static_cast<uint16_t>(1u << (c - kFirstStatusControl));
    status |= static_cast<uint16_t>(NationalOption(control) << kTtiNationalShift);
    return status;
}

// The transmit bit is ignored here, while TtiPageStatus always sets it, so a status without it
// does not survive a round trip.
uint16_t ControlOfTtiPageStatus(uint16_t status) {
    uint16_t control = 0;
    if (status & kTtiErasePage) control |= kControlErasePage;
    for (int c = kFirstStatusControl; c <= kLastStatusControl; ++c)
        if (status & (1u << (c - kFirstStatusControl))) control |= static_cast<uint16_t>(1u << c);
    control |= NationalOptionControl((status >> kTtiNationalShift) & 0x7);
    return control;
}

std::string PageTti(const TeletextPage& page, const std::string& description) {
    std::string out;
    out += fmt::format("DE,{}{}", description, kLineEnd);
    out += fmt::format("PN,{}{:02X}{}", PageNumberText(page.magazine, page.page), page.subcode & 0xFF, kLineEnd);
    out += fmt::format("SC,{:04X}{}", page.subcode, kLineEnd);
    out += fmt::format("PS,{:04X}{}", TtiPageStatus(page.control), kLineEnd);
    out += fmt::format("CT,{},T{}", kCycleSeconds, kLineEnd);
    for (int r = 0; r < kPageRows; ++r) {
        // A row never received gets no line at all, which keeps it distinct from a row received
        // blank.
        if (!page.rowReceived[r]) continue;
        out += fmt::format("OL,{},", r);
        if (r == 0) {
            out.append(kHeaderPrefixColumns, ' ');
            AppendText(out, page.rows[0].data() + kHeaderPrefixColumns, kHeaderTextColumns);
        } else {
            AppendText(out, page.rows[r].data(), kRowColumns);
        }
        out += kLineEnd;
    }
    for (int d = 0; d < static_cast<int>(page.enhancements.packets.size()); ++d)
        if (page.enhancements.received[d]) AppendTriplets(out, kEnhancementRow, d, page.enhancements.packets[d]);
    // X/28/0 format 1 and X/28/4 as the page keeps them: their designations,
    // written back as the triplets that carry them.
    for (const auto& [designation, kept] : {std::pair{0, &page.designations.page0}, std::pair{4, &page.designations.page4}}) {
        // kept points to an optional: one dereference tests for presence, the second reaches the
        // designations.
        if (!*kept) continue;
        const Packet packet = EncodeDesignations(page.magazine, kPageDesignationRow, designation, **kept);
        std::array<std::array<uint8_t, 3>, kTripletsPerPacket> triplets;
        for (size_t i = 0; i < triplets.size(); ++i)
            std::copy_n(packet.begin() + kFirstTripletOffset + 3 * i, 3, triplets[i].begin());
        AppendTriplets(out, kPageDesignationRow, designation, triplets);
    }
    if (page.links.Any()) {
        out += "FL";
        // Once one link exists every slot is written, since a link is known only by its position.
        for (const auto& slot : page.links.slots)
            out += "," + (slot ? PageNumberText(slot->magazine, slot->page) : std::string(kNoLink));
        out += kLineEnd;
    }
    return out;
}

std::string TtiFileName(const TeletextPage& page) {
    // The full subcode keeps subpages apart that share a low byte: 0x0102 and 0x0002 both end the
    // PN line in 02.
    return fmt::format("P{}-{:04X}.tti", PageNumberText(page.magazine, page.page), page.subcode);
}

}  // namespace teleslice
