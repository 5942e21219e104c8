// Stage 5: byte decisions. Each byte of the packet is decided among the
// values its place allows, given its bits' log-likelihood ratios: Hamming
// 8/4 for the address, the header's page, subcode and control bytes and
// designation codes; Hamming 24/18 for the triplets of packets 26, 28, 29
// and 27 from designation 4; odd parity for text. The packet's address,
// decided first, says which place holds what. A byte's reliability is the
// log-likelihood margin, in nats, of the chosen value over the best other
// allowed one.
#pragma once

#include "tape/packet_bits.h"

#include <array>
#include <cstdint>

namespace tape {

// How a byte is coded.
enum class ByteCode : uint8_t {
    kParity,     // odd parity: 128 allowed values
    kHamming84,  // 16 allowed values
    kTriplet,    // one of three bytes of a Hamming 24/18 triplet
    kRaw,        // any value (check words, time, independent data)
};

struct PacketDecision {
    std::array<uint8_t, kPacketBytes> bytes{};
    std::array<float, kPacketBytes> reliability{};  // nats
    std::array<bool, kPacketBytes> corrected{};     // the allowed value is not the bits as detected
    bool addressValid = false;   // both address bytes decode (one bit wrong each at most) or are sure
    int codedBytes = 0;          // bytes whose place restricts their values
    int cleanBytes = 0;          // of those, the ones their code accepts as detected
};

class ByteDecider {
public:
    ByteDecider() = default;

    // llr: the 8 * kPacketBytes packet bits after the framing code, least
    // significant bit of each byte first, in nats (positive favours 1).
    const PacketDecision& Decide(const float* llr);

    // How each byte of a packet with this address (and designation code,
    // for rows 26 to 30) is coded.
    static void Layout(int magazine, int row, int designation, std::array<ByteCode, kPacketBytes>& codes);

private:
    // Bytes 2 on, coded as the address and designation code (-1: none) say.
    void DecideBody(const float* llr, int magazine, int row, int designation, PacketDecision& d);

    PacketDecision decision_;
    std::array<ByteCode, kPacketBytes> codes_{};
};

}  // namespace tape
