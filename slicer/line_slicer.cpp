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

// The walk's bits per stretch, looked up rather than divided: for a reach r
// (1/32 sample from the next bit's sample to the transition's first sample,
// 1 <= r <= kShortReach), entry r - 1 is ceil(r / P), at most kShortStretch.
constexpr ULONG kShortStretch = 16;  // bits a stretch stores at once
template <ULONG P>
struct StretchBitsTable {
    static constexpr ULONG kShortReach = kShortStretch * P;
    UCHAR entry[kShortReach];
};
template <ULONG P>
constexpr StretchBitsTable<P> MakeStretchBits() {
    StretchBitsTable<P> table = {};
    for (ULONG r = 1; r <= StretchBitsTable<P>::kShortReach; ++r)
        table.entry[r - 1] = static_cast<UCHAR>((r + P - 1) / P);
    return table;
}
template <ULONG P>
constexpr StretchBitsTable<P> kStretchBits = MakeStretchBits<P>();

// The transition bitmap's word: the machine's, 64 bits on the 64-bit host and
// 32 on x86, so that finding its lowest set bit is one instruction and a
// 32-bit build needs nothing from the compiler's run-time library.
using BitmapWord = unsigned long;
constexpr ULONG kWordBits = 8 * sizeof(BitmapWord);
constexpr ULONG kWordShift = kWordBits == 64 ? 6 : 5;
static_assert(kWordBits == 1u << kWordShift, "bitmap words of 32 or 64 bits");

ULONG LowestSetBit(BitmapWord word) { return static_cast<ULONG>(__builtin_ctzl(word)); }

ULONGLONG Load8(const UCHAR* at) {
    ULONGLONG value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}

void Store8(UCHAR* at, ULONGLONG value) { __builtin_memcpy(at, &value, sizeof value); }

// Byte k's low bit to bit k: 8 flags (0 or 1 per byte) into one byte.
ULONG GatherFlags(ULONGLONG flags) { return static_cast<ULONG>((flags * 0x0102040810204080ull) >> 56); }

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

// The bits sampled on one line, one byte (0 or 1) per bit, in order. A
// stretch of equal bits is stored 16 bytes at a time, so the bytes run on
// past count; only those below count are bits.
struct LineBits {
    UCHAR bit[kMaxLineBits + 32];  // a stretch may start at bit 368 and store 16 bytes
    ULONG count;                   // bits sampled so far

    void Append(ULONG value) { bit[count++] = static_cast<UCHAR>(value); }
    // n <= 16 equal bits, flags being 8 bytes of them.
    void AppendStretch(ULONGLONG flags, ULONG n) {
        Store8(bit + count, flags);
        Store8(bit + count + 8, flags);
        count += n;
    }
    // 8 bits from bit first on, the first one lowest.
    UCHAR Byte(ULONG first) const { return static_cast<UCHAR>(GatherFlags(Load8(bit + first))); }
    // The sync register after `shifted` bits: the last 16, the newest on top.
    ULONG Sync(ULONG shifted) const {
        return GatherFlags(Load8(bit + shifted - 16)) | (GatherFlags(Load8(bit + shifted - 8)) << 8);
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
        // Per byte lane, the least sample XOR threshold seen: 0 once a
        // sample equals the threshold.
        UCHAR nearest[16];
        for (ULONG b = 0; b < 16; ++b) nearest[b] = 0xFF;
        ULONG w = firstSample_ >> kWordShift;
        for (; w < fullWords; ++w) {
            const BitmapWord below = BelowWord(samples_ + kWordBits * w, nearest);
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
            const BitmapWord below = BelowWord(tail, nearest);
            transitions_[w] = (below ^ ((below << 1) | previousBelow)) & ((BitmapWord{1} << count) - 1);
        }
        // Words start at firstSample_ rounded down, so up to a word's worth of
        // samples before it count too: equalSeen_ may then be set needlessly,
        // which costs time (computed bits), never a result.
        UCHAR least = 0xFF;
        for (ULONG b = 0; b < 16; ++b) least = nearest[b] < least ? nearest[b] : least;
        equalSeen_ = least == 0;
    }

    // Samples bits from the clock at edge until bits.count reaches target or
    // the shortcut no longer holds; returns the clock, as the literal loop
    // would have it after bits.count bits.
    ULONG Walk(ULONG edge, LineBits& bits, ULONG target) const {
        const ULONG first = (edge + H) >> 5;  // sample of the next bit
        if (bits.count >= target || first >= lastSample_ || first < firstSample_) return edge;
        if (equalSeen_) return WalkFrom<true>(edge, first, bits, target);
        return WalkFrom<false>(edge, first, bits, target);
    }

private:
    // No transition ahead. Every transition the walk can meet lies at or
    // after sample 1 (past the next bit's sample); at 0 the stretch's reach
    // is negative, which ends the walk without a test of its own.
    static constexpr ULONG kNone = 0;

    // The walk's state, all of it in locals (nothing the bit stores could
    // alias, so the compiler keeps it in registers).
    struct State {
        const UCHAR* samples;
        ULONG threshold;
        UCHAR* bit;         // the line's bits, one byte each
        ULONG count;        // bits sampled so far (an index, so that no pointer runs past bit[])
        ULONG target;       // bits wanted, at most kMaxLineBits
        ULONG edge;         // the clock, 1/32 sample, below 65536
        ULONG j;            // the transition ahead
        ULONG wordStart;    // first sample of j's bitmap word
        BitmapWord word;    // its transitions from j on
    };

    // Hot loop, one pass per transition (about 190 a line, some 35
    // instructions each), see above. The stretches below and above the
    // threshold alternate, so each has its own copy of the step and tests no
    // level. A stretch's bit count comes from a table, not a division, and
    // its bits are two 8-byte stores, not a loop. Samples are
    // read only at j − 1 and j, j <= lastSample_ (the bitmap holds no
    // transition beyond; past the last one j is kNone, which fails the
    // reach test), and positions stay below 65536, so no step tests a bound
    // or a wrap; whatever the shortcut cannot take ends the walk with the
    // state as the literal loop would have it.
    template <bool kEqualSeen>
    ULONG WalkFrom(ULONG edge, ULONG first, LineBits& bits, ULONG target) const {
        State st = {
            .samples = samples_,
            .threshold = threshold_,
            .bit = bits.bit,
            .count = bits.count,
            .target = target,
            .edge = edge,
            .j = 0,
            .wordStart = (first + 1) & ~(kWordBits - 1),
            .word = 0,
        };
        st.word = transitions_[st.wordStart >> kWordShift] & (~BitmapWord{0} << ((first + 1) & (kWordBits - 1)));
        st.j = st.word != 0 ? st.wordStart + LowestSetBit(st.word) : TransitionAfterWord(st);
        if (st.samples[first] < st.threshold || Stretch<true, kEqualSeen>(st)) {
            while (Stretch<false, kEqualSeen>(st) && Stretch<true, kEqualSeen>(st)) {
            }
        }
        bits.count = st.count;
        return st.edge;
    }

    // The k bits before transition j and the clock's pull towards it; kAbove:
    // the stretch lies at or above the threshold, so j falls.
    template <bool kAbove, bool kEqualSeen>
    __attribute__((always_inline)) bool Stretch(State& st) const {
        const ULONG j = st.j;
        // k: the least k >= 1 with edge + kP + H >= 32(j - 1), from the
        // table for up to kShortStretch bits (nearly every stretch).
        const ULONG reach = 32 * j - 32 - H - st.edge;  // wraps when j comes too soon
        if (__builtin_expect(reach - 1 < StretchBitsTable<P>::kShortReach, 1))
            return Pull<kAbove, kEqualSeen, true>(st, kStretchBits<P>.entry[reach - 1]);
        if (static_cast<LONG>(reach) < 1) return false;  // j right after the next bit's first sample
        return Pull<kAbove, kEqualSeen, false>(st, (reach + P - 1) / P);
    }

    // The stretch's k bits stored and the clock pulled towards transition
    // st.j; kShort: k <= kShortStretch.
    template <bool kAbove, bool kEqualSeen, bool kShort>
    __attribute__((always_inline)) bool Pull(State& st, ULONG k) const {
        const ULONG j = st.j;
        const ULONG advanced = st.edge + k * P;  // the clock before the pull
        if (st.count + k > st.target) {  // the bits wanted end inside the stretch
            const ULONG n = st.target - st.count;
            StretchBits<kAbove, kEqualSeen, kShort>(st, n);
            st.edge += n * P;
            return false;
        }
        // Crossing at 32j − floor(32·|D[j]| / |D[j − 1] − D[j]|).
        const UCHAR* const pair = st.samples + j;  // samples j − 1 and j
        const ULONG at = pair[0];
        const ULONG before = pair[-1];
        const ULONG distance = kAbove ? st.threshold - at : at - st.threshold;
        const ULONG step = kAbove ? before - at : at - before;
        const ULONG crossing = 32 * j - ((distance * kReciprocal32.entry[step]) >> kReciprocalShift);
        if (crossing >= advanced + H) return false;  // not taken: the literal loop decides

        StretchBits<kAbove, kEqualSeen, kShort>(st, k);
        st.edge = (crossing >> 1) + (advanced >> 1);
        // The next stretch starts at the next bit's sample; were it before j,
        // the literal loop could meet j again. With H >= 64 it never is:
        // crossing >= 32j − 32 and advanced >= 32j − 32 − H, so
        // edge + H >= 32j − 32 + floor(H / 2).
        if (H < 64 && st.edge + H < 32 * j) return false;
        st.word &= st.word - 1;
        st.j = st.word != 0 ? st.wordStart + LowestSetBit(st.word) : TransitionAfterWord(st);
        return true;
    }

    // n bits sampled from the clock at st.edge within one stretch. Below:
    // both samples below, v < 0. Above: both at or above and the first
    // above, v > 0 -- unless a sample equals the threshold: computed then.
    template <bool kAbove, bool kEqualSeen, bool kShort>
    __attribute__((always_inline)) void StretchBits(State& st, ULONG n) const {
        constexpr ULONGLONG kLevel = kAbove ? 0x0101010101010101ull : 0;
        if (!(kAbove && kEqualSeen) && (kShort || n <= kShortStretch)) {  // 16 bytes stored, n of them bits
            Store8(st.bit + st.count, kLevel);
            Store8(st.bit + st.count + 8, kLevel);
            st.count += n;
            return;
        }
        for (ULONG centre = st.edge + H; n > 0; --n, centre += P) {
            ULONG value = 0;
            if (kAbove) {
                const LONG d0 = static_cast<LONG>(st.samples[centre >> 5]) - static_cast<LONG>(st.threshold);
                const LONG d1 = static_cast<LONG>(st.samples[(centre >> 5) + 1]) - static_cast<LONG>(st.threshold);
                value = 32 * d0 + (d1 - d0) * static_cast<LONG>(centre & 31) > 0 ? 1 : 0;
            }
            st.bit[st.count++] = static_cast<UCHAR>(value);
        }
    }

    // Bit k: sample k lies below the threshold. The comparisons are written
    // on bytes so that the compiler can do them in vector registers: the
    // flag of sample 8g + m is bit g of its byte, so OR-ing the groups of 8
    // bytes leaves byte m bit g set for sample 8g + m, and one transpose of
    // that 8 x 8 bit matrix puts sample 8g + m at bit 8g + m. The same pass
    // keeps nearest[b] at the least sample XOR threshold of lane b.
    BitmapWord BelowWord(const UCHAR* s, UCHAR nearest[16]) const {
        const UCHAR t = threshold_;
        // Byte b: the flags of samples b, b + 16, ... OR-ed, one vector wide.
        UCHAR below[16];
        for (ULONG b = 0; b < 16; ++b) {
            UCHAR flags = 0;
            UCHAR least = nearest[b];
            for (ULONG g = 0; g < kWordBits / 16; ++g) {
                const UCHAR sample = s[16 * g + b];
                flags |= static_cast<UCHAR>((sample < t ? 0xFF : 0) & kPlaneBit.entry[16 * g + b]);
                const UCHAR apart = static_cast<UCHAR>(sample ^ t);
                least = apart < least ? apart : least;
            }
            below[b] = flags;
            nearest[b] = least;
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

    // The first transition in the words after st.word's; kNone if none up
    // to lastSample_. Leaves wordStart and word at it.
    ULONG TransitionAfterWord(State& st) const {
        do {
            st.wordStart += kWordBits;
            if (st.wordStart > lastSample_) return kNone;
            st.word = transitions_[st.wordStart >> kWordShift];
        } while (st.word == 0);
        return st.wordStart + LowestSetBit(st.word);
    }

    const UCHAR* samples_;
    UCHAR threshold_;
    ULONG firstSample_;  // first sample looked at, a multiple of kWordBits
    ULONG lastSample_;   // last sample read
    bool equalSeen_;     // a sample equals the threshold
    BitmapWord transitions_[kPositionRange / 32 / kWordBits];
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
    for (ULONG b = 0; b < kTeletextPacketSize; ++b) packet[b] = bits.Byte(found + 8 * b);
    return kFramingSync;
}

}  // namespace

const SliceTiming& TimingForRate(ULONG samplingFrequency) {
    return samplingFrequency == k27MHz ? k27MHzTiming : k35MHzTiming;
}

void ResetLineSchedule() {
    for (ULONG i = 0; i < kLineScheduleLines; ++i) LineSchedule[i] = kScheduleAfterReset;
}

ULONG EdgeFraction(ULONG distance, ULONG step) {
    return (distance * kReciprocal32.entry[step]) >> kReciprocalShift;
}

USHORT SliceLine(const UCHAR* samples, ULONG differences, ULONG samplingFrequency, ULONG lineIndex,
                 UCHAR packet[kTeletextPacketSize]) {
    if (samplingFrequency == k27MHz)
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
        const LONG threshold = Threshold(lastDecoded);
        for (ULONG k = 0; k < differences; ++k)
            DifferenceBuffer[k] = static_cast<LONG>(lastDecoded[k]) - threshold;
    }
    return records;
}
