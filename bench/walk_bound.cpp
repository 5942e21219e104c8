// How fast a walk from transition to transition can be when it does only
// what a walk of its shape cannot leave out, on the benchmark's own fields.
// For every line: the threshold, the bitmap of transitions, the crossing
// fraction of every transition, and the chain that carries the clock from
// one transition to the next (one table load and one add), storing each
// stretch's bits. Like the slicer, every step knows which side of the
// threshold its stretch lies on (the sides alternate), so a crossing costs
// no test of its direction. The loops take no exit, look at no sample equal
// to the threshold, never fall back to the bit-by-bit loop, and neither
// hunt for the framing code nor assemble a byte; what they decode is not
// teletext. They walk every line to its end, where the slicer stops after
// the packet (on the benchmark's fields no transition lies beyond it).
// Shapes:
//   Fused          the slicer's: the next transition from the bitmap and its
//                  crossing worked out inside the chain's loop
//   FusedTwoLines  two lines' fused loops interleaved in one loop
//   OneLine        the transitions and crossings listed first, then the
//                  chain over the list, a line at a time
//   TwoLines       the same lists, two lines' chains interleaved in one loop,
//                  so that one line's loads overlap the other's
//   PrepareOnly    the listing alone, and BitmapOnly the bitmap alone: where
//                  the time of the listed shapes goes
#include "bench/walk_bound.h"

#include "platform/lanes.h"
#include "slicer/line_slicer.h"
#include "slicer/sampling.h"
#include "slicer/transition_walk.h"

namespace {

using namespace transition_walk;
using lanes::kWordBits;
using lanes::Word;

constexpr ULONG kWalkLines = 18;
constexpr ULONG kLineSamples = kPositionRange / 32;  // as far as positions reach
// A line's transitions at most, with room for a word's worth of places
// written past the last (see ListTransitions).
constexpr ULONG kMaxListed = kLineSamples + kWordBits;
// Each stretch stores 16 bytes of bits into a ring of this many, enough to
// keep the stores real without following the bit count to the line's end.
constexpr SIZE_T kBitRing = 512;

// Set bits of a word, in a few instructions rather than the run-time
// library's call that a build for the baseline processor makes of it.
inline ULONG BitCount(ULONGLONG x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<ULONG>((x * 0x0101010101010101ull) >> 56);
}

// A line's threshold and bitmap of transitions, words firstWord to words − 1.
struct LineBitmap {
    const UCHAR* samples;
    LONG threshold;
    ULONG firstWord;
    ULONG words;
    Word bitmap[kLineSamples / kWordBits + 2];
};

template <ULONG S>
void MakeBitmap(const UCHAR* samples, ULONG lineSamples, LineBitmap& line) {
    line.samples = samples;
    UCHAR low = 255, high = 0;
    for (ULONG k = 0; k < kThresholdSamples; ++k) {
        low = samples[k] < low ? samples[k] : low;
        high = samples[k] > high ? samples[k] : high;
    }
    line.threshold = (high >> 1) + (low >> 1);
    const lanes::Level level(static_cast<UCHAR>(line.threshold));
    Word previousBelow = 0;
    line.firstWord = S >> lanes::kWordShift;
    line.words = lineSamples >> lanes::kWordShift;
    for (ULONG w = line.firstWord; w < line.words; ++w) {
        bool equal = false;
        const Word below = lanes::BelowMask(samples + kWordBits * w, level, equal);
        line.bitmap[w] = below ^ ((below << 1) | previousBelow);
        previousBelow = below >> (kWordBits - 1);
    }
    line.bitmap[line.firstWord] &= ~Word{1};  // sample firstWord·kWordBits − 1 is not looked at
    line.bitmap[line.words] = 1;              // a stop after the last word
}

// floor(32·|D[j]| / |D[j − 1] − D[j]|); kAbove: the stretch before j lies at
// or above the threshold, so j falls.
template <bool kAbove>
__attribute__((always_inline)) inline LONG Fraction(const LineBitmap& line, SIZE_T j) {
    const LONG at = line.samples[j];
    const LONG before = line.samples[j - 1];
    const ULONG distance = static_cast<ULONG>(kAbove ? line.threshold - at : at - line.threshold);
    const ULONG step = static_cast<ULONG>(kAbove ? before - at : at - before);
    return static_cast<LONG>((distance * kReciprocal32.entry[step]) >> kReciprocalShift);
}

// The clock's step at one transition: the stretch's bits stored, the reach
// of the next transition from the pulled clock. A reach the table does not
// hold restarts the chain from one it does, so the loop never leaves.
template <ULONG P, ULONG H>
__attribute__((always_inline)) inline ULONG Chain(LONG fraction, ULONG gap, ULONG& reach, UCHAR* bits, SIZE_T& bit) {
    constexpr const StretchTable<P, H>& table = kStretches<P, H>;
    ULONG r = reach;
    if (__builtin_expect(r - 1 >= StretchTable<P, H>::kShortReach, 0)) r = P;
    const ULONG accepted = fraction > table.floor[r];
    lanes::Store8(bits + bit, 0x0101010101010101ull);
    lanes::Store8(bits + bit + 8, 0x0101010101010101ull);
    bit = (bit + table.bits[r]) & (kBitRing - 1);
    // Kept opaque so that the compiler adds the gap to the pull last rather
    // than first, which would put a second add on the chain.
    __asm__("" : "+r"(gap));
    reach = gap + static_cast<ULONG>(table.pull[r]);
    return accepted;
}

// --- Listed shapes ---------------------------------------------------------

// One line made ready for the chain: for each transition, in order, what
// the chain adds after the table's pull (the gap to the next transition and
// half the crossing fraction) and the fraction itself.
struct ListedLine {
    ULONG count = 0;
    ULONG firstReach = 0;
    ULONG gap[kMaxListed];
    LONG fraction[kMaxListed];
};

// The bitmap's transitions in order; returns how many. A word's first few
// places are written whatever it holds: about as many as a word's samples
// hold transitions (one every two bit periods on average, a bit being 5.1
// samples at 35 MHz and 3.9 at 27), so that most words take no branch that
// depends on their count, and only the count moves on by the true number.
template <ULONG P>
ULONG ListTransitions(const LineBitmap& line, USHORT positions[kMaxListed]) {
    constexpr ULONG kAlwaysWritten = kWordBits * 32 / P * 3 / 4 + 1;
    static_assert(kAlwaysWritten < kWordBits, "the places always written stay within the room after the last");
    constexpr Word kTop = Word{1} << (kWordBits - 1);  // keeps the lowest set bit defined in an empty word
    ULONG n = 0;
    for (ULONG w = line.firstWord; w < line.words; ++w) {
        Word transitions = line.bitmap[w];
        const ULONG count = BitCount(transitions);
        USHORT* const place = positions + n;
        const USHORT base = static_cast<USHORT>(kWordBits * w);
        for (ULONG k = 0; k < kAlwaysWritten; ++k) {
            place[k] = static_cast<USHORT>(base + lanes::LowestSetBit(transitions | kTop));
            transitions &= transitions - 1;
        }
        for (ULONG k = kAlwaysWritten; k < count; ++k) {
            place[k] = static_cast<USHORT>(base + lanes::LowestSetBit(transitions));
            transitions &= transitions - 1;
        }
        n += count;
    }
    return n;
}

template <ULONG P, ULONG H, ULONG S>
void ListLine(const LineBitmap& line, ListedLine& out) {
    USHORT positions[kMaxListed];
    const ULONG n = ListTransitions<P>(line, positions);
    out.count = n < 2 ? 0 : n - 1;
    if (out.count == 0) return;
    out.firstReach = 32 * positions[0] - 32 - H - 32 * S;
    // The sides alternate from the first transition's on.
    const bool firstFalls = line.samples[positions[0]] < line.threshold;
    for (ULONG t = 0; t < out.count; ++t) {
        const ULONG j = positions[t];
        const LONG fraction = (t % 2 == 0) == firstFalls ? Fraction<true>(line, j) : Fraction<false>(line, j);
        out.fraction[t] = fraction;
        out.gap[t] = 32 * (positions[t + 1] - j) + static_cast<ULONG>((fraction + 1) >> 1);
    }
}

template <ULONG P, ULONG H>
__attribute__((always_inline)) inline ULONG ListedStep(const ListedLine& line, ULONG t, ULONG& reach, UCHAR* bits,
                                                        SIZE_T& bit) {
    return Chain<P, H>(line.fraction[t], line.gap[t], reach, bits, bit);
}

template <ULONG P, ULONG H>
ULONG WalkListed(const ListedLine& line, UCHAR* bits) {
    ULONG reach = line.firstReach, taken = 0;
    SIZE_T bit = 0;
    for (ULONG t = 0; t < line.count; ++t) taken += ListedStep<P, H>(line, t, reach, bits, bit);
    return taken + reach;
}

template <ULONG P, ULONG H>
ULONG WalkListedTwo(const ListedLine& a, const ListedLine& b, UCHAR* bitsA, UCHAR* bitsB) {
    ULONG reachA = a.firstReach, reachB = b.firstReach, taken = 0;
    SIZE_T bitA = 0, bitB = 0;
    const ULONG both = a.count < b.count ? a.count : b.count;
    ULONG t = 0;
    for (; t < both; ++t) {
        taken += ListedStep<P, H>(a, t, reachA, bitsA, bitA);
        taken += ListedStep<P, H>(b, t, reachB, bitsB, bitB);
    }
    for (ULONG u = t; u < a.count; ++u) taken += ListedStep<P, H>(a, u, reachA, bitsA, bitA);
    for (ULONG u = t; u < b.count; ++u) taken += ListedStep<P, H>(b, u, reachB, bitsB, bitB);
    return taken + reachA + reachB;
}

// --- Fused shapes ----------------------------------------------------------

// The walk's state, a handful of locals.
struct FusedCursor {
    SIZE_T w;
    Word word;
    SIZE_T j;
    ULONG reach;
    SIZE_T bit;
};

template <ULONG H, ULONG S>
FusedCursor StartFused(const LineBitmap& line) {
    FusedCursor at = {line.firstWord, line.bitmap[line.firstWord], 0, 0, 0};
    while (at.word == 0) at.word = line.bitmap[++at.w];
    at.j = kWordBits * at.w + lanes::LowestSetBit(at.word);
    at.reach = 32 * static_cast<ULONG>(at.j) - 32 - H - 32 * S;
    return at;
}

__attribute__((always_inline)) inline bool More(const LineBitmap& line, const FusedCursor& at) {
    return at.j < kWordBits * line.words;
}

template <ULONG P, ULONG H, bool kAbove>
__attribute__((always_inline)) inline ULONG FusedStep(const LineBitmap& line, FusedCursor& at, UCHAR* bits) {
    const LONG fraction = Fraction<kAbove>(line, at.j);
    at.word &= at.word - 1;
    while (__builtin_expect(at.word == 0, 0)) at.word = line.bitmap[++at.w];
    const SIZE_T next = kWordBits * at.w + lanes::LowestSetBit(at.word);
    const ULONG gap = static_cast<ULONG>(32 * (next - at.j)) + static_cast<ULONG>((fraction + 1) >> 1);
    at.j = next;
    return Chain<P, H>(fraction, gap, at.reach, bits, at.bit);
}

// Steps in pairs, a fall and a rise, from the side the first one is on.
template <ULONG P, ULONG H>
ULONG WalkFused(const LineBitmap& line, FusedCursor at, UCHAR* bits) {
    ULONG taken = 0;
    if (More(line, at) && line.samples[at.j] >= line.threshold) taken += FusedStep<P, H, false>(line, at, bits);
    while (More(line, at)) {
        taken += FusedStep<P, H, true>(line, at, bits);
        if (!More(line, at)) break;
        taken += FusedStep<P, H, false>(line, at, bits);
    }
    return taken + at.reach;
}

// Two lines' fused chains in one loop, each in pairs of steps; a line whose
// pairs do not start as the other's takes one step first.
template <ULONG P, ULONG H>
ULONG WalkFusedTwo(const LineBitmap& a, FusedCursor x, UCHAR* bitsA, const LineBitmap& b, FusedCursor y, UCHAR* bitsB) {
    ULONG taken = 0;
    if (More(a, x) && a.samples[x.j] >= a.threshold) taken += FusedStep<P, H, false>(a, x, bitsA);
    if (More(b, y) && b.samples[y.j] >= b.threshold) taken += FusedStep<P, H, false>(b, y, bitsB);
    while (More(a, x) && More(b, y)) {
        taken += FusedStep<P, H, true>(a, x, bitsA);
        taken += FusedStep<P, H, true>(b, y, bitsB);
        if (!More(a, x) || !More(b, y)) break;
        taken += FusedStep<P, H, false>(a, x, bitsA);
        taken += FusedStep<P, H, false>(b, y, bitsB);
    }
    // What is left of each goes on alone, from the side it is on.
    taken += WalkFused<P, H>(a, x, bitsA) + WalkFused<P, H>(b, y, bitsB);
    return taken + x.reach + y.reach;
}

// --- A field ---------------------------------------------------------------

template <ULONG P, ULONG H, ULONG S>
ULONG WalkFieldAt(const UCHAR* data, ULONG stride, ULONG lineSamples, WalkShape shape) {
    static LineBitmap bitmaps[2];
    static ListedLine lists[2];
    static UCHAR bits[2][kBitRing + 16];
    ULONG sum = 0;
    for (ULONG i = 0; i < kWalkLines; i += 2) {
        MakeBitmap<S>(data + i * stride, lineSamples, bitmaps[0]);
        MakeBitmap<S>(data + (i + 1) * stride, lineSamples, bitmaps[1]);
        switch (shape) {
        case WalkShape::BitmapOnly:
            sum += static_cast<ULONG>(bitmaps[0].bitmap[3] ^ bitmaps[1].bitmap[5]);
            break;
        case WalkShape::Fused:
            sum += WalkFused<P, H>(bitmaps[0], StartFused<H, S>(bitmaps[0]), bits[0]);
            sum += WalkFused<P, H>(bitmaps[1], StartFused<H, S>(bitmaps[1]), bits[1]);
            break;
        case WalkShape::FusedTwoLines:
            sum += WalkFusedTwo<P, H>(bitmaps[0], StartFused<H, S>(bitmaps[0]), bits[0], bitmaps[1],
                                      StartFused<H, S>(bitmaps[1]), bits[1]);
            break;
        case WalkShape::OneLine:
        case WalkShape::TwoLines:
        case WalkShape::PrepareOnly:
            ListLine<P, H, S>(bitmaps[0], lists[0]);
            ListLine<P, H, S>(bitmaps[1], lists[1]);
            if (shape == WalkShape::TwoLines) {
                sum += WalkListedTwo<P, H>(lists[0], lists[1], bits[0], bits[1]);
            } else if (shape == WalkShape::OneLine) {
                sum += WalkListed<P, H>(lists[0], bits[0]);
                sum += WalkListed<P, H>(lists[1], bits[1]);
            } else {
                sum += lists[0].count + lists[1].count + lists[0].gap[3] + lists[1].gap[5];
            }
            break;
        }
    }
    return sum + bits[0][7] + bits[1][9];
}

}  // namespace

ULONG WalkBoundField(const KSSTREAM_HEADER* frame, WalkShape shape) {
    const KS_VBI_FRAME_INFO& info = *reinterpret_cast<const KS_VBI_FRAME_INFO*>(frame + 1);
    const ULONG stride = info.VBIInfoHeader.StrideInBytes;
    ULONG lineSamples = info.VBIInfoHeader.SamplesPerLine < stride ? info.VBIInfoHeader.SamplesPerLine : stride;
    if (lineSamples > kLineSamples) lineSamples = kLineSamples;
    const ULONG lines = info.VBIInfoHeader.EndLine - info.VBIInfoHeader.StartLine + 1;
    // Written as a division so that the lines' extent cannot overflow.
    if (frame->Data == nullptr || lines < kWalkLines || lineSamples < kThresholdSamples || stride == 0 ||
        frame->DataUsed / stride < kWalkLines)
        return 0;
    const UCHAR* data = static_cast<const UCHAR*>(frame->Data);
    if (info.VBIInfoHeader.SamplingFrequency == kRate27MHz)
        return WalkFieldAt<k27MHzTiming.BitPeriod, k27MHzTiming.HalfPeriod, k27MHzTiming.SearchStart>(data, stride,
                                                                                                     lineSamples, shape);
    return WalkFieldAt<k35MHzTiming.BitPeriod, k35MHzTiming.HalfPeriod, k35MHzTiming.SearchStart>(data, stride,
                                                                                                 lineSamples, shape);
}
