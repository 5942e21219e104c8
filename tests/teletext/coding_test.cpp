/*
 * The fast codings are checked against slow second versions built from the definitions of the
 * codes, bit by bit. SlowEncode and SlowDecode stand against the 8/4 tables, and SlowTriplet
 * against the 24/18 encoder; where the input space is small enough, every value is tried. The
 * later tests rest on those tables, using them to spell out the expected bytes of packet addresses
 * and page headers. Damage is made by flipping bits: one must be corrected and counted, two must
 * be reported as lost.
 */
#include "teletext/coding.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

namespace teleslice {
namespace {

// Bits are numbered from 0 here, while the D and P names below count from 1.
int Bit(unsigned value, int n) { return (value >> n) & 1; }

// The codeword of a nibble straight from the parity equations: bits as sent
// are P1 D1 P2 D2 P3 D3 P4 D4, each of P1..P3 makes odd a group of three data
// bits, and P4 makes the whole byte odd.
uint8_t SlowEncode(unsigned nibble) {
    const int d1 = Bit(nibble, 0), d2 = Bit(nibble, 1), d3 = Bit(nibble, 2), d4 = Bit(nibble, 3);
    // The leading 1 makes the parity odd: P1 and its three data bits together hold an odd number
    // of ones. For nibble 0 all three parity bits are 1, which gives 0x15.
    const int p1 = 1 ^ d1 ^ d3 ^ d4;
    const int p2 = 1 ^ d1 ^ d2 ^ d4;
    const int p3 = 1 ^ d1 ^ d2 ^ d3;
    unsigned byte = p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | d4 << 7;
    // Bit 6 is still clear at this point, so the count covers the other seven bits. For 0x15 it is
    // 3, already odd, and P4 stays 0.
    const int p4 = 1 ^ (std::popcount(byte) & 1);
    return static_cast<uint8_t>(byte | p4 << 6);
}

// Nearest codeword: distance 0 is clean, 1 is corrected; anything further
// (the code's distance is 4, so 2 is the next) cannot be corrected.
uint8_t SlowDecode(uint8_t byte) {
    // Codewords differ in at least four bits, so at most one of them lies within distance 1 of a
    // byte and the order of the search does not matter.
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        const int distance = std::popcount(static_cast<unsigned>(byte ^ SlowEncode(nibble)));
        if (distance == 0) return static_cast<uint8_t>(nibble);
        // The flag is combined with the nibble, so one table entry tells both the value and that
        // it was repaired.
        if (distance == 1) return static_cast<uint8_t>(nibble | kHammingCorrected);
    }
    return kHammingUncorrectable;
}

TEST(Hamming84, EncodeTableHoldsTheCodewordOfEveryNibble) {
    for (unsigned nibble = 0; nibble < 16; ++nibble) EXPECT_EQ(kHamming84Encode[nibble], SlowEncode(nibble)) << nibble;
}

// Of the 256 bytes, 16 are codewords, 16 * 8 = 128 are one bit away from one, and the remaining
// 112 cannot be corrected.
TEST(Hamming84, DecodeTableMatchesNearestCodewordForEveryByte) {
    for (unsigned byte = 0; byte < 256; ++byte)
        EXPECT_EQ(kHamming84Decode[byte], SlowDecode(static_cast<uint8_t>(byte))) << "byte " << byte;
}

TEST(Hamming84, DecodeCountsCorrectedAndLostBytes) {
    // One set of counts runs through all three calls, so the totals also show that the clean byte
    // adds to neither.
    HammingCounts counts;
    EXPECT_EQ(DecodeHamming84(0x15, &counts), 0);
    EXPECT_EQ(DecodeHamming84(0x15 ^ 0x80, &counts), 0);  // one bit wrong
    EXPECT_EQ(DecodeHamming84(0x15 ^ 0x81, &counts), std::nullopt);  // two bits wrong
    EXPECT_EQ(counts.corrected, 1u);
    EXPECT_EQ(counts.uncorrectable, 1u);
}

// A triplet from the code's definition: data bits fill positions 3, 5-7,
// 9-15 and 17-23 in order; parity bit 2^k makes odd the positions with bit k
// set; bit 24 makes all 24 odd.
uint32_t SlowTriplet(uint32_t data) {
    uint32_t bits = 0;
    int next = 0;
    // Positions that are powers of two are reserved for parity. The data index advances only at
    // the others, which leaves 23 - 5 = 18 data bits.
    for (int position = 1; position <= 23; ++position)
        if (!std::has_single_bit(static_cast<unsigned>(position))) bits |= ((data >> next++) & 1u) << (position - 1);
    // Position 2^k is itself in the group it completes but still reads 0 while the ones are
    // counted. It belongs to no other group, so the five parity bits can be set in any order. Data
    // 0 sets all five, giving 0x808B.
    for (int k = 0; k < 5; ++k) {
        int ones = 0;
        for (int position = 1; position <= 23; ++position)
            if (position & (1 << k)) ones += (bits >> (position - 1)) & 1;
        if (ones % 2 == 0) bits |= 1u << ((1 << k) - 1);
    }
    // This must come last because it covers the five parity bits as well. 0x808B has five ones, so
    // bit 24 stays clear.
    if (std::popcount(bits) % 2 == 0) bits |= 1u << 23;
    return bits;
}

// The lowest eight bits go first, which puts position 1 in bit 0 of the first byte.
std::array<uint8_t, 3> Bytes(uint32_t bits) {
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16)};
}

TEST(Hamming2418, EveryDataValueEncodesAsTheDefinitionAndDecodesBack) {
    for (uint32_t data = 0; data <= kTripletMask; ++data) {
        const auto bytes = EncodeHamming2418(data);
        // Stopping at the first mismatch keeps one mistake from filling the log with hundreds of
        // thousands of failures.
        ASSERT_EQ(bytes, Bytes(SlowTriplet(data))) << data;
        ASSERT_EQ(DecodeHamming2418(bytes.data()), data) << data;
    }
}

TEST(Hamming2418, OneWrongBitIsCorrectedAndTwoAreLost) {
    // The fixed seed makes a failure come back with the same data and bit numbers.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const uint32_t data = random() & kTripletMask;
        const uint32_t bits = SlowTriplet(data);
        for (int i = 0; i < 24; ++i) {
            // Fresh counts for each bit let the checks below expect exactly 1 every time.
            HammingCounts counts;
            EXPECT_EQ(DecodeHamming2418(Bytes(bits ^ 1u << i).data(), &counts), data) << data << " bit " << i;
            EXPECT_EQ(counts.corrected, 1u);
            // The step from i is 1 to 23, modulo 24, so j differs from i. If they were equal the
            // two flips would cancel and the triplet would decode cleanly.
            const int j = static_cast<int>((i + 1 + random() % 23) % 24);
            EXPECT_EQ(DecodeHamming2418(Bytes(bits ^ 1u << i ^ 1u << j).data(), &counts), std::nullopt)
                << data << " bits " << i << " " << j;
            EXPECT_EQ(counts.uncorrectable, 1u);
        }
    }
}

TEST(OddParity, MatchesTheCountOfOneBitsForEveryByte) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(HasOddParity(static_cast<uint8_t>(byte)), std::popcount(byte) % 2 == 1) << byte;
        EXPECT_TRUE(HasOddParity(WithOddParity(static_cast<uint8_t>(byte))));
        // Only the top bit may change; the seven bits of the character pass through.
        EXPECT_EQ(WithOddParity(static_cast<uint8_t>(byte)) & 0x7F, byte & 0x7F);
    }
}

TEST(PacketAddress, EveryMagazineAndRowRoundTrips) {
    const std::array<uint8_t, kRowColumns> text{};
    for (int magazine = 1; magazine <= 8; ++magazine) {
        // Row 0 is left out because it is the page header, which has its own encoder and is tested
        // below.
        for (int row = 1; row < 32; ++row) {
            const auto address = DecodeAddress(EncodeRowPacket(magazine, row, text));
            ASSERT_TRUE(address);
            EXPECT_EQ(address->magazine, magazine);
            EXPECT_EQ(address->row, row);
        }
    }
}

// Three bits cannot hold the number 8, so it is sent as 0 and must be turned back when decoding.
TEST(PacketAddress, MagazineBitsZeroAreMagazineEight) {
    Packet packet{};
    packet[0] = kHamming84Encode[0x0];  // magazine bits 000, row bit 0
    packet[1] = kHamming84Encode[0x0];
    const auto address = DecodeAddress(packet);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->magazine, 8);
    EXPECT_EQ(address->row, 0);
}

TEST(PageHeader, FieldsRoundTripThroughTheirHammingBytes) {
    // The second case fills every field: the subcode digits S2 and S4 have only three and two
    // bits, hence 0x3F7F, and control bits 4 to 14 give 0x7FF0. The spare bits of those two digits
    // carry C4 to C6, so a wrong mask would leak one field into the other.
    const std::array<PageHeader, 4> cases = {{
        {.magazine = 1, .page = 0x00, .subcode = 0x0000, .control = 0},
        {.magazine = 8, .page = 0xFF, .subcode = 0x3F7F, .control = 0x7FF0},
        {.magazine = 3, .page = 0x9A, .subcode = 0x0001, .control = kControlErasePage | kControlMagazineSerial},
        {.magazine = 5, .page = 0x42, .subcode = 0x2345, .control = kControlSubtitle | kControlInhibitDisplay},
    }};
    std::array<uint8_t, kHeaderTextColumns> text;
    text.fill('A');
    for (const PageHeader& header : cases) {
        const Packet packet = EncodeHeaderPacket(header, text);
        const auto address = DecodeAddress(packet);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->row, 0);
        const auto decoded = DecodePageHeader(packet, *address);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->magazine, header.magazine);
        EXPECT_EQ(decoded->page, header.page);
        EXPECT_EQ(decoded->subcode, header.subcode);
        EXPECT_EQ(decoded->control, header.control);
        for (size_t i = 0; i < kHeaderTextColumns; ++i) EXPECT_EQ(packet[kHeaderTextOffset + i], WithOddParity('A'));
    }
}

TEST(PageHeader, HeaderBytesInTransmissionOrder) {
    // Page 1A3, subcode 0x1234 (S1 4, S2 3, S3 2, S4 1), C4 and C14 set.
    const PageHeader header{.magazine = 1, .page = 0xA3, .subcode = 0x1234, .control = kControlErasePage | 1u << 14};
    const Packet packet = EncodeHeaderPacket(header, std::array<uint8_t, kHeaderTextColumns>{});
    EXPECT_EQ(packet[2], kHamming84Encode[0x3]);        // page units
    EXPECT_EQ(packet[3], kHamming84Encode[0xA]);        // page tens
    EXPECT_EQ(packet[4], kHamming84Encode[0x4]);        // S1
    EXPECT_EQ(packet[5], kHamming84Encode[0x3 | 0x8]);  // S2 and C4
    EXPECT_EQ(packet[6], kHamming84Encode[0x2]);        // S3
    EXPECT_EQ(packet[7], kHamming84Encode[0x1]);        // S4, C5, C6
    EXPECT_EQ(packet[8], kHamming84Encode[0x0]);        // C7 to C10
    EXPECT_EQ(packet[9], kHamming84Encode[0x8]);        // C11 to C14
}

TEST(PageHeader, UncorrectableFieldLosesTheHeader) {
    Packet packet = EncodeHeaderPacket({.magazine = 2, .page = 0x10}, std::array<uint8_t, kHeaderTextColumns>{});
    packet[6] ^= 0x03;  // two bits of S3
    HammingCounts counts;
    // One unreadable field rejects the whole header, so a page is not filed under a wrong subcode.
    EXPECT_FALSE(DecodePageHeader(packet, {.magazine = 2, .row = 0}, &counts));
    EXPECT_EQ(counts.uncorrectable, 1u);
}

// The page byte is shown as two hexadecimal digits, so the leading zero of 0x00 must be kept:
// magazine 1 gives 100, not 10.
TEST(PageNumber, HexDigitsAfterTheMagazine) {
    EXPECT_EQ(PageNumberText(1, 0x00), "100");
    EXPECT_EQ(PageNumberText(8, 0xFF), "8FF");
    EXPECT_EQ(PageNumberText(2, 0x3A), "23A");
}

}  // namespace
}  // namespace teleslice
