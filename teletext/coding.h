// Teletext packet coding as the tool reads it: Hamming 8/4 for addresses and
// page-header fields, odd parity for display bytes, the packet address and
// page header, and the Latin G0 characters (English national option subset)
// and 2×3 block mosaics as Unicode.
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

Packet EncodeRowPacket(int magazine, int row, std::span<const uint8_t, kRowColumns> text);
Packet EncodeHeaderPacket(const PageHeader& header, std::span<const uint8_t, kHeaderTextColumns> text);

// "100" for magazine 1 page 0x00; pages are hex, so "1FF" is a page too.
std::string PageNumberText(int magazine, int page);

// A code 0x20-0x3F or 0x60-0x7F shows a block mosaic in mosaic mode; the
// capitals in between show their G0 character ("blast-through").
constexpr bool IsMosaicCode(uint8_t code) { return (code & 0x20) != 0; }
// The six cells of a mosaic code as bits 0-5: top left, top right, middle
// left, middle right, bottom left, bottom right.
constexpr uint8_t MosaicCells(uint8_t code) {
    return static_cast<uint8_t>((code & 0x1F) | ((code & 0x40) >> 1));
}
// The mosaic code whose cells are the six bits given.
constexpr uint8_t MosaicCode(uint8_t cells) {
    return static_cast<uint8_t>(0x20 | (cells & 0x1F) | ((cells & 0x20) << 1));
}

// The character a G0 code 0x20-0x7F shows, English national option subset.
char32_t G0Character(uint8_t code);
// The G0 code that shows a character, if any does.
std::optional<uint8_t> G0Code(char32_t character);
// The Unicode block sextant (or space, half or full block) for six mosaic cells.
char32_t SextantCharacter(uint8_t cells);
// The mosaic cells a block sextant character shows, if it is one.
std::optional<uint8_t> SextantCells(char32_t character);

void AppendUtf8(std::string& out, char32_t character);

}  // namespace teleslice
