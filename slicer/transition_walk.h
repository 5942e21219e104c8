// The slicer's walk from transition to transition along a line, and the
// constant tables it takes each stretch from. Internal to the slicer:
// line_slicer.cpp, its tests and the benchmark's bare loops include it.
#pragma once

#include "platform/lanes.h"
#include "slicer/line_slicer.h"

namespace transition_walk {

using lanes::LowestSetBit;
using lanes::Store8;
using BitmapWord = lanes::Word;
using lanes::kWordBits;
using lanes::kWordShift;

inline constexpr ULONG kHuntBits = 33;           // bits shifted into the sync register at most
constexpr ULONG kSyncBits = 16;           // width of the sync register
constexpr ULONG kPacketBits = 8 * kTeletextPacketSize;
constexpr ULONG kMaxLineBits = kHuntBits + kPacketBits;  // bits sampled on a line at most
constexpr ULONG kPositionRange = 65536;   // positions are 16-bit, in 1/32 sample

// floor(32 · a / d) for 0 <= a <= d <= 255 is (a · kReciprocal32[d]) >> 21,
// kReciprocal32[d] = 32 · ceil(2^21 / d): the error 32a(m·d − 2^21)/(d·2^21)
// with m = ceil(2^21 / d) stays below 32d/2^21 < 1/d for d < 256, too small
// to move the quotient past an integer; a · kReciprocal32[d] <= 2^26 + 32d.
constexpr ULONG kReciprocalShift = 21;
struct ReciprocalTable {
    ULONG entry[256];
};
constexpr ReciprocalTable MakeReciprocals() {
    ReciprocalTable table = {};
    for (ULONG d = 1; d < 256; ++d) table.entry[d] = 32 * (((1u << kReciprocalShift) + d - 1) / d);
    return table;
}
inline constexpr ReciprocalTable kReciprocal32 = MakeReciprocals();

// A stretch, from the clock to the transition j that ends it, in one table
// lookup rather than a division. Its reach r is 32(j − 1) − H − edge, in
// 1/32 sample from the next bit's sample to the transition's first sample;
// for 1 <= r <= kShortReach entry r holds
//   bits:  k = ceil(r / P), the bits sampled before the clock meets j;
//   floor: 32 − m, m = kP − r: the literal loop accepts j's crossing, whose
//          fraction below 32j is φ (0 to 32), exactly when φ > floor;
//   pull:  −16 − H − floor((m − H) / 2): the clock then becomes
//          32j − 32 − H − y with y = pull + ceil(φ / 2), so the reach of the
//          next transition j' is 32(j' − j) + y.
// (From k: the clock before the pull is 32j − 32 − H + m, and the pull halves
// it and the crossing 32j − φ, each as the literal loop does.) A floor below
// −1 is stored as −1: any fraction passes either way. Entry 0 (j right after
// the next bit's first sample) has floor 32, which no fraction passes: the
// literal loop decides, as for any stretch the walk cannot take.
// Floor and pull are full words so that the walk compares and adds them
// straight from memory (9 bytes an entry, 24 KB for P = 164).
constexpr ULONG kShortStretch = 16;  // bits a stretch stores at once
template <ULONG P, ULONG H>
struct StretchTable {
    static constexpr ULONG kShortReach = kShortStretch * P;
    UCHAR bits[kShortReach + 1];
    LONG floor[kShortReach + 1];
    LONG pull[kShortReach + 1];
    USHORT ones[kShortReach + 1];  // the stretch's bits, all 1: 2^bits − 1
};

// The same three for any reach r >= 1 (the table's entries, and stretches
// longer than it holds).
struct StretchShape {
    ULONG bits;
    LONG floor;
    LONG pull;
};
template <ULONG P, ULONG H>
constexpr StretchShape ShapeOfStretch(ULONG reach) {
    const ULONG k = (reach + P - 1) / P;
    const LONG m = static_cast<LONG>(k * P - reach);
    const LONG floor = 32 - m;
    return {k, floor < -1 ? -1 : floor, -16 - static_cast<LONG>(H) - ((m - static_cast<LONG>(H)) >> 1)};
}

template <ULONG P, ULONG H>
constexpr StretchTable<P, H> MakeStretchTable() {
    StretchTable<P, H> table = {};
    table.floor[0] = 32;
    for (ULONG r = 1; r <= StretchTable<P, H>::kShortReach; ++r) {
        const StretchShape shape = ShapeOfStretch<P, H>(r);
        table.bits[r] = static_cast<UCHAR>(shape.bits);
        table.floor[r] = shape.floor;
        table.pull[r] = shape.pull;
        table.ones[r] = static_cast<USHORT>((1u << shape.bits) - 1);
    }
    return table;
}
template <ULONG P, ULONG H>
inline constexpr StretchTable<P, H> kStretches = MakeStretchTable<P, H>();

// The bits sampled on one line, in order. The walk looks at how many bits
// it has only between bitmap words, so it may sample past the bits wanted.
// Where stack frames are small (lanes::kSmallStack) they are packed, bit n
// in bit n % 8 of byte n / 8: bytes start at 0 and the walk ORs in only the
// 1 bits of each stretch, up to 16 at once through one 4-byte access. Room:
// the walk enters a word with fewer than kMaxLineBits bits; that word's
// first stretch adds at most 16, each further transition of it one stretch
// of at most ceil(32Δ / P) bits, Δ summing to under a word (kWordBits +
// kWordBits / 3 bits at most); the last access reaches 3 bytes on.
// Elsewhere each bit has a byte (0 or 1) and a stretch is stored 16 bytes at
// once, so the bytes run on past count; only those below count are bits.
// Room as above, and the last store runs 16 bytes on.
struct LineBits {
    static constexpr bool kPacked = lanes::kSmallStack;
    static constexpr ULONG kRoomBits = kMaxLineBits + 16 + kWordBits + kWordBits / 3 + 1;
    static_assert(kRoomBits <= kMaxLineBits + 2 * kWordBits, "room for a word's bits past the bits wanted");
    UCHAR byte[kPacked ? (kMaxLineBits + 2 * kWordBits) / 8 + 1 + 4 : kMaxLineBits + 2 * kWordBits + 16];
    ULONG count;  // bits sampled so far

    // Packed bits are ORed in, so their bytes start at 0; a byte a bit is
    // written before it is read.
    LineBits() : count(0) {
        if constexpr (kPacked) __builtin_memset(byte, 0, sizeof byte);
    }

    void Append(ULONG value) {
        if constexpr (kPacked)
            byte[count >> 3] = static_cast<UCHAR>(byte[count >> 3] | (value << (count & 7)));
        else
            byte[count] = static_cast<UCHAR>(value);
        ++count;
    }
    // 16 bits from bit first on, the first one lowest.
    ULONG Bits16(ULONG first) const {
        if constexpr (kPacked) return (lanes::Load4(byte + (first >> 3)) >> (first & 7)) & 0xFFFF;
        return lanes::LowBits16(byte + first);
    }
    // The sync register after `shifted` bits: the last 16, the newest on top.
    ULONG Sync(ULONG shifted) const { return Bits16(shifted - 16); }
    // The packet's bytes, the first bit of each lowest, from bit first on.
    void Packet(ULONG first, UCHAR packet[kTeletextPacketSize]) const {
        for (ULONG b = 0; b < kTeletextPacketSize; b += 2) {
            const ULONG two = Bits16(first + 8 * b);
            packet[b] = static_cast<UCHAR>(two);
            packet[b + 1] = static_cast<UCHAR>(two >> 8);
        }
    }

    // Bits at to at + n − 1 of bytes all kAbove (n <= 16, ones = 2^n − 1).
    template <bool kAbove>
    __attribute__((always_inline)) static void Level(UCHAR* bytes, SIZE_T at, ULONG ones) {
        if constexpr (kPacked) {
            if (kAbove) {
                UCHAR* const p = bytes + (at >> 3);
                const ULONG value = lanes::Load4(p) | (ones << (at & 7));
                __builtin_memcpy(p, &value, sizeof value);
            }
        } else {
            constexpr ULONGLONG kLevel = kAbove ? 0x0101010101010101ull : 0;
            Store8(bytes + at, kLevel);
            Store8(bytes + at + 8, kLevel);
        }
    }
    // Bit at of bytes made 0.
    static void Clear(UCHAR* bytes, SIZE_T at) {
        if constexpr (kPacked)
            bytes[at >> 3] = static_cast<UCHAR>(bytes[at >> 3] & ~(1u << (at & 7)));
        else
            bytes[at] = 0;
    }
};

// The transitions of a line, and the walk from one to the next.
//
// A transition at j means samples j − 1 and j lie on different sides of the
// threshold (one below, the other at or above it), exactly the test of the
// re-synchronisation scan. They are kept as a bitmap, a machine word of
// samples a word.
//
// The walk relies on this: take the clock at edge e, so the next bit is
// sampled at e + H. Let J be the first transition after that bit's sample
// and c its crossing position. The literal loop then samples bits at
// e + H, e + H + P, ... finding no transition in their scans, until the
// first bit k whose scan reaches J, i.e. the least k with
// e + kP + H >= 32(J − 1); there it accepts c if c < e + kP + H and sets
// the clock to (c >> 1) + ((e + kP) >> 1). Every one of those k bits is
// sampled between two samples of the stretch before J, provided the k-th
// bit's second sample comes before J (e + (k − 1)P + H < 32(J − 1), which
// the least k gives unless k = 1), so each bit is the stretch's level:
// 0 below the threshold; 1 at or above it unless it was sampled on a sample
// equal to the threshold (then it is computed). The walk checks each of
// these conditions and hands over to LiteralBitStep when one fails.
template <ULONG P, ULONG H>
class TransitionWalk {
public:
    // Samples firstSample to lastSample are looked at; lastSample lies
    // below the row's entries from samples and low enough that no position
    // wraps.
    TransitionWalk(const UCHAR* samples, LONG threshold, ULONG firstSample, ULONG lastSample)
        : samples_(samples),
          threshold_(static_cast<UCHAR>(threshold)),
          firstSample_(firstSample & ~(kWordBits - 1)),
          lastSample_(lastSample),
          equalSeen_(false) {
        if (lastSample_ < firstSample_) return;
        const ULONG fullWords = (lastSample_ + 1) >> kWordShift;  // words wholly up to lastSample_
        const lanes::Level level(threshold_);
        BitmapWord previousBelow = 0;
        ULONG w = firstSample_ >> kWordShift;
        BitmapWord anyEqual = 0;
        for (; w < fullWords; ++w) {
            bool equal = false;
            const BitmapWord below = lanes::BelowMask(samples_ + kWordBits * w, level, equal);
            equal_[w] = equal ? lanes::EqualMask(samples_ + kWordBits * w, level) : 0;
            anyEqual |= equal_[w];
            // Bit 0 of the first word compares with a sample not looked at;
            // no search reaches it, the walk starts past firstSample_.
            transitions_[w] = below ^ ((below << 1) | previousBelow);
            previousBelow = below >> (kWordBits - 1);
        }
        if (kWordBits * w <= lastSample_) {  // the last, partial word, through a copy
            const ULONG count = lastSample_ + 1 - kWordBits * w;
            UCHAR tail[kWordBits];  // filled past count with a value other than the threshold
            for (ULONG k = 0; k < kWordBits; ++k) tail[k] = threshold_ ^ 1;
            for (ULONG k = 0; k < count; ++k) tail[k] = samples_[kWordBits * w + k];
            bool equal = false;
            const BitmapWord below = lanes::BelowMask(tail, level, equal);
            equal_[w] = equal ? lanes::EqualMask(tail, level) : 0;
            anyEqual |= equal_[w];
            transitions_[w] = (below ^ ((below << 1) | previousBelow)) & ((BitmapWord{1} << count) - 1);
        }
        // Words start at firstSample_ rounded down, so up to a word's worth of
        // samples before it count too: equalSeen_ may then be set needlessly,
        // which costs a few instructions, never a result.
        equalSeen_ = anyEqual != 0;
        // After the last sample, a transition that no walk takes: far enough
        // that its reach exceeds the table (LongStretch then stops at it), so
        // that finding the next transition needs no bound of its own.
        const ULONG sentinel = lastSample_ + kSentinelDistance;
        for (ULONG v = (lastSample_ >> kWordShift) + 1; v <= sentinel >> kWordShift; ++v) transitions_[v] = equal_[v] = 0;
        transitions_[sentinel >> kWordShift] |= BitmapWord{1} << (sentinel & (kWordBits - 1));
        // The same for the samples equal to the threshold: one past every
        // transition the walk takes, so that finding the next needs no bound.
        equal_[sentinel >> kWordShift] |= BitmapWord{1} << (sentinel & (kWordBits - 1));
    }

    // Samples bits from the clock at edge until bits.count reaches target or
    // the shortcut no longer holds; returns the clock, as the literal loop
    // would have it after bits.count bits. It may sample past target (up to
    // the end of a bitmap word): the bit loop is the same in the hunt and
    // in the packet, so those bits are the ones that come next either way.
    ULONG Walk(ULONG edge, LineBits& bits, ULONG target) const {
        const ULONG first = (edge + H) >> 5;  // sample of the next bit
        if (bits.count >= target || first >= lastSample_ || first < firstSample_) return edge;
        if (equalSeen_) return WalkFrom<true>(edge, first, bits, target);
        return WalkFrom<false>(edge, first, bits, target);
    }

private:
    static constexpr ULONG kShortReach = StretchTable<P, H>::kShortReach;
    static constexpr SIZE_T kNoEqual = ~SIZE_T{0};  // past every sample
    // Samples from the last one to the sentinel transition, so that its reach
    // exceeds kShortReach from any clock the walk holds: at a walk's start
    // the next bit's sample lies before lastSample_, so the reach is at least
    // 32 · kSentinelDistance − 64; after a pull at j <= lastSample_ it is
    // 32 · (sentinel − j) + y with y >= −16 − H − P / 2 (the least pull).
    static constexpr ULONG kSentinelDistance = kShortStretch * P / 32 + 16;
    static_assert(32 * kSentinelDistance > kShortReach + 64 && 32 * kSentinelDistance > kShortReach + 16 + H + P / 2,
                  "the sentinel lies beyond every short stretch");

    // The walk's state, all of it in locals (nothing the bit stores could
    // alias, so the compiler keeps it in registers). The clock is kept as
    // the reach of the transition ahead, 32(j − 1) − H − edge, wrapping
    // like the clock: from one transition to the next it then changes by a
    // table entry and the crossing alone.
    // Indices are pointer-sized, so that they address without a conversion.
    struct State {
        const UCHAR* samples;
        ULONG threshold;
        UCHAR* bytes;         // LineBits::byte
        SIZE_T bit;           // the bits sampled so far
        SIZE_T wanted;        // the bits wanted, at most kMaxLineBits
        SIZE_T j;             // the transition ahead
        SIZE_T reach;         // its reach from the clock (wrapped when j lies behind it)
        SIZE_T wordStart;     // first sample of j's bitmap word
        BitmapWord word;      // its transitions from j on
        SIZE_T nextEqual;     // the first sample from the stretch's on equal to the threshold

        ULONG Edge() const { return static_cast<ULONG>(32 * j - 32 - H - reach); }
    };

    // Hot loop, one pass per transition (about 190 a line), see above. The
    // stretches below and above the threshold alternate, so each has its own
    // copy of the step and tests no level. Samples are read only at j − 1
    // and j, j <= lastSample_ (the bitmap holds no transition beyond but
    // the sentinel, whose reach fails the table's range), and
    // positions stay below 65536, so no step tests a bound or a wrap;
    // whatever the shortcut cannot take ends the walk with the state as the
    // literal loop would have it.
    template <bool kEqualSeen>
    ULONG WalkFrom(ULONG edge, ULONG first, LineBits& bits, ULONG target) const {
        State st = {
            .samples = samples_,
            .threshold = threshold_,
            .bytes = bits.byte,
            .bit = bits.count,
            .wanted = target,
            .j = 0,
            .reach = 0,
            .wordStart = (first + 1) & ~(kWordBits - 1),
            .word = 0,
            .nextEqual = kEqualSeen ? NextEqual(first) : kNoEqual,
        };
        st.word = transitions_[st.wordStart >> kWordShift] & (~BitmapWord{0} << ((first + 1) & (kWordBits - 1)));
        st.j = st.word != 0 ? st.wordStart + LowestSetBit(st.word) : TransitionAfterWord(st);
        st.reach = 32 * st.j - 32 - H - edge;
        if (st.samples[first] < st.threshold || Stretch<true, kEqualSeen>(st)) {
            while (Stretch<false, kEqualSeen>(st) && Stretch<true, kEqualSeen>(st)) {
            }
        }
        bits.count = static_cast<ULONG>(st.bit);
        return st.Edge();
    }

    // The bits before transition st.j and the clock's pull towards it; kAbove:
    // the stretch lies at or above the threshold, so j falls.
    template <bool kAbove, bool kEqualSeen>
    __attribute__((always_inline)) bool Stretch(State& st) const {
        const SIZE_T r = st.reach;
        if (__builtin_expect(r > kShortReach, 0)) return LongStretch<kAbove, kEqualSeen>(st);
        const LONG fraction = Fraction<kAbove>(st);
        if (fraction <= kStretches<P, H>.floor[r]) return false;  // not taken: the literal loop decides
        if (kAbove && kEqualSeen && __builtin_expect(st.nextEqual < st.j, 0))
            EqualBits(st, kStretches<P, H>.bits[r]);
        else
            StretchBits<kAbove>(st, kStretches<P, H>.bits[r], kStretches<P, H>.ones[r]);
        return Advance(st, kStretches<P, H>.pull[r] + ((fraction + 1) >> 1));
    }

    // A stretch the table does not hold: j before the next bit's first
    // sample, the sentinel (no transition ahead), or more than kShortStretch
    // bits.
    template <bool kAbove, bool kEqualSeen>
    bool LongStretch(State& st) const {
        const ULONG r = static_cast<ULONG>(st.reach);
        if (static_cast<LONG>(r) < 1 || st.j > lastSample_) return false;
        const StretchShape shape = ShapeOfStretch<P, H>(r);
        if (st.bit >= st.wanted) return false;
        if (shape.bits > static_cast<ULONG>(st.wanted - st.bit)) {  // the bits wanted end inside the stretch
            const ULONG n = static_cast<ULONG>(st.wanted - st.bit);
            LongStretchBits<kAbove, kEqualSeen>(st, n);
            st.reach -= n * P;
            return false;
        }
        const LONG fraction = Fraction<kAbove>(st);
        if (fraction <= shape.floor) return false;
        LongStretchBits<kAbove, kEqualSeen>(st, shape.bits);
        return Advance(st, shape.pull + ((fraction + 1) >> 1));
    }

    // floor(32·|D[j]| / |D[j − 1] − D[j]|), the crossing's distance below 32j.
    template <bool kAbove>
    __attribute__((always_inline)) static LONG Fraction(const State& st) {
        const ULONG at = st.samples[st.j];
        const ULONG before = st.samples[st.j - 1];
        const ULONG distance = kAbove ? st.threshold - at : at - st.threshold;
        const ULONG step = kAbove ? before - at : at - before;
        return static_cast<LONG>((distance * kReciprocal32.entry[step]) >> kReciprocalShift);
    }

    // The clock pulled: y is the reach of j from it. On to the next
    // transition; between bitmap words, stop once enough bits are sampled.
    __attribute__((always_inline)) bool Advance(State& st, LONG y) const {
        // The next bit must be sampled at sample j or later (clock + H >= 32j,
        // that is y <= −32), or the literal loop could meet j again. With
        // H >= 64 that always holds: the crossing is at least 32j − 32 and
        // the clock before the pull at least 32j − 32 − H, so the clock after
        // it plus H is at least 32j − 32 + floor(H / 2).
        if (H < 64 && y > -32) {
            st.reach = static_cast<SIZE_T>(y);
            return false;
        }
        st.word &= st.word - 1;
        SIZE_T next;
        if (__builtin_expect(st.word != 0, 1)) {
            next = st.wordStart + LowestSetBit(st.word);
        } else {
            if (st.bit >= st.wanted) {
                st.reach = static_cast<SIZE_T>(y);
                return false;
            }
            next = TransitionAfterWord(st);
        }
        st.reach = 32 * (next - st.j) + static_cast<SIZE_T>(y);
        st.j = next;
        return true;
    }

    // n <= kShortStretch bits sampled from the clock within one stretch,
    // none on a sample equal to the threshold; ones = 2^n − 1. Below: both
    // samples below, v < 0. Above: both at or above and the first above,
    // v > 0.
    template <bool kAbove>
    __attribute__((always_inline)) static void StretchBits(State& st, ULONG n, ULONG ones) {
        LineBits::Level<kAbove>(st.bytes, st.bit, ones);
        st.bit += n;
    }

    // Any number of bits within one stretch.
    template <bool kAbove, bool kEqualSeen>
    void LongStretchBits(State& st, ULONG n) const {
        if (kAbove && kEqualSeen && st.nextEqual < st.j) return EqualBits(st, n);
        for (; n > kShortStretch; n -= kShortStretch) StretchBits<kAbove>(st, kShortStretch, 0xFFFF);
        StretchBits<kAbove>(st, n, (1u << n) - 1);
    }

    // The bits of a stretch at or above the threshold that holds a sample
    // equal to it: all 1 but those sampled on such a sample, 0 when their
    // fraction is 0 or the next sample is equal too (a bit sampled on sample
    // e then gives 32 · 0 + D[e + 1] · f). The stretch's bits are sampled
    // from centre c0 on, n of them, each below sample j − 1, so e + 1 lies in
    // the stretch; samples below the threshold hold no equal one, so the next
    // equal sample lies past j.
    __attribute__((noinline)) void EqualBits(State& st, ULONG n) const {
        const ULONG c0 = st.Edge() + H;
        const SIZE_T first = st.bit;
        LongStretchBits<true, false>(st, n);
        do {
            const SIZE_T e = st.nextEqual;
            const LONG before = static_cast<LONG>(32 * e) - static_cast<LONG>(c0);
            const ULONG k = before <= 0 ? 0 : (static_cast<ULONG>(before) + P - 1) / P;  // first bit at or past e
            const ULONG centre = c0 + k * P;
            if (k < n && (centre >> 5) == e && ((centre & 31) == 0 || st.samples[e + 1] == st.threshold)) {
                LineBits::Clear(st.bytes, first + k);
            }
            st.nextEqual = NextEqual(e + 1);
        } while (st.nextEqual < st.j);
    }

    // The first sample from `from` on equal to the threshold; past
    // lastSample_, the sentinel.
    SIZE_T NextEqual(SIZE_T from) const {
        SIZE_T w = from >> kWordShift;
        BitmapWord word = equal_[w] & (~BitmapWord{0} << (from & (kWordBits - 1)));
        while (word == 0) word = equal_[++w];
        return kWordBits * w + LowestSetBit(word);
    }

    // The first transition in the words after st.word's, the sentinel if
    // none up to lastSample_. Leaves wordStart and word at it.
    SIZE_T TransitionAfterWord(State& st) const {
        do {
            st.wordStart += kWordBits;
            st.word = transitions_[st.wordStart >> kWordShift];
        } while (st.word == 0);
        return st.wordStart + LowestSetBit(st.word);
    }

    const UCHAR* samples_;
    UCHAR threshold_;
    ULONG firstSample_;  // first sample looked at, a multiple of kWordBits
    ULONG lastSample_;   // last sample read
    bool equalSeen_;     // a sample equals the threshold
    BitmapWord transitions_[(kPositionRange / 32 + kSentinelDistance) / kWordBits + 1];
    // Bit k of word w: sample kWordBits · w + k equals the threshold.
    BitmapWord equal_[(kPositionRange / 32 + kSentinelDistance) / kWordBits + 1];
};

}  // namespace transition_walk
