/*
 * Checks that editorial links survive encoding and decoding, and that damage costs no more than
 * the part it hits. SomeLinks supplies one mixed set of filled and empty slots, which the packet
 * tests encode, corrupt byte by byte and decode again. Damage is made by flipping bits in Hamming
 * 8/4 bytes, where one wrong bit is corrected and two are detected as unreadable.
 */
#include "teletext/page_links.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

// Slots not set here stay empty, so the tests also see gaps between links. Red and index leave the
// subcode at its default, which LinksText does not print.
PageLinks SomeLinks() {
    PageLinks links;
    links.slots[kLinkRed] = PageAddress{.magazine = 1, .page = 0x01};
    links.slots[kLinkGreen] = PageAddress{.magazine = 8, .page = 0x88, .subcode = 0x0003};
    links.slots[kLinkCyan] = PageAddress{.magazine = 2, .page = 0xA5, .subcode = 0x3F7E};
    links.slots[kLinkIndex] = PageAddress{.magazine = 1, .page = 0x00};
    links.showRow24 = true;
    return links;
}

TEST(PageAddress, MagazineIsRelativeToThePacketsOwn) {
    for (int packetMagazine = 1; packetMagazine <= 8; ++packetMagazine)
        for (int magazine = 1; magazine <= 8; ++magazine)
            for (const uint16_t subcode : {0x0000, 0x3F7F, 0x1234, 0x2070}) {
                // 0x3F7F sets each bit a subcode can have, so a magazine bit spilling into its
                // neighbours would show.
                const PageAddress sent{.magazine = magazine, .page = 0x5A, .subcode = subcode};
                const auto bytes = EncodePageAddress(sent, packetMagazine);
                EXPECT_EQ(DecodePageAddress(bytes, packetMagazine), sent) << packetMagazine << " " << magazine;
            }
    // The same magazine is sent as no M bits: byte 3 holds S2 alone.
    const auto bytes = EncodePageAddress({.magazine = 3, .page = 0x00, .subcode = 0x0070}, 3);
    // The subcode's tens digit is 7, which fills three bits; a magazine bit would make the value
    // 0xF.
    EXPECT_EQ(bytes[3], kHamming84Encode[0x7]);
    EXPECT_EQ(bytes[5], kHamming84Encode[0x0]);
}

TEST(EditorialLinks, RoundTripEverySlot) {
    const PageLinks sent = SomeLinks();
    const Packet packet = EncodeEditorialLinks(1, sent);
    const auto address = DecodeAddress(packet);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->row, 27);
    const auto got = DecodeEditorialLinks(packet, *address);
    ASSERT_TRUE(got);
    for (size_t slot = 0; slot < kLinkSlots; ++slot) EXPECT_EQ(got->slots[slot], sent.slots[slot]) << slot;
    EXPECT_TRUE(got->showRow24);
    EXPECT_EQ(LinksText(*got), "links: red 101, green 888/0003, cyan 2A5/3F7E, index 100");
}

TEST(EditorialLinks, MalformedPacketsInventNothing) {
    const Packet good = EncodeEditorialLinks(1, SomeLinks());
    const PacketAddress address{.magazine = 1, .row = 27};
    // Designation unreadable, or another designation (a compositional link):
    // no links at all.
    Packet p = good;
    // Two flipped bits are beyond correction.
    p[2] ^= 0x03;
    EXPECT_FALSE(DecodeEditorialLinks(p, address));
    p = good;
    p[2] = kHamming84Encode[4];
    EXPECT_FALSE(DecodeEditorialLinks(p, address));
    // Not row 27.
    EXPECT_FALSE(DecodeEditorialLinks(good, {.magazine = 1, .row = 26}));
    // A damaged byte loses its own link only; one bit wrong is corrected.
    for (size_t slot = 0; slot < kLinkSlots; ++slot)
        for (size_t i = 0; i < kPageAddressBytes; ++i) {
            p = good;
            // Links start at byte 3 and take six bytes each, so slot 1, byte 2 is byte 11. 0x81
            // flips two bits, which loses the link.
            p[3 + slot * 6 + i] ^= 0x81;
            auto got = DecodeEditorialLinks(p, address);
            ASSERT_TRUE(got);
            for (size_t other = 0; other < kLinkSlots; ++other)
                EXPECT_EQ(got->slots[other], other == slot ? std::nullopt : SomeLinks().slots[other]) << slot << i;
            // Flips one of the two bits back, leaving a single error that must be corrected.
            p[3 + slot * 6 + i] ^= 0x01;
            got = DecodeEditorialLinks(p, address);
            EXPECT_EQ(got->slots[slot], SomeLinks().slots[slot]) << slot << i;
        }
    // An unreadable link control byte leaves the prompts off.
    p = good;
    p[39] ^= 0x03;
    EXPECT_FALSE(DecodeEditorialLinks(p, address)->showRow24);
    // Empty slots are sent as page FF and come back empty.
    const auto none = DecodeEditorialLinks(EncodeEditorialLinks(5, PageLinks{}), {.magazine = 5, .row = 27});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Any());
    EXPECT_EQ(LinksText(*none), "");
}

}  // namespace
}  // namespace teleslice
