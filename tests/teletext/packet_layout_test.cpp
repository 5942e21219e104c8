/*
 * Checks which error-protecting code each byte of a teletext packet is taken to carry, and whether
 * a single received byte passes under its code. The first test turns the protection of a whole
 * packet into a string of letters, so one comparison covers the layout and a mismatch shows the
 * byte position. The second feeds good and damaged bytes straight to the check, with no packet
 * around them.
 */
#include "teletext/packet_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace teleslice {
namespace {

// A packet's protection as one letter a byte: h Hamming 8/4, t Hamming
// 24/18, p parity, - none.
std::string Letters(const PacketProtection& protection) {
    std::string out;
    for (const ByteProtection p : protection) {
        switch (p) {
        case ByteProtection::kHamming84: out += 'h'; break;
        case ByteProtection::kHamming2418: out += 't'; break;
        case ByteProtection::kOddParity: out += 'p'; break;
        case ByteProtection::kNone: out += '-'; break;
        }
    }
    return out;
}
// A row alone doesn't tell the magazine, so row 30 asked for this way has nothing checked after
// its two address bytes.
std::string Letters(int row, std::optional<uint8_t> designation) { return Letters(ProtectionOf(row, designation)); }
std::string Letters(const PacketAddress& address, std::optional<uint8_t> designation) {
    return Letters(ProtectionOf(address, designation));
}

TEST(PacketLayout, EachRowsBytesHaveTheirCode) {
    const std::string triplets(39, 't');
    struct Case {
        int row;
        std::optional<uint8_t> designation;
        std::string expected;
    };
    // Each expected string has 42 letters, one a byte, e.g. 3 + 37 + 2 for row 27 with designation
    // 0. Without a designation, row 26 keeps its third byte's code but has no check on the rest.
    const Case cases[] = {
        {0, std::nullopt, "hhhhhhhhhh" + std::string(32, 'p')},
        {1, std::nullopt, "hh" + std::string(40, 'p')},
        {25, std::nullopt, "hh" + std::string(40, 'p')},
        {26, 0, "hhh" + triplets},
        {26, std::nullopt, "hhh" + std::string(39, '-')},
        {27, 0, "hhh" + std::string(37, 'h') + "--"},
        {27, 4, "hhh" + triplets},
        {28, 0, "hhh" + triplets},
        {29, 4, "hhh" + triplets},
        {30, 0, "hh" + std::string(40, '-')},
        {31, 0, "hh" + std::string(40, '-')},
    };
    for (const Case& c : cases) EXPECT_EQ(Letters(c.row, c.designation), c.expected) << c.row;
    // Packet 8/30 in magazine 8: the initial page, format 2's data, the
    // status display; row 30 of another magazine is independent data.
    EXPECT_EQ(Letters({.magazine = 8, .row = 30}, 0), std::string(9, 'h') + std::string(13, '-') + std::string(20, 'p'));
    // Designation 2 extends Hamming 8/4 over the 13 bytes left unchecked under designation 0: 9 +
    // 13 = 22.
    EXPECT_EQ(Letters({.magazine = 8, .row = 30}, 2), std::string(22, 'h') + std::string(20, 'p'));
    EXPECT_EQ(Letters({.magazine = 1, .row = 30}, 0), "hh" + std::string(40, '-'));
    EXPECT_EQ(Letters({.magazine = 1, .row = 5}, std::nullopt), Letters(5, std::nullopt));
}

TEST(PacketLayout, ChecksPassAsTheirCodesAllow) {
    EXPECT_TRUE(PassesCheck(ByteProtection::kHamming84, kHamming84Encode[5]));
    EXPECT_TRUE(PassesCheck(ByteProtection::kHamming84, kHamming84Encode[5] ^ 0x10));  // corrected
    // Two flipped bits are more than Hamming 8/4 can correct, but it still detects them.
    EXPECT_FALSE(PassesCheck(ByteProtection::kHamming84, kHamming84Encode[5] ^ 0x11));
    EXPECT_TRUE(PassesCheck(ByteProtection::kOddParity, WithOddParity('A')));
    // 'A' is 0x41, with two bits set, so it fails until the parity bit makes three.
    EXPECT_FALSE(PassesCheck(ByteProtection::kOddParity, 'A'));
    EXPECT_TRUE(PassesCheck(ByteProtection::kNone, 0));
}

}  // namespace
}  // namespace teleslice
