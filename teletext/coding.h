// Teletext packet coding: Hamming 8/4 for addresses and page-header fields,
// Hamming 24/18 for the triplets of enhancement and designation packets, odd
// parity for display bytes, the packet address and the page header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace teleslice {

constexpr size_t kPacketBytes = 42;         // bytes after the framing code
constexpr size_t kRowColumns = 40;          // display bytes of rows 1 to 24
constexpr size_t kHeaderTextColumns = 32;   // display bytes of the page header
constexpr size_t kHeaderTextOffset = 10;    // packet byte of the first header character
// Columns of row 0 before the header's text: the receiver shows its page number there.
constexpr size_t kHeaderPrefixColumns = kRowColumns - kHeaderTextColumns;
constexpr int kPageRows = 25;               // row 0 (header) and rows 1 to 24
constexpr int kTimeFillingPage = 0xFF;      // a header that ends a page and starts none

using Packet = std::array<uint8_t, kPacketBytes>;

// Entry b: the data nibble of Hamming 8/4 byte b in bits 0-3, bit 4 set when
// one bit was wrong and has been corrected; kHammingUncorrectable when two
// bits are wrong. Checked against a minimum-distance decoder in the tests.
extern const std::array<uint8_t, 256> kHamming84Decode;
// The codeword of each nibble.
extern const std::array<uint8_t, 16> kHamming84Encode;
constexpr uint8_t kHammingUncorrectable = 0xFF;
constexpr uint8_t kHammingCorrected = 0x10;

// Hamming 8/4 bytes seen while reading a packet.
struct HammingCounts {
    uint64_t corrected = 0;      // one bit wrong, corrected
    uint64_t uncorrectable = 0;  // two bits wrong, the field is lost
};

// The nibble of a Hamming 8/4 byte, or nothing when it cannot be corrected.
std::optional<uint8_t> DecodeHamming84(uint8_t byte, HammingCounts* counts = nullptr);

constexpr bool HasOddParity(uint8_t byte) { return (__builtin_popcount(byte) & 1) != 0; }
constexpr uint8_t WithOddParity(uint8_t sevenBits) {
    sevenBits &= 0x7F;
    return HasOddParity(sevenBits) ? sevenBits : static_cast<uint8_t>(sevenBits | 0x80);
}

struct PacketAddress {
    int magazine;  // 1 to 8 (magazine bits 0 are magazine 8)
    int row;       // 0 to 31; 0 is the page header
};

std::optional<PacketAddress> DecodeAddress(const Packet& packet, HammingCounts* counts = nullptr);

// Control bits C4 to C14 of a page header, as bit n of PageHeader::control.
enum PageControl : uint16_t {
    kControlErasePage = 1u << 4,
    kControlNewsflash = 1u << 5,
    kControlSubtitle = 1u << 6,
    kControlSuppressHeader = 1u << 7,
    kControlUpdate = 1u << 8,
    kControlInterruptedSequence = 1u << 9,
    kControlInhibitDisplay = 1u << 10,
    kControlMagazineSerial = 1u << 11,
    // C12 to C14: the national option character subset (bits 12-14).
};

// C12 to C14 as the character set tables number their rows: C12 is the most
// significant bit, so the Level 1 table's "110" (C12 and C13 set) is 6.
constexpr int NationalOption(uint16_t control) {
    return ((control >> 12) & 1) << 2 | ((control >> 13) & 1) << 1 | ((control >> 14) & 1);
}
constexpr uint16_t NationalOptionControl(int option) {
    return static_cast<uint16_t>(((option >> 2) & 1) << 12 | ((option >> 1) & 1) << 13 | (option & 1) << 14);
}

struct PageHeader {
    int magazine = 1;      // 1 to 8
    int page = 0;          // tens nibble << 4 | units nibble, 0x00 to 0xFF
    uint16_t subcode = 0;  // S4 (2 bits) S3 (4) S2 (3) S1 (4): 0x0000 to 0x3F7F
    uint16_t control = 0;  // PageControl bits
};

// The header fields of a row-0 packet; nothing when one of its Hamming bytes
// cannot be corrected.
std::optional<PageHeader> DecodePageHeader(const Packet& packet, const PacketAddress& address,
                                           HammingCounts* counts = nullptr);

// Hamming 24/18: three bytes carry 18 data bits. Bits as sent, b1 first (bit
// 0 of the first byte): parity at b1, b2, b4, b8, b16 and b24, data D1 at b3,
// D2-D4 at b5-b7, D5-D11 at b9-b15, D12-D18 at b17-b23. One wrong bit is
// corrected; two are detected and the triplet is lost.
constexpr uint32_t kTripletMask = 0x3FFFF;
std::optional<uint32_t> DecodeHamming2418(const uint8_t* bytes, HammingCounts* counts = nullptr);
std::array<uint8_t, 3> EncodeHamming2418(uint32_t data);

// Packets 26 to 29 carry a Hamming 8/4 designation code in byte 3 and 13
// triplets after it.
constexpr size_t kDesignationOffset = 2;
constexpr size_t kFirstTripletOffset = 3;
constexpr size_t kTripletsPerPacket = 13;

Packet EncodeRowPacket(int magazine, int row, std::span<const uint8_t, kRowColumns> text);
Packet EncodeHeaderPacket(const PageHeader& header, std::span<const uint8_t, kHeaderTextColumns> text);
// Rows 26 to 29: the designation code and 13 triplets of 18 bits.
Packet EncodeTripletPacket(int magazine, int row, int designation,
                           std::span<const uint32_t, kTripletsPerPacket> triplets);

// "100" for magazine 1 page 0x00; pages are hex, so "1FF" is a page too.
std::string PageNumberText(int magazine, int page);

}  // namespace teleslice
