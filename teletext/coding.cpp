// Hamming 8/4 and 24/18 decoding (one error corrected, two detected) and
// encoding, odd parity, and the address and header packets built from them.
#include "teletext/coding.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

// Bits as transmitted, b1 first (bit 0 of the byte): P1 D1 P2 D2 P3 D3 P4 D4.
// Rows are 16 bytes each; the comment names the first byte of the row.
const std::array<uint8_t, 256> kHamming84Decode = {
    0x11, 0xFF, 0x01, 0x11, 0xFF, 0x10, 0x11, 0xFF, 0xFF, 0x12, 0x11, 0xFF, 0x1A, 0xFF, 0xFF, 0x17,  // 0x00
    0xFF, 0x10, 0x11, 0xFF, 0x10, 0x00, 0xFF, 0x10, 0x16, 0xFF, 0xFF, 0x1B, 0xFF, 0x10, 0x13, 0xFF,  // 0x10
    0xFF, 0x1C, 0x11, 0xFF, 0x14, 0xFF, 0xFF, 0x17, 0x16, 0xFF, 0xFF, 0x17, 0xFF, 0x17, 0x17, 0x07,  // 0x20
    0x16, 0xFF, 0xFF, 0x15, 0xFF, 0x10, 0x1D, 0xFF, 0x06, 0x16, 0x16, 0xFF, 0x16, 0xFF, 0xFF, 0x17,  // 0x30
    0xFF, 0x12, 0x11, 0xFF, 0x14, 0xFF, 0xFF, 0x19, 0x12, 0x02, 0xFF, 0x12, 0xFF, 0x12, 0x13, 0xFF,  // 0x40
    0x18, 0xFF, 0xFF, 0x15, 0xFF, 0x10, 0x13, 0xFF, 0xFF, 0x12, 0x13, 0xFF, 0x13, 0xFF, 0x03, 0x13,  // 0x50
    0x14, 0xFF, 0xFF, 0x15, 0x04, 0x14, 0x14, 0xFF, 0xFF, 0x12, 0x1F, 0xFF, 0x14, 0xFF, 0xFF, 0x17,  // 0x60
    0xFF, 0x15, 0x15, 0x05, 0x14, 0xFF, 0xFF, 0x15, 0x16, 0xFF, 0xFF, 0x15, 0xFF, 0x1E, 0x13, 0xFF,  // 0x70
    0xFF, 0x1C, 0x11, 0xFF, 0x1A, 0xFF, 0xFF, 0x19, 0x1A, 0xFF, 0xFF, 0x1B, 0x0A, 0x1A, 0x1A, 0xFF,  // 0x80
    0x18, 0xFF, 0xFF, 0x1B, 0xFF, 0x10, 0x1D, 0xFF, 0xFF, 0x1B, 0x1B, 0x0B, 0x1A, 0xFF, 0xFF, 0x1B,  // 0x90
    0x1C, 0x0C, 0xFF, 0x1C, 0xFF, 0x1C, 0x1D, 0xFF, 0xFF, 0x1C, 0x1F, 0xFF, 0x1A, 0xFF, 0xFF, 0x17,  // 0xA0
    0xFF, 0x1C, 0x1D, 0xFF, 0x1D, 0xFF, 0x0D, 0x1D, 0x16, 0xFF, 0xFF, 0x1B, 0xFF, 0x1E, 0x1D, 0xFF,  // 0xB0
    0x18, 0xFF, 0xFF, 0x19, 0xFF, 0x19, 0x19, 0x09, 0xFF, 0x12, 0x1F, 0xFF, 0x1A, 0xFF, 0xFF, 0x19,  // 0xC0
    0x08, 0x18, 0x18, 0xFF, 0x18, 0xFF, 0xFF, 0x19, 0x18, 0xFF, 0xFF, 0x1B, 0xFF, 0x1E, 0x13, 0xFF,  // 0xD0
    0xFF, 0x1C, 0x1F, 0xFF, 0x14, 0xFF, 0xFF, 0x19, 0x1F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1E, 0x1F, 0xFF,  // 0xE0
    0x18, 0xFF, 0xFF, 0x15, 0xFF, 0x1E, 0x1D, 0xFF, 0xFF, 0x1E, 0x1F, 0xFF, 0x1E, 0x0E, 0xFF, 0x1E,  // 0xF0
};

// P1 = 1 ^ D1 ^ D3 ^ D4, P2 = 1 ^ D1 ^ D2 ^ D4, P3 = 1 ^ D1 ^ D2 ^ D3, and P4
// makes the whole byte odd.
const std::array<uint8_t, 16> kHamming84Encode = {
    0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,  // nibbles 0-7
    0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA,  // nibbles 8-15
};

std::optional<uint8_t> DecodeHamming84(uint8_t byte, HammingCounts* counts) {
    const uint8_t entry = kHamming84Decode[byte];
    if (entry == kHammingUncorrectable) {
        if (counts) ++counts->uncorrectable;
        return std::nullopt;
    }
    if ((entry & kHammingCorrected) && counts) ++counts->corrected;
    return static_cast<uint8_t>(entry & 0x0F);
}

std::optional<PacketAddress> DecodeAddress(const Packet& packet, HammingCounts* counts) {
    // Both bytes are read even when the first fails, so the counts see both.
    const auto low = DecodeHamming84(packet[0], counts);
    const auto high = DecodeHamming84(packet[1], counts);
    if (!low || !high) return std::nullopt;
    const int magazine = *low & 0x7;
    return PacketAddress{
        .magazine = magazine == 0 ? 8 : magazine,
        .row = (*low >> 3) | (*high << 1),
    };
}

std::optional<PageHeader> DecodePageHeader(const Packet& packet, const PacketAddress& address,
                                           HammingCounts* counts) {
    std::array<uint8_t, 8> nibble{};  // packet bytes 2 to 9
    bool whole = true;
    for (size_t i = 0; i < nibble.size(); ++i) {
        const auto value = DecodeHamming84(packet[2 + i], counts);
        whole = whole && value.has_value();
        nibble[i] = value.value_or(0);
    }
    if (!whole) return std::nullopt;
    // 2: page units, 3: page tens, 4: S1, 5: S2 and C4, 6: S3, 7: S4, C5 and C6,
    // 8: C7 to C10, 9: C11 to C14.
    const uint16_t subcode = static_cast<uint16_t>(nibble[2] | (nibble[3] & 0x7) << 4 | nibble[4] << 8 |
                                                   (nibble[5] & 0x3) << 12);
    const uint16_t control = static_cast<uint16_t>((nibble[3] >> 3) << 4 | (nibble[5] >> 2) << 5 |
                                                   nibble[6] << 7 | nibble[7] << 11);
    return PageHeader{
        .magazine = address.magazine,
        .page = nibble[1] << 4 | nibble[0],
        .subcode = subcode,
        .control = control,
    };
}

namespace {

constexpr int kHamming2418DataPositions[18] = {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23};

bool TripletBit(uint32_t bits, int position) { return (bits >> (position - 1)) & 1; }

}  // namespace

// Parity bit b(2^k) makes odd the bits whose position has bit k set, and b24
// makes the whole triplet odd. With one bit wrong b24 fails and the failing
// checks of b1-b16 spell its position (none: b24 itself); with two wrong b24
// holds and some other check fails.
std::optional<uint32_t> DecodeHamming2418(const uint8_t* bytes, HammingCounts* counts) {
    uint32_t bits = bytes[0] | bytes[1] << 8 | static_cast<uint32_t>(bytes[2]) << 16;
    int syndrome = 0;
    for (int k = 0; k < 5; ++k) {
        int ones = 0;
        for (int position = 1; position <= 23; ++position)
            if (position & (1 << k)) ones += TripletBit(bits, position);
        if ((ones & 1) == 0) syndrome |= 1 << k;
    }
    const bool wholeOdd = (__builtin_popcount(bits) & 1) != 0;
    if (!wholeOdd) {
        if (syndrome > 23) {
            if (counts) ++counts->uncorrectable;
            return std::nullopt;
        }
        if (syndrome != 0) bits ^= 1u << (syndrome - 1);
        if (counts) ++counts->corrected;
    } else if (syndrome != 0) {
        if (counts) ++counts->uncorrectable;
        return std::nullopt;
    }
    uint32_t data = 0;
    for (int i = 0; i < 18; ++i) data |= static_cast<uint32_t>(TripletBit(bits, kHamming2418DataPositions[i])) << i;
    return data;
}

std::array<uint8_t, 3> EncodeHamming2418(uint32_t data) {
    uint32_t bits = 0;
    for (int i = 0; i < 18; ++i) bits |= ((data >> i) & 1u) << (kHamming2418DataPositions[i] - 1);
    for (int k = 0; k < 5; ++k) {
        int ones = 0;
        for (int position = 1; position <= 23; ++position)
            if (position & (1 << k)) ones += TripletBit(bits, position);
        if ((ones & 1) == 0) bits |= 1u << ((1 << k) - 1);
    }
    if ((__builtin_popcount(bits) & 1) == 0) bits |= 1u << 23;
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16)};
}

namespace {

void EncodeAddress(Packet& packet, int magazine, int row) {
    packet[0] = kHamming84Encode[(magazine & 0x7) | (row & 0x1) << 3];
    packet[1] = kHamming84Encode[(row >> 1) & 0xF];
}

}  // namespace

Packet EncodeRowPacket(int magazine, int row, std::span<const uint8_t, kRowColumns> text) {
    Packet packet{};
    EncodeAddress(packet, magazine, row);
    for (size_t i = 0; i < kRowColumns; ++i) packet[2 + i] = WithOddParity(text[i]);
    return packet;
}

Packet EncodeHeaderPacket(const PageHeader& header, std::span<const uint8_t, kHeaderTextColumns> text) {
    Packet packet{};
    EncodeAddress(packet, header.magazine, 0);
    const unsigned s = header.subcode;
    const unsigned c = header.control;
    const std::array<unsigned, 8> nibbles = {
        static_cast<unsigned>(header.page) & 0xF,
        (static_cast<unsigned>(header.page) >> 4) & 0xF,
        s & 0xF,
        ((s >> 4) & 0x7) | ((c >> 4) & 1) << 3,
        (s >> 8) & 0xF,
        ((s >> 12) & 0x3) | ((c >> 5) & 0x3) << 2,
        (c >> 7) & 0xF,
        (c >> 11) & 0xF,
    };
    for (size_t i = 0; i < nibbles.size(); ++i) packet[2 + i] = kHamming84Encode[nibbles[i]];
    for (size_t i = 0; i < kHeaderTextColumns; ++i) packet[kHeaderTextOffset + i] = WithOddParity(text[i]);
    return packet;
}

Packet EncodeTripletPacket(int magazine, int row, int designation,
                           std::span<const uint32_t, kTripletsPerPacket> triplets) {
    Packet packet{};
    EncodeAddress(packet, magazine, row);
    packet[kDesignationOffset] = kHamming84Encode[designation & 0xF];
    for (size_t i = 0; i < kTripletsPerPacket; ++i) {
        const auto bytes = EncodeHamming2418(triplets[i]);
        std::copy(bytes.begin(), bytes.end(), packet.begin() + kFirstTripletOffset + 3 * i);
    }
    return packet;
}

std::string PageNumberText(int magazine, int page) { return fmt::format("{}{:02X}", magazine, page & 0xFF); }

}  // namespace teleslice
