#include "tape/byte_decider.h"

#include "teletext/coding.h"
#include "teletext/packet_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

namespace tape {

namespace {

using teleslice::kHamming84Decode;
using teleslice::kHamming84Encode;
using teleslice::kHammingUncorrectable;

constexpr float kNone = std::numeric_limits<float>::infinity();

// Bits of a triplet flipped, among its least reliable, in the search for
// the most likely codeword (Chase): 2^6 candidates, so that the codewords
// two and three bits away are among them when the wrong bits are among the
// weakest. (The ground truth's triplets come out alike with 3; the cost is
// small beside the detector's.)
constexpr int kTripletChaseBits = 6;
// An address byte with two wrong bits still counts when its soft decision
// has this margin over the next codeword: on the real capture it keeps a
// row 4 packet ("THIRD TEST, Melbourne") whose row byte has two; without it
// 119 packets.
constexpr float kAddressNats = 3.0f;

struct Choice {
    uint32_t value;
    float cost;    // nats: log-likelihood below the bits as detected
    float margin;  // nats: over the best other allowed value
};

// The cost, in nats, of reading `value` from the bits whose llr are given
// (count bits, least significant first): the sum of |llr| over the bits it
// contradicts.
float Cost(uint32_t value, const float* llr, int count) {
    float cost = 0;
    for (int i = 0; i < count; ++i) {
        const bool one = (value >> i) & 1u;
        if (one != (llr[i] > 0)) cost += std::fabs(llr[i]);
    }
    return cost;
}

uint32_t HardBits(const float* llr, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v |= static_cast<uint32_t>(llr[i] > 0) << i;
    return v;
}

// Odd parity: the detected byte, or that byte with its least reliable bit
// flipped; the margin comes from the next bit or pair of bits to flip.
Choice DecideParity(const float* llr) {
    // The two least reliable bits, without sorting all eight.
    int first = 0;
    float weakest = INFINITY, next = INFINITY;
    for (int i = 0; i < 8; ++i) {
        const float w = std::fabs(llr[i]);
        if (w < weakest) next = weakest, weakest = w, first = i;
        else if (w < next) next = w;
    }
    const uint32_t hard = HardBits(llr, 8);
    if (teleslice::HasOddParity(static_cast<uint8_t>(hard))) return {hard, 0.0f, weakest + next};
    return {hard ^ (1u << first), weakest, next - weakest};
}

// Among the nibbles from..to (inclusive).
Choice DecideHamming84(const float* llr, int from = 0, int to = 15) {
    Choice best{0, kNone, 0};
    float second = kNone;
    for (int nibble = from; nibble <= to; ++nibble) {
        const float cost = Cost(kHamming84Encode[nibble], llr, 8);
        if (cost < best.cost) second = best.cost, best = {kHamming84Encode[nibble], cost, 0};
        else second = std::min(second, cost);
    }
    best.margin = second - best.cost;
    return best;
}

// The bits each of the code's checks b1, b2, b4, b8, b16 covers: those at
// positions (1 to 23, bit 0 the first) with that bit of the position set.
constexpr std::array<uint32_t, 5> kTripletChecks = [] {
    std::array<uint32_t, 5> checks{};
    for (int k = 0; k < 5; ++k)
        for (int position = 1; position <= 23; ++position)
            if (position & (1 << k)) checks[k] |= 1u << (position - 1);
    return checks;
}();

// A codeword as it stands, which the decoder takes without correcting a
// bit: every check and the whole triplet odd. (Asked of 64 candidates a
// triplet: the decoder itself there cost 900,000 instructions a packet 26.)
bool IsTriplet(uint32_t bits) {
    if ((std::popcount(bits & 0xFFFFFFu) & 1) == 0) return false;
    for (uint32_t check : kTripletChecks)
        if ((std::popcount(bits & check) & 1) == 0) return false;
    return true;
}

// The most likely Hamming 24/18 codeword among the detected bits with any
// of their least reliable ones flipped. When none is a codeword, the
// decoder's own correction of the detected bits (or the bits themselves).
Choice DecideTriplet(const float* llr) {
    std::array<int, 24> order{};
    for (int i = 0; i < 24; ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + kTripletChaseBits, order.end(),
                      [&](int a, int b) { return std::fabs(llr[a]) < std::fabs(llr[b]); });
    const uint32_t hard = HardBits(llr, 24);
    Choice best{hard, kNone, 0};
    float second = kNone;
    for (uint32_t flips = 0; flips < (1u << kTripletChaseBits); ++flips) {
        uint32_t v = hard;
        for (int i = 0; i < kTripletChaseBits; ++i)
            if (flips & (1u << i)) v ^= 1u << order[i];
        if (!IsTriplet(v)) continue;
        const float cost = Cost(v, llr, 24);
        if (cost < best.cost) second = best.cost, best = {v, cost, 0};
        else second = std::min(second, cost);
    }
    if (best.cost == kNone) {
        const uint8_t b[3] = {static_cast<uint8_t>(hard), static_cast<uint8_t>(hard >> 8), static_cast<uint8_t>(hard >> 16)};
        const auto data = teleslice::DecodeHamming2418(b);
        uint32_t v = hard;
        if (data) {
            const auto again = teleslice::EncodeHamming2418(*data);
            v = again[0] | again[1] << 8 | static_cast<uint32_t>(again[2]) << 16;
        }
        return {v, Cost(v, llr, 24), 0.0f};
    }
    if (second == kNone) {
        // No other codeword among the candidates: the next one is at least
        // four bits away, so at least the four least reliable bits' worth.
        second = 0;
        for (int i = 0; i < 4; ++i) second += std::fabs(llr[order[i]]);
        second = std::max(second, best.cost);
    }
    best.margin = second - best.cost;
    return best;
}

Choice DecideRaw(const float* llr) {
    float weakest = kNone;
    for (int i = 0; i < 8; ++i) weakest = std::min(weakest, std::fabs(llr[i]));
    return {HardBits(llr, 8), 0.0f, weakest};
}

constexpr int kDesignationByte = 2;

int NibbleOf(uint8_t byte) {
    const uint8_t d = kHamming84Decode[byte];
    return d == kHammingUncorrectable ? -1 : (d & 0x0F);
}

}  // namespace

void ByteDecider::Layout(int magazine, int row, int designation, std::array<ByteCode, kPacketBytes>& codes) {
    // Which code guards each byte is the teletext library's to say; the
    // decider only maps it to the set of values it chooses among.
    const teleslice::PacketAddress address{.magazine = magazine, .row = row};
    const std::optional<uint8_t> code =
        designation >= 0 ? std::optional<uint8_t>(static_cast<uint8_t>(designation)) : std::nullopt;
    const teleslice::PacketProtection protection = teleslice::ProtectionOf(address, code);
    for (size_t i = 0; i < kPacketBytes; ++i) {
        switch (protection[i]) {
            case teleslice::ByteProtection::kHamming84: codes[i] = ByteCode::kHamming84; break;
            case teleslice::ByteProtection::kHamming2418: codes[i] = ByteCode::kTriplet; break;
            case teleslice::ByteProtection::kOddParity: codes[i] = ByteCode::kParity; break;
            case teleslice::ByteProtection::kNone: codes[i] = ByteCode::kRaw; break;
        }
    }
}

const PacketDecision& ByteDecider::Decide(const float* llr) {
    PacketDecision& d = decision_;
    d = PacketDecision{};
    // The address first: it says how the rest is coded.
    const uint32_t hard0 = HardBits(llr, 8), hard1 = HardBits(llr + 8, 8);
    const Choice address0 = DecideHamming84(llr), address1 = DecideHamming84(llr + 8);
    // An address byte counts when its code corrects it on its own (one bit
    // wrong at most) or the soft decision is sure of it anyway.
    auto addressByteValid = [](uint32_t hard, const Choice& c) {
        return kHamming84Decode[hard] != kHammingUncorrectable || c.margin >= kAddressNats;
    };
    const bool addressValid = addressByteValid(hard0, address0) && addressByteValid(hard1, address1);
    const int a0 = NibbleOf(static_cast<uint8_t>(address0.value));
    const int a1 = NibbleOf(static_cast<uint8_t>(address1.value));
    const int magazine = (a0 & 7) == 0 ? 8 : (a0 & 7);
    const int row = (a0 >> 3) | a1 << 1;
    // The designation code says how packets 27 and 8/30 go on; where its
    // own bits are in doubt, the way that leaves more of the packet's bytes
    // acceptable to their codes wins (links or triplets, format 1 or 2).
    int split = -1;
    if (row == 27) split = 4;
    if (row == 30 && magazine == 8) split = 2;
    if (row >= 26 && row <= 30 && split < 0) {
        DecideBody(llr, magazine, row, NibbleOf(static_cast<uint8_t>(DecideHamming84(llr + 16).value)), d);
    } else if (split < 0) {
        DecideBody(llr, magazine, row, -1, d);
    } else {
        const int low = NibbleOf(static_cast<uint8_t>(DecideHamming84(llr + 16, 0, split - 1).value));
        const int high = NibbleOf(static_cast<uint8_t>(DecideHamming84(llr + 16, split, 15).value));
        DecideBody(llr, magazine, row, low, d);
        // Links every byte of which their code accepts are no triplets'
        // packet; an 8/30 packet is tried both ways, as format 1 leaves
        // format 2's label bytes raw, where anything is accepted.
        if (row == 30) {
            // Format 1 leaves its network, date and time unchecked, so
            // counting the bytes a code accepts would favour format 2 over
            // it: the format whose codes reject fewer bytes wins, and on a
            // tie the designation code's own soft decision.
            PacketDecision other = d;
            DecideBody(llr, magazine, row, high, other);
            const int rejected = d.codedBytes - d.cleanBytes, otherRejected = other.codedBytes - other.cleanBytes;
            const int designation = NibbleOf(static_cast<uint8_t>(DecideHamming84(llr + 16).value));
            if (otherRejected < rejected || (otherRejected == rejected && designation >= split)) d = other;
        } else if (d.cleanBytes < d.codedBytes) {
            PacketDecision other = d;
            DecideBody(llr, magazine, row, high, other);
            if (other.cleanBytes > d.cleanBytes) d = other;
        }
    }
    d.addressValid = addressValid;
    return d;
}

void ByteDecider::DecideBody(const float* llr, int magazine, int row, int designation, PacketDecision& d) {
    Layout(magazine, row, designation, codes_);
    d.codedBytes = d.cleanBytes = 0;
    for (int i = 0; i < kPacketBytes; ++i) {
        const ByteCode code = codes_[i];
        const float* bits = llr + 8 * i;
        Choice c{};
        if (code == ByteCode::kTriplet) {
            c = DecideTriplet(bits);
            const uint32_t hard = HardBits(bits, 24);
            for (int j = 0; j < 3; ++j) {
                d.bytes[i + j] = static_cast<uint8_t>(c.value >> (8 * j));
                d.reliability[i + j] = c.margin;
                d.corrected[i + j] = ((c.value ^ hard) >> (8 * j) & 0xFF) != 0;
            }
            d.codedBytes += 3;
            const uint8_t b[3] = {static_cast<uint8_t>(hard), static_cast<uint8_t>(hard >> 8), static_cast<uint8_t>(hard >> 16)};
            if (teleslice::DecodeHamming2418(b)) d.cleanBytes += 3;
            i += 2;
            continue;
        }
        if (code == ByteCode::kParity) c = DecideParity(bits);
        else if (code == ByteCode::kHamming84 && i == kDesignationByte && designation >= 0)
            c = {kHamming84Encode[designation], Cost(kHamming84Encode[designation], bits, 8),
                 DecideHamming84(bits).margin};
        else if (code == ByteCode::kHamming84) c = DecideHamming84(bits);
        else c = DecideRaw(bits);
        const uint32_t hard = HardBits(bits, 8);
        d.bytes[i] = static_cast<uint8_t>(c.value);
        d.reliability[i] = c.margin;
        d.corrected[i] = c.value != hard;
        if (code != ByteCode::kRaw) {
            ++d.codedBytes;
            // Clean: the code accepts the bits as detected by its own rule
            // (Hamming 8/4 corrects one wrong bit).
            if (code == ByteCode::kParity ? c.value == hard : kHamming84Decode[hard] != kHammingUncorrectable)
                ++d.cleanBytes;
        }
    }
}

}  // namespace tape
