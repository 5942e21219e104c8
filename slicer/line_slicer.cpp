// SliceFrame and SliceLine: per-line threshold, edge search, bit clock
// recovery and byte assembly; the line schedule; the shared difference row.
//
// The bit loop is defined one bit at a time: sample the bit between two
// differences, advance the clock one bit period, then scan the differences
// up to the next centre for a transition and pull the clock half way
// towards it. Done literally that costs a scan of five samples and often a
// division per bit, plus filling 2000 differences per line. The slicer
// computes the same result from the line's transitions instead: between two
// transitions the clock only advances, so every bit of that stretch has the
// level of the samples there, and the clock moves only at a transition, by a
// formula that needs the transition's two samples. Where that shortcut
// cannot be shown to hold (noise, samples beyond the line, positions near
// their 16-bit wrap), one bit is taken by the literal step and the shortcut
// resumes after it.
#include "slicer/line_slicer.h"

LONG LineSchedule[kLineScheduleLines];
LONG DifferenceBuffer[kDifferenceBufferEntries];

namespace {

constexpr ULONG kEdgeSearchSamples = 99;  // samples searched for the first edge
constexpr ULONG kHuntBits = 33;           // bits shifted into the sync register at most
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
constexpr ReciprocalTable kReciprocal32 = MakeReciprocals();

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
    }
    return table;
}
template <ULONG P, ULONG H>
constexpr StretchTable<P, H> kStretches = MakeStretchTable<P, H>();

// The transition bitmap's word: the machine's, 64 bits on the 64-bit host and
// 32 on x86, so that finding its lowest set bit is one instruction and a
// 32-bit build needs nothing from the compiler's run-time library.
using BitmapWord = unsigned long;
constexpr ULONG kWordBits = 8 * sizeof(BitmapWord);
constexpr ULONG kWordShift = kWordBits == 64 ? 6 : 5;
static_assert(kWordBits == 1u << kWordShift, "bitmap words of 32 or 64 bits");

SIZE_T LowestSetBit(BitmapWord word) { return static_cast<unsigned>(__builtin_ctzl(word)); }

void Store8(UCHAR* at, ULONGLONG value) { __builtin_memcpy(at, &value, sizeof value); }

#if !defined(__SSE2__)
ULONGLONG Load8(const UCHAR* at) {
    ULONGLONG value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}

// Byte k's low bit to bit k: 8 flags (0 or 1 per byte) into one byte.
ULONG GatherFlags(ULONGLONG flags) { return static_cast<ULONG>((flags * 0x0102040810204080ull) >> 56); }
#endif

// One line's view of the difference row: sample minus threshold for the
// leading entries, what earlier frames left in DifferenceBuffer beyond.
struct DifferenceRow {
    const UCHAR* samples;
    ULONG fromSamples;  // entries taken from samples
    LONG threshold;

    LONG operator[](ULONG k) const {
        return k < fromSamples ? static_cast<LONG>(samples[k]) - threshold : DifferenceBuffer[k];
    }
};

// The same where every entry read comes from the samples.
struct SampleDifferences {
    const UCHAR* samples;
    LONG threshold;

    LONG operator[](ULONG k) const { return static_cast<LONG>(samples[k]) - threshold; }
};

LONG Threshold(const UCHAR* samples) {
    UCHAR low = 255;
    UCHAR high = 0;
    for (ULONG k = 0; k < kThresholdSamples; ++k) {
        low = samples[k] < low ? samples[k] : low;
        high = samples[k] > high ? samples[k] : high;
    }
    return (high >> 1) + (low >> 1);
}

LONG Magnitude(LONG value) { return value < 0 ? -value : value; }

// Position of the first edge in the search window, 1/32 sample; 0 if none.
// Here a zero difference counts as a side of its own: any change between
// neighbours is a crossing, except between two equal values. Row: a
// DifferenceRow, or a plain row of differences.
template <typename Row>
USHORT FindFirstEdge(const Row& d, const SliceTiming& timing) {
    LONG prev = d[timing.SearchStart];
    for (ULONG j = timing.SearchStart + 1u; j <= timing.SearchStart + kEdgeSearchSamples; ++j) {
        const LONG cur = d[j];
        const bool sameSide = prev != 0 && cur != 0 && (prev < 0) == (cur < 0);
        if (!sameSide && cur != prev) {
            const LONG edge = static_cast<LONG>(32 * j) - Magnitude((32 * cur) / (prev - cur));
            if (edge != 0) return static_cast<USHORT>(edge);  // an edge at position 0 counts as none
        }
        prev = cur;
    }
    return 0;
}

#if defined(__SSE2__)
// Where the compiler has SSE2 (the 64-bit host) the bitmap and the bits are
// gathered 16 bytes at a time; the kernel's x86 build keeps to general
// registers and takes the portable paths.
typedef UCHAR Lanes __attribute__((vector_size(16)));
typedef char SignedLanes __attribute__((vector_size(16)));
typedef USHORT Shorts __attribute__((vector_size(16)));
#endif

// The bits sampled on one line, one byte (0 or 1) per bit, in order. A
// stretch of equal bits is stored 16 bytes at a time, and the walk looks at
// how many bits it has only between bitmap words, so the bytes run on past
// count; only those below count are bits. Room: the walk enters a word with
// fewer than kMaxLineBits bits; that word's first stretch adds at most 16,
// each further transition of it one stretch of at most ceil(32Δ / P) bits,
// Δ summing to under a word (kWordBits + kWordBits / 3 bits at most), and
// the last store runs 16 bytes on.
struct LineBits {
    UCHAR bit[kMaxLineBits + 2 * kWordBits + 32];
    ULONG count;  // bits sampled so far

    void Append(ULONG value) { bit[count++] = static_cast<UCHAR>(value); }
    // 16 bits from bit first on, the first one lowest.
    ULONG Bits16(ULONG first) const {
#if defined(__SSE2__)
        // Each bit's byte shifted to its top bit, the top bits gathered.
        Shorts lanes;
        __builtin_memcpy(&lanes, bit + first, sizeof lanes);
        return static_cast<ULONG>(__builtin_ia32_pmovmskb128(__builtin_bit_cast(SignedLanes, lanes << 7)));
#else
        return GatherFlags(Load8(bit + first)) | (GatherFlags(Load8(bit + first + 8)) << 8);
#endif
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
};

// One iteration of the bit loop exactly as defined, from any state: the
// bit is sampled through the difference row (entries past the line's
// samples included), every position keeps its 16-bit wrap, and the clock
// re-synchronises on the first transition that precedes the next centre.
USHORT LiteralBitStep(const DifferenceRow& d, USHORT edge, USHORT period, USHORT half, LineBits& bits) {
    const USHORT centre = edge + half;
    const ULONG idx = centre >> 5;
    const LONG f = centre & 31;
    const LONG v = 32 * d[idx] + (d[idx + 1] - d[idx]) * f;
    bits.Append(v > 0 ? 1 : 0);

    edge = edge + period;
    const USHORT next = edge + half;
    LONG prev = d[idx];
    for (ULONG j = idx + 1; j <= (next >> 5) + 1u; ++j) {
        const LONG cur = d[j];
        if ((prev < 0) != (cur < 0)) {
            const USHORT crossing = static_cast<USHORT>(static_cast<LONG>(32 * j) + (32 * cur) / (prev - cur));
            if (crossing < next) return static_cast<USHORT>((crossing >> 1) + (edge >> 1));
        }
        prev = cur;
    }
    return edge;
}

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
        BitmapWord previousBelow = 0;
        EqualSamples equal(threshold_);
        ULONG w = firstSample_ >> kWordShift;
        for (; w < fullWords; ++w) {
            const BitmapWord below = BelowWord(samples_ + kWordBits * w, equal);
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
            const BitmapWord below = BelowWord(tail, equal);
            transitions_[w] = (below ^ ((below << 1) | previousBelow)) & ((BitmapWord{1} << count) - 1);
        }
        // Words start at firstSample_ rounded down, so up to a word's worth of
        // samples before it count too: equalSeen_ may then be set needlessly,
        // which costs time (computed bits), never a result.
        equalSeen_ = equal.Seen();
        // After the last sample, a transition that no walk takes: far enough
        // that its reach exceeds the table (LongStretch then stops at it), so
        // that finding the next transition needs no bound of its own.
        const ULONG sentinel = lastSample_ + kSentinelDistance;
        for (ULONG v = (lastSample_ >> kWordShift) + 1; v <= sentinel >> kWordShift; ++v) transitions_[v] = 0;
        transitions_[sentinel >> kWordShift] |= BitmapWord{1} << (sentinel & (kWordBits - 1));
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
        UCHAR* bit;           // where the next bit goes in LineBits::bit
        const UCHAR* wanted;  // where the bits wanted end, at most kMaxLineBits in
        SIZE_T j;             // the transition ahead
        SIZE_T reach;         // its reach from the clock (wrapped when j lies behind it)
        SIZE_T wordStart;     // first sample of j's bitmap word
        BitmapWord word;      // its transitions from j on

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
            .bit = bits.bit + bits.count,
            .wanted = bits.bit + target,
            .j = 0,
            .reach = 0,
            .wordStart = (first + 1) & ~(kWordBits - 1),
            .word = 0,
        };
        st.word = transitions_[st.wordStart >> kWordShift] & (~BitmapWord{0} << ((first + 1) & (kWordBits - 1)));
        st.j = st.word != 0 ? st.wordStart + LowestSetBit(st.word) : TransitionAfterWord(st);
        st.reach = 32 * st.j - 32 - H - edge;
        if (st.samples[first] < st.threshold || Stretch<true, kEqualSeen>(st)) {
            while (Stretch<false, kEqualSeen>(st) && Stretch<true, kEqualSeen>(st)) {
            }
        }
        bits.count = static_cast<ULONG>(st.bit - bits.bit);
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
        StretchBits<kAbove, kEqualSeen, true>(st, kStretches<P, H>.bits[r]);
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
            StretchBits<kAbove, kEqualSeen, false>(st, n);
            st.reach -= n * P;
            return false;
        }
        const LONG fraction = Fraction<kAbove>(st);
        if (fraction <= shape.floor) return false;
        StretchBits<kAbove, kEqualSeen, false>(st, shape.bits);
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

    // n bits sampled from the clock within one stretch. Below: both samples
    // below, v < 0. Above: both at or above and the first above, v > 0 --
    // unless a sample equals the threshold: computed then.
    template <bool kAbove, bool kEqualSeen, bool kShort>
    __attribute__((always_inline)) void StretchBits(State& st, ULONG n) const {
        constexpr ULONGLONG kLevel = kAbove ? 0x0101010101010101ull : 0;
        if (!(kAbove && kEqualSeen) && (kShort || n <= kShortStretch)) {  // 16 bytes stored, n of them bits
            Store8(st.bit, kLevel);
            Store8(st.bit + 8, kLevel);
            st.bit += n;
            return;
        }
        for (ULONG centre = st.Edge() + H; n > 0; --n, centre += P) {
            ULONG value = 0;
            if (kAbove) {
                const LONG d0 = static_cast<LONG>(st.samples[centre >> 5]) - static_cast<LONG>(st.threshold);
                const LONG d1 = static_cast<LONG>(st.samples[(centre >> 5) + 1]) - static_cast<LONG>(st.threshold);
                value = 32 * d0 + (d1 - d0) * static_cast<LONG>(centre & 31) > 0 ? 1 : 0;
            }
            *st.bit++ = static_cast<UCHAR>(value);
        }
    }

#if defined(__SSE2__)
    // Bit k: sample k lies below the threshold; 16 samples compared at once
    // and their flags gathered by one instruction. The same pass notes any
    // sample equal to the threshold.
    struct EqualSamples {
        explicit EqualSamples(UCHAR t) {
            for (ULONG b = 0; b < 16; ++b) threshold[b] = t;
        }
        bool Seen() const { return __builtin_ia32_pmovmskb128(__builtin_bit_cast(SignedLanes, lanes)) != 0; }
        Lanes threshold;
        Lanes lanes = {};
    };
    BitmapWord BelowWord(const UCHAR* s, EqualSamples& equal) const {
        const Lanes threshold = equal.threshold;
        BitmapWord atOrAbove = 0;
        for (ULONG g = 0; g < kWordBits / 16; ++g) {
            Lanes v;
            __builtin_memcpy(&v, s + 16 * g, sizeof v);
            equal.lanes |= __builtin_bit_cast(Lanes, v == threshold);
            const int flags = __builtin_ia32_pmovmskb128(__builtin_bit_cast(SignedLanes, v >= threshold));
            atOrAbove |= static_cast<BitmapWord>(static_cast<unsigned>(flags)) << (16 * g);
        }
        return ~atOrAbove;
    }
#else
    // Bit k: sample k lies below the threshold. The comparisons are written
    // on bytes so that a compiler can do them in vector registers: the
    // flag of sample 8g + m is bit g of its byte, so OR-ing the groups of 8
    // bytes leaves byte m bit g set for sample 8g + m, and one transpose of
    // that 8 x 8 bit matrix puts sample 8g + m at bit 8g + m. The same pass
    // keeps nearest[b] at the least sample XOR threshold of lane b: 0 once a
    // sample equals the threshold.
    struct EqualSamples {
        explicit EqualSamples(UCHAR) {}
        UCHAR nearest[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        bool Seen() const {
            UCHAR least = 0xFF;
            for (ULONG b = 0; b < 16; ++b) least = nearest[b] < least ? nearest[b] : least;
            return least == 0;
        }
    };
    BitmapWord BelowWord(const UCHAR* s, EqualSamples& equal) const {
        const UCHAR t = threshold_;
        // Byte b: the flags of samples b, b + 16, ... OR-ed, one vector wide.
        UCHAR below[16];
        for (ULONG b = 0; b < 16; ++b) {
            UCHAR flags = 0;
            UCHAR least = equal.nearest[b];
            for (ULONG g = 0; g < kWordBits / 16; ++g) {
                const UCHAR sample = s[16 * g + b];
                flags |= static_cast<UCHAR>((sample < t ? 0xFF : 0) & kPlaneBit.entry[16 * g + b]);
                const UCHAR apart = static_cast<UCHAR>(sample ^ t);
                least = apart < least ? apart : least;
            }
            below[b] = flags;
            equal.nearest[b] = least;
        }
        const ULONGLONG planes = Load8(below) | Load8(below + 8);  // byte m, bit g: sample 8g + m below
        return static_cast<BitmapWord>(TransposeBits8x8(planes));
    }

    // Byte k of a bitmap word: its flag bit in BelowWord's planes, 1 << (k / 8).
    struct PlaneBitTable {
        UCHAR entry[kWordBits];
    };
    static constexpr PlaneBitTable MakePlaneBits() {
        PlaneBitTable table = {};
        for (ULONG k = 0; k < kWordBits; ++k) table.entry[k] = static_cast<UCHAR>(1u << (k >> 3));
        return table;
    }
    static constexpr PlaneBitTable kPlaneBit = MakePlaneBits();

    // Bit 8r + c to bit 8c + r, three exchanges of ever larger blocks.
    static ULONGLONG TransposeBits8x8(ULONGLONG x) {
        ULONGLONG t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;  // single bits across the diagonal
        x = x ^ t ^ (t << 7);
        t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;  // 2 x 2 blocks
        x = x ^ t ^ (t << 14);
        t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;  // 4 x 4 blocks
        return x ^ t ^ (t << 28);
    }
#endif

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
};

template <ULONG P, ULONG H, ULONG S>
USHORT SliceLineAt(const UCHAR* samples, ULONG differences, ULONG lineIndex, UCHAR packet[kTeletextPacketSize]) {
    constexpr SliceTiming timing = {.BitPeriod = P, .HalfPeriod = H, .SearchStart = S};
    const LONG threshold = Threshold(samples);
    const DifferenceRow d = {samples, differences, threshold};
    const USHORT firstEdge = S + kEdgeSearchSamples < differences
                                 ? FindFirstEdge(SampleDifferences{samples, threshold}, timing)
                                 : FindFirstEdge(d, timing);
    if (firstEdge == 0) return 0;

    // The walk reads samples up to the last one whose positions, with a bit
    // period added, still fit in 16 bits.
    constexpr ULONG kLastWalkSample = (kPositionRange - P) / 32;
    const ULONG lastSample = differences - 1 < kLastWalkSample ? differences - 1 : kLastWalkSample;
    const TransitionWalk<P, H> walk(samples, threshold, S, lastSample);
    LineBits bits;
    bits.count = 0;
    ULONG edge = firstEdge;  // 1/32 sample, below 65536
    const auto sampleBits = [&](ULONG target) {
        while (bits.count < target) {
            edge = walk.Walk(edge, bits, target);
            if (bits.count < target) edge = LiteralBitStep(d, static_cast<USHORT>(edge), P, H, bits);
        }
    };

    // Hunt: the sync register holds the last 16 bits, the newest on top; it
    // first equals the framing value after `found` bits, if within 33.
    sampleBits(kHuntBits);
    ULONG found = kSyncBits;
    while (found <= kHuntBits && bits.Sync(found) != kFramingSync) ++found;
    if (found > kHuntBits) return static_cast<USHORT>(bits.Sync(kHuntBits));
    LineSchedule[lineIndex] = kScheduleCarriesTeletext;

    sampleBits(found + kPacketBits);
    bits.Packet(found, packet);
    return kFramingSync;
}

}  // namespace

const SliceTiming& TimingForRate(ULONG samplingFrequency) {
    return samplingFrequency == kRate27MHz ? k27MHzTiming : k35MHzTiming;
}

void ResetLineSchedule() {
    for (ULONG i = 0; i < kLineScheduleLines; ++i) LineSchedule[i] = kScheduleAfterReset;
}

ULONG EdgeFraction(ULONG distance, ULONG step) {
    return (distance * kReciprocal32.entry[step]) >> kReciprocalShift;
}

USHORT SliceLine(const UCHAR* samples, ULONG differences, ULONG samplingFrequency, ULONG lineIndex,
                 UCHAR packet[kTeletextPacketSize]) {
    if (samplingFrequency == kRate27MHz)
        return SliceLineAt<k27MHzTiming.BitPeriod, k27MHzTiming.HalfPeriod, k27MHzTiming.SearchStart>(
            samples, differences, lineIndex, packet);
    return SliceLineAt<k35MHzTiming.BitPeriod, k35MHzTiming.HalfPeriod, k35MHzTiming.SearchStart>(
        samples, differences, lineIndex, packet);
}

// Frames are not checked against the opened format, so their description is
// clamped, never trusted: a line is looked at only when every byte the
// slicer reads of it (kThresholdSamples, or the stride up to the difference
// row's width) lies within DataUsed; at most kLineScheduleLines lines; at most
// as many lines as output has room for records; an output too short for the
// header is not written at all. Clamping the difference row to its 2400
// entries changes no result: positions wrap at 65536/32, so no read passes
// entry 2048.
ULONG SliceFrame(const KSSTREAM_HEADER* frame, PVOID output, ULONG outputLength) {
    const KS_VBI_FRAME_INFO& info = *reinterpret_cast<const KS_VBI_FRAME_INFO*>(frame + 1);
    const KS_VBIINFOHEADER& vbi = info.VBIInfoHeader;
    const USHORT frameLines = static_cast<USHORT>(static_cast<USHORT>(vbi.EndLine - vbi.StartLine) + 1);
    const ULONG stride = vbi.StrideInBytes;
    if (frame->Data == nullptr || frameLines == 0 || stride == 0 || output == nullptr) return 0;
    if (outputLength < kTeletextSampleHeaderSize) return 0;

    const ULONG differences = stride < kDifferenceBufferEntries ? stride : kDifferenceBufferEntries;
    const ULONG bytesReadPerLine = differences > kThresholdSamples ? differences : kThresholdSamples;
    ULONG lines = frameLines;
    if (lines > kLineScheduleLines) lines = kLineScheduleLines;
    const ULONG recordRoom = (outputLength - kTeletextSampleHeaderSize) / kTeletextLineRecordSize;
    if (lines > recordRoom) lines = recordRoom;
    // Line i is readable when i * stride + bytesReadPerLine <= DataUsed;
    // written as a division so that i * stride cannot overflow.
    const ULONG dataUsed = frame->DataUsed;
    const ULONG readableLines = dataUsed < bytesReadPerLine ? 0 : (dataUsed - bytesReadPerLine) / stride + 1;
    if (lines > readableLines) lines = readableLines;

    UCHAR* const sample = static_cast<UCHAR*>(output);
    WriteTeletextSampleHeader(sample, info);
    const UCHAR* const data = static_cast<const UCHAR*>(frame->Data);
    const USHORT fieldFlags = static_cast<USHORT>(info.dwFrameFlags & kRecordFieldFlagsMask);

    USHORT records = 0;
    UCHAR* record = sample + kTeletextSampleHeaderSize;
    const UCHAR* lastDecoded = nullptr;
    for (ULONG i = 0; i < lines; ++i) {
        LONG& counter = LineSchedule[i];
        if (counter > 0) {  // still resting: skip this frame
            --counter;
            continue;
        }
        if (counter == 0) counter = kProbeInterval + static_cast<LONG>(i);  // probe; rest again unless found

        const UCHAR* const line = data + i * stride;
        UCHAR packet[kTeletextPacketSize];
        const USHORT sync = SliceLine(line, differences, vbi.SamplingFrequency, i, packet);
        lastDecoded = line;
        if (sync != kFramingSync) continue;
        WriteTeletextLineRecord(record, fieldFlags, static_cast<USHORT>(vbi.StartLine + i), packet);
        record += kTeletextLineRecordSize;
        ++records;
    }
    WriteTeletextLineCount(sample, records);

    // Leave the difference row as the last decoded line made it, for later
    // frames with a narrower stride.
    if (lastDecoded != nullptr) {
        // Sample minus threshold, written as a 32-bit sum that wraps: compilers
        // vectorise that in 32-bit lanes, where a subtraction of bytes is
        // narrowed to 16 bits and widened again.
        const ULONG minusThreshold = 0u - static_cast<ULONG>(Threshold(lastDecoded));
        for (ULONG k = 0; k < differences; ++k)
            DifferenceBuffer[k] = static_cast<LONG>(lastDecoded[k] + minusThreshold);
    }
    return records;
}
