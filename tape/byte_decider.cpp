#include "tape/byte_decider.h"

#include "teletext/coding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tape {

namespace {

using teleslice::kHamming84Decode;
using teleslice::kHamming84Encode;
using teleslice::kHammingUncorrectable;

constexpr float kNone = std::numeric_limits<float>::infinity();

// Bits of a triplet flipped, among its least reliable, in the search for
// the most likely codeword (Chase): 2^6 candidates reach every codeword
// within the minimum distance of 4 in nearly every case the detector's
// errors leave.
constexpr int kTripletChaseBits = 6;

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
    std::array<float, 8> weakest{};
    std::array<int, 8> order{};
    for (int i = 0; i < 8; ++i) weakest[i] = std::fabs(llr[i]), order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return weakest[a] < weakest[b]; });
    const uint32_t hard = HardBits(llr, 8);
    if (teleslice::HasOddParity(static_cast<uint8_t>(hard)))
        return {hard, 0.0f, weakest[order[0]] + weakest[order[1]]};
    return {hard ^ (1u << order[0]), weakest[order[0]], weakest[order[1]] - weakest[order[0]]};
}

Choice DecideHamming84(const float* llr) {
    Choice best{0, kNone, 0};
    float second = kNone;
    for (uint8_t nibble = 0; nibble < 16; ++nibble) {
        const float cost = Cost(kHamming84Encode[nibble], llr, 8);
        if (cost < best.cost) second = best.cost, best = {kHamming84Encode[nibble], cost, 0};
        else second = std::min(second, cost);
    }
    best.margin = second - best.cost;
    return best;
}

bool IsTriplet(uint32_t bits) {
    const uint8_t b[3] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16)};
    const auto data = teleslice::DecodeHamming2418(b);
    if (!data) return false;
    const auto again = teleslice::EncodeHamming2418(*data);
    return again[0] == b[0] && again[1] == b[1] && again[2] == b[2];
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

int NibbleOf(uint8_t byte) {
    const uint8_t d = kHamming84Decode[byte];
    return d == kHammingUncorrectable ? -1 : (d & 0x0F);
}

}  // namespace

void ByteDecider::Layout(int magazine, int row, int designation, std::array<ByteCode, kPacketBytes>& codes) {
    constexpr int kDesignationByte = 2;
    auto fill = [&](int from, int to, ByteCode code) {
        for (int i = from; i < to; ++i) codes[i] = code;
    };
    codes[0] = codes[1] = ByteCode::kHamming84;
    if (row == 0) {
        fill(2, 10, ByteCode::kHamming84);  // page, subcode and control
        fill(10, kPacketBytes, ByteCode::kParity);
    } else if (row <= 25) {
        fill(2, kPacketBytes, ByteCode::kParity);
    } else if (row == 27 && designation >= 0 && designation < 4) {
        // Editorial links: six page addresses and the link control, then a check word.
        fill(kDesignationByte, 40, ByteCode::kHamming84);
        fill(40, kPacketBytes, ByteCode::kRaw);
    } else if (row >= 26 && row <= 29) {
        codes[kDesignationByte] = ByteCode::kHamming84;
        fill(kDesignationByte + 1, kPacketBytes, ByteCode::kTriplet);
    } else if (row == 30 && magazine == 8) {
        // Broadcast service data: initial page, then format 1's network,
        // time and date (raw, then four reserved Hamming bytes) or format
        // 2's programme label (Hamming), then the status display.
        fill(kDesignationByte, 9, ByteCode::kHamming84);
        if (designation >= 2) {
            fill(9, 22, ByteCode::kHamming84);
        } else {
            fill(9, 18, ByteCode::kRaw);
            fill(18, 22, ByteCode::kHamming84);
        }
        fill(22, kPacketBytes, ByteCode::kParity);
    } else {
        fill(2, kPacketBytes, ByteCode::kRaw);  // independent data: its own coding
    }
}

const PacketDecision& ByteDecider::Decide(const float* llr) {
    PacketDecision& d = decision_;
    d = PacketDecision{};
    // The address first: it says how the rest is coded.
    const uint32_t hard0 = HardBits(llr, 8), hard1 = HardBits(llr + 8, 8);
    d.addressValid = kHamming84Decode[hard0] != kHammingUncorrectable && kHamming84Decode[hard1] != kHammingUncorrectable;
    const int a0 = NibbleOf(static_cast<uint8_t>(DecideHamming84(llr).value));
    const int a1 = NibbleOf(static_cast<uint8_t>(DecideHamming84(llr + 8).value));
    const int magazine = (a0 & 7) == 0 ? 8 : (a0 & 7);
    const int row = (a0 >> 3) | a1 << 1;
    int designation = -1;
    if (row >= 26 && row <= 30) designation = NibbleOf(DecideHamming84(llr + 16).value);
    Layout(magazine, row, designation, codes_);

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
            if (c.value == hard) d.cleanBytes += 3;
            i += 2;
            continue;
        }
        if (code == ByteCode::kParity) c = DecideParity(bits);
        else if (code == ByteCode::kHamming84) c = DecideHamming84(bits);
        else c = DecideRaw(bits);
        const uint32_t hard = HardBits(bits, 8);
        d.bytes[i] = static_cast<uint8_t>(c.value);
        d.reliability[i] = c.margin;
        d.corrected[i] = c.value != hard;
        if (code != ByteCode::kRaw) {
            ++d.codedBytes;
            if (c.value == hard) ++d.cleanBytes;
        }
    }
    return d;
}

}  // namespace tape
