// Page addresses carried inside packets (the links of packet X/27/0 and the
// initial page of packet 8/30): six Hamming 8/4 bytes naming a page and a
// subcode, the magazine given relative to the packet's own. And the
// editorial links of X/27/0: the four coloured keys and the index key.
#pragma once

#include "teletext/coding.h"

#include <array>
#include <optional>
#include <span>
#include <string>

namespace teleslice {

constexpr size_t kPageAddressBytes = 6;
// A subcode of 3F7F asks for whichever subpage is on the air.
constexpr uint16_t kAnySubcode = 0x3F7F;

struct PageAddress {
    int magazine = 8;  // 1 to 8
    int page = kTimeFillingPage;
    uint16_t subcode = kAnySubcode;
    auto operator<=>(const PageAddress&) const = default;
};

// Nothing when one of the six bytes cannot be corrected. packetMagazine is
// the magazine of the packet the address came in (1 to 8).
std::optional<PageAddress> DecodePageAddress(std::span<const uint8_t, kPageAddressBytes> bytes, int packetMagazine,
                                             HammingCounts* counts = nullptr);
std::array<uint8_t, kPageAddressBytes> EncodePageAddress(const PageAddress& address, int packetMagazine);

// Page FF is the standard's "no page": a link slot left empty.
constexpr bool IsNoPage(const PageAddress& address) { return address.page == kTimeFillingPage; }

// The six links of X/27/0, in the order sent: red, green, yellow and cyan
// keys, a fifth that presentation level 1 leaves unused, and the index key.
enum LinkSlot : size_t { kLinkRed, kLinkGreen, kLinkYellow, kLinkCyan, kLinkFifth, kLinkIndex, kLinkSlots };

struct PageLinks {
    // Empty where the slot was never received intact, or names no page.
    std::array<std::optional<PageAddress>, kLinkSlots> slots{};
    // The link control bit: row 24 shows the link prompts.
    bool showRow24 = false;
    bool Any() const;
};

constexpr int kLinksRow = 27;
constexpr uint8_t kEditorialLinksDesignation = 0;
// X/27/0 to X/27/3: the designation code, six addresses, the link control
// byte and the two bytes of the page check word.
constexpr size_t kFirstLinkByte = 3;
constexpr size_t kLinkControlByte = kFirstLinkByte + kLinkSlots * kPageAddressBytes;  // 39
static_assert(kLinkControlByte + 3 == kPacketBytes, "link control, then the two check word bytes, end the packet");
// X/27/4 and above carry triplets instead of addresses.
constexpr int kFirstTripletLinksDesignation = 4;

// Packet X/27 with designation code 0. Nothing when the packet is another
// X/27 or its designation cannot be read; a link whose bytes cannot be
// corrected, or that names no page, is left empty.
std::optional<PageLinks> DecodeEditorialLinks(const Packet& packet, const PacketAddress& address,
                                              HammingCounts* counts = nullptr);
// Empty slots are sent as no page. The page check word is sent as 0000: it
// is not computed, and the tool does not read it either.
Packet EncodeEditorialLinks(int magazine, const PageLinks& links);

// "red", "green", "yellow", "cyan", "fifth", "index".
std::string_view LinkSlotName(size_t slot);

// "101", or "101/0003" for a link to one subpage.
std::string PageAddressText(const PageAddress& address);

// "links: red 101, green 102, index 100", or empty when the page has none
// (the fifth slot is left out: nothing shows it).
std::string LinksText(const PageLinks& links);

}  // namespace teleslice
