// Page addresses of six Hamming 8/4 bytes, magazine relative to the
// packet's own, and packet X/27/0 with its coloured and index links.
#include "teletext/page_links.h"

#include <fmt/format.h>

namespace teleslice {

namespace {

// X/27/0: the designation code, six addresses, the link control byte and
// the two bytes of the page check word.
constexpr size_t kDesignationByte = 2;
constexpr size_t kFirstLinkByte = 3;
constexpr size_t kLinkControlByte = kFirstLinkByte + kLinkSlots * kPageAddressBytes;  // 39
static_assert(kLinkControlByte + 3 == kPacketBytes, "link control, then the two check word bytes, end the packet");
// The top bit of the decoded control nibble. The other three bits are ignored on reading and sent
// as 0.
constexpr uint8_t kLinkControlRow24 = 0x8;

// Indexed by LinkSlot, so the order here must follow that enumeration.
constexpr std::array<std::string_view, kLinkSlots> kSlotNames = {"red", "green", "yellow", "cyan", "fifth", "index"};

}  // namespace

// Decodes all six bytes even after one has failed, so that counts takes in the whole address.
std::optional<PageAddress> DecodePageAddress(std::span<const uint8_t, kPageAddressBytes> bytes, int packetMagazine,
                                             HammingCounts* counts) {
    std::array<uint8_t, kPageAddressBytes> n{};
    bool whole = true;
    for (size_t i = 0; i < n.size(); ++i) {
        const auto value = DecodeHamming84(bytes[i], counts);
        whole = whole && value.has_value();
        // The 0 for an unreadable byte only fills the place: whole is then false and the address
        // is dropped below.
        n[i] = value.value_or(0);
    }
    if (!whole) return std::nullopt;
    // 0: page units, 1: page tens, 2: S1, 3: S2 and M1, 4: S3, 5: S4, M2 and M3.
    // The three M bits are added (exclusive or) to the packet's magazine.
    const int relative = (n[3] >> 3) | (n[5] >> 2) << 1;
    // Magazine 8 is 0 in three bits. From a packet of magazine 1, relative 1 gives 1 ^ 1 = 0,
    // which is written back as 8.
    const int magazine = (packetMagazine & 0x7) ^ relative;
    // Nibbles 5 and 2 for units and tens make page 0x25. Bits 7, 14 and 15 of the subcode have no
    // place in the bytes and stay clear, so the largest value is 3F7F, the one that means any
    // subpage.
    return PageAddress{
        .magazine = magazine == 0 ? 8 : magazine,
        .page = n[1] << 4 | n[0],
        .subcode = static_cast<uint16_t>(n[2] | (n[3] & 0x7) << 4 | n[4] << 8 | (n[5] & 0x3) << 12),
    };
}

std::array<uint8_t, kPageAddressBytes> EncodePageAddress(const PageAddress& a, int packetMagazine) {
    // Exclusive or undoes itself, so decoding with the same packetMagazine restores the magazine:
    // 8 sent from magazine 1 is (8 ^ 1) & 7 = 1.
    const unsigned relative = static_cast<unsigned>((a.magazine ^ packetMagazine) & 0x7);
    const unsigned s = a.subcode;
    // Each value is masked to four bits, as it indexes the 16 codes of the Hamming 8/4 table.
    // Subcode bits 7, 14 and 15 are dropped.
    const std::array<unsigned, kPageAddressBytes> nibbles = {
        static_cast<unsigned>(a.page) & 0xF,
        (static_cast<unsigned>(a.page) >> 4) & 0xF,
        s & 0xF,
        ((s >> 4) & 0x7) | (relative & 1) << 3,
        (s >> 8) & 0xF,
        ((s >> 12) & 0x3) | (relative >> 1) << 2,
    };
    std::array<uint8_t, kPageAddressBytes> bytes;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = kHamming84Encode[nibbles[i]];
    return bytes;
}

// Counts the fifth slot too, which LinksText leaves out, so this can be true while that text is
// empty.
bool PageLinks::Any() const {
    for (const auto& slot : slots)
        if (slot) return true;
    return false;
}

std::optional<PageLinks> DecodeEditorialLinks(const Packet& packet, const PacketAddress& address,
                                              HammingCounts* counts) {
    if (address.row != kLinksRow) return std::nullopt;
    const auto designation = DecodeHamming84(packet[kDesignationByte], counts);
    // An unreadable designation is an empty optional, which compares unequal to 0 and so also ends
    // here.
    if (designation != kEditorialLinksDesignation) return std::nullopt;
    PageLinks links;
    for (size_t slot = 0; slot < kLinkSlots; ++slot) {
        const auto bytes = std::span(packet).subspan(kFirstLinkByte + slot * kPageAddressBytes).first<kPageAddressBytes>();
        const auto target = DecodePageAddress(bytes, address.magazine, counts);
        // A damaged address costs its own slot only; the loop goes on to the next.
        if (target && !IsNoPage(*target)) links.slots[slot] = target;
    }
    const auto control = DecodeHamming84(packet[kLinkControlByte], counts);
    // An unreadable control byte counts as the bit being clear.
    links.showRow24 = control && (*control & kLinkControlRow24);
    return links;
}

Packet EncodeEditorialLinks(int magazine, const PageLinks& links) {
    Packet packet{};
    // The row's lowest bit shares a nibble with the magazine, the other four fill the next byte:
    // row 27 gives 1 here and 13 there.
    packet[0] = kHamming84Encode[(magazine & 0x7) | (kLinksRow & 0x1) << 3];
    packet[1] = kHamming84Encode[(kLinksRow >> 1) & 0xF];
    packet[kDesignationByte] = kHamming84Encode[kEditorialLinksDesignation];
    for (size_t slot = 0; slot < kLinkSlots; ++slot) {
        // The default address has page FF, which DecodeEditorialLinks turns back into an empty
        // slot.
        const PageAddress target = links.slots[slot].value_or(PageAddress{});
        // Must be the magazine put in the first byte, because a reader takes the addresses
        // relative to it.
        const auto bytes = EncodePageAddress(target, magazine);
        std::copy(bytes.begin(), bytes.end(), packet.begin() + kFirstLinkByte + slot * kPageAddressBytes);
    }
    packet[kLinkControlByte] = kHamming84Encode[links.showRow24 ? kLinkControlRow24 : 0];
    return packet;
}

std::string_view LinkSlotName(size_t slot) { return slot < kSlotNames.size() ? kSlotNames[slot] : "?"; }

std::string PageAddressText(const PageAddress& address) {
    std::string text = PageNumberText(address.magazine, address.page);
    // The subcode is four hex digits, so subcode 3 of page 101 reads "101/0003".
    if (address.subcode != kAnySubcode) text += fmt::format("/{:04X}", address.subcode);
    return text;
}

std::string LinksText(const PageLinks& links) {
    std::string text;
    for (size_t slot = 0; slot < kLinkSlots; ++slot) {
        if (slot == kLinkFifth || !links.slots[slot]) continue;
        // An empty text marks the first link printed, whichever slot it is, so skipped slots leave
        // no stray comma.
        text += fmt::format("{}{} {}", text.empty() ? "links: " : ", ", LinkSlotName(slot),
                            PageAddressText(*links.slots[slot]));
    }
    return text;
}

}  // namespace teleslice
