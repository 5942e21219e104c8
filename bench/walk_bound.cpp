// How fast a walk from transition to transition could be at best, on the
// benchmark's own fields. Each shape does only the part of the slicer's
// walk that no exact walk of that shape can leave out: for every line the
// threshold, the bitmap of transitions, the crossing fraction of every
// transition, and the chain that carries the clock from one transition to
// the next (one table load and one add), storing each stretch's bits. It
// takes no exit, looks at no sample equal to the threshold, never falls
// back to the bit-by-bit loop, neither hunts for the framing code nor
// assembles a byte, and walks every line to its end; what it decodes is not
// teletext. An exact walk of the same shape does all of this and more.
// Shapes:
//   Fused        the slicer's: the next transition from the bitmap and its
//                crossing worked out inside the chain's loop
//   FusedTwoLines  two lines' fused loops interleaved in one loop
//   OneLine      the transitions and crossings listed first, then the chain
//                over the list, a line at a time
//   TwoLines     the same lists, two lines' chains interleaved in one loop,
//                so that one line's loads overlap the other's
//   PrepareOnly  the listing alone, and BitmapOnly the bitmap alone: where
//                the time of the listed shapes goes
#include "bench/walk_bound.h"

#include "platform/lanes.h"
#include "slicer/line_slicer.h"
#include "slicer/sampling.h"
#include "slicer/transition_walk.h"

namespace {

using namespace transition_walk;

constexpr ULONG kWalkLines = 18;
constexpr ULONG kMaxListed = 2048 + 64;

// One line made ready for the chain: for each transition, in order, what
// the chain adds after the table's pull (the gap to the next transition and
// half the crossing fraction) and the fraction itself.
struct ListedLine {
    ULONG count = 0;
    ULONG firstReach = 0;
    ULONG gap[kMaxListed];
    LONG fraction[kMaxListed];
};

// Set bits of a word, in a few instructions rather than the run-time
// library's call that a build for the baseline processor makes of it.
inline ULONG BitCount(ULONGLONG x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<ULONG>((x * 0x0101010101010101ull) >> 56);
}

template <ULONG P, ULONG H, ULONG S>
void PrepareLine(const UCHAR* samples, ULONG lineSamples, ListedLine& out, bool bitmapOnly) {
    UCHAR low = 255, high = 0;
    for (ULONG k = 0; k < kThresholdSamples; ++k) {
        low = samples[k] < low ? samples[k] : low;
        high = samples[k] > high ? samples[k] : high;
    }
    const UCHAR threshold = static_cast<UCHAR>((high >> 1) + (low >> 1));
    const lanes::Level level(threshold);
    lanes::Word previousBelow = 0;
    constexpr ULONG kAlwaysWritten = P > 140 ? 8 : 12;
    USHORT positions[kMaxListed + kAlwaysWritten];
    ULONG n = 0;
    const ULONG firstWord = S >> lanes::kWordShift;
    const ULONG words = lineSamples >> lanes::kWordShift;
    for (ULONG w = firstWord; w < words; ++w) {
        bool equal = false;
        const lanes::Word below = lanes::BelowMask(samples + lanes::kWordBits * w, level, equal);
        lanes::Word transitions = below ^ ((below << 1) | previousBelow);
        previousBelow = below >> (lanes::kWordBits - 1);
        if (w == firstWord) transitions &= ~lanes::Word{1};
        if (bitmapOnly) {
            out.gap[w] = static_cast<ULONG>(transitions);
            continue;
        }
        // Places written whatever the word holds, as many as a word's
        // samples usually hold transitions (about one a bit period, a bit
        // being 5.1 samples at 35 MHz and 3.9 at 27), so that most words
        // take no branch that depends on how many: only the count moves on
        // by the true number.
        const ULONG count = BitCount(transitions);
        USHORT* const place = positions + n;
        const USHORT base = static_cast<USHORT>(lanes::kWordBits * w);
        constexpr lanes::Word kTop = lanes::Word{1} << (lanes::kWordBits - 1);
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
    if (bitmapOnly) {
        out.count = words;
        return;
    }
    if (n < 2) {
        out.count = 0;
        return;
    }
    for (ULONG t = 0; t + 1 < n; ++t) {
        const ULONG j = positions[t];
        const LONG at = samples[j] - threshold;
        const LONG before = samples[j - 1] - threshold;
        const ULONG distance = static_cast<ULONG>(at < 0 ? -at : at);
        const ULONG step = static_cast<ULONG>(at > before ? at - before : before - at);
        const LONG fraction = static_cast<LONG>((distance * kReciprocal32.entry[step]) >> kReciprocalShift);
        out.fraction[t] = fraction;
        out.gap[t] = 32 * (positions[t + 1] - j) + static_cast<ULONG>((fraction + 1) >> 1);
    }
    out.count = n - 1;
    out.firstReach = 32 * positions[0] - 32 - H - 32 * S;
}

// The chain over one line; stretches the table does not hold restart it
// from a reach it holds, so the loop never leaves.
template <ULONG P, ULONG H>
__attribute__((always_inline)) inline ULONG ChainStep(const ListedLine& line, ULONG t, ULONG& reach, UCHAR* bits,
                                                       SIZE_T& bit) {
    constexpr const StretchTable<P, H>& table = kStretches<P, H>;
    ULONG r = reach;
    if (__builtin_expect(r - 1 >= StretchTable<P, H>::kShortReach, 0)) r = P;
    const ULONG accepted = line.fraction[t] > table.floor[r];
    lanes::Store8(bits + bit, 0x0101010101010101ull);
    lanes::Store8(bits + bit + 8, 0x0101010101010101ull);
    bit = (bit + table.bits[r]) & 511;
    ULONG gap = line.gap[t];
    __asm__("" : "+r"(gap));
    reach = gap + static_cast<ULONG>(table.pull[r]);
    return accepted;
}

template <ULONG P, ULONG H>
ULONG WalkOne(const ListedLine& line, UCHAR* bits) {
    ULONG reach = line.firstReach, taken = 0;
    SIZE_T bit = 0;
    for (ULONG t = 0; t < line.count; ++t) taken += ChainStep<P, H>(line, t, reach, bits, bit);
    return taken + reach;
}

template <ULONG P, ULONG H>
ULONG WalkTwo(const ListedLine& a, const ListedLine& b, UCHAR* bitsA, UCHAR* bitsB) {
    ULONG reachA = a.firstReach, reachB = b.firstReach, taken = 0;
    SIZE_T bitA = 0, bitB = 0;
    const ULONG both = a.count < b.count ? a.count : b.count;
    ULONG t = 0;
    for (; t < both; ++t) {
        taken += ChainStep<P, H>(a, t, reachA, bitsA, bitA);
        taken += ChainStep<P, H>(b, t, reachB, bitsB, bitB);
    }
    for (ULONG u = t; u < a.count; ++u) taken += ChainStep<P, H>(a, u, reachA, bitsA, bitA);
    for (ULONG u = t; u < b.count; ++u) taken += ChainStep<P, H>(b, u, reachB, bitsB, bitB);
    return taken + reachA + reachB;
}

// The fused shape, the slicer's own: the next transition from the bitmap
// and its crossing inside the chain's loop, with no list in between. The
// line's bitmap is made first; the walk's state is a handful of locals.
struct FusedLine {
    const UCHAR* samples;
    ULONG threshold;
    ULONG words;
    lanes::Word bitmap[kMaxListed / lanes::kWordBits + 2];
};

struct FusedCursor {
    SIZE_T w;
    lanes::Word word;
    SIZE_T j;
    ULONG reach;
    SIZE_T bit;
};

template <ULONG H, ULONG S>
FusedCursor PrepareFused(const UCHAR* samples, ULONG lineSamples, FusedLine& line) {
    line.samples = samples;
    UCHAR low = 255, high = 0;
    for (ULONG k = 0; k < kThresholdSamples; ++k) {
        low = samples[k] < low ? samples[k] : low;
        high = samples[k] > high ? samples[k] : high;
    }
    line.threshold = static_cast<UCHAR>((high >> 1) + (low >> 1));
    const lanes::Level level(static_cast<UCHAR>(line.threshold));
    lanes::Word previousBelow = 0;
    const ULONG firstWord = S >> lanes::kWordShift;
    line.words = lineSamples >> lanes::kWordShift;
    for (ULONG v = firstWord; v < line.words; ++v) {
        bool equal = false;
        const lanes::Word below = lanes::BelowMask(samples + lanes::kWordBits * v, level, equal);
        line.bitmap[v] = below ^ ((below << 1) | previousBelow);
        previousBelow = below >> (lanes::kWordBits - 1);
    }
    line.bitmap[firstWord] &= ~lanes::Word{1};
    line.bitmap[line.words] = 1;  // a stop after the last word
    FusedCursor at = {firstWord, line.bitmap[firstWord], 0, 0, 0};
    while (at.word == 0) at.word = line.bitmap[++at.w];
    at.j = lanes::kWordBits * at.w + lanes::LowestSetBit(at.word);
    at.reach = 32 * static_cast<ULONG>(at.j) - 32 - H - 32 * S;
    return at;
}

__attribute__((always_inline)) inline bool More(const FusedLine& line, const FusedCursor& at) {
    return at.j < lanes::kWordBits * line.words;
}

template <ULONG P, ULONG H>
__attribute__((always_inline)) inline ULONG FusedStep(const FusedLine& line, FusedCursor& at, UCHAR* bits) {
    constexpr const StretchTable<P, H>& table = kStretches<P, H>;
    ULONG r = at.reach;
    if (__builtin_expect(r - 1 >= StretchTable<P, H>::kShortReach, 0)) r = P;
    const LONG now = line.samples[at.j] - static_cast<LONG>(line.threshold);
    const LONG before = line.samples[at.j - 1] - static_cast<LONG>(line.threshold);
    const ULONG distance = static_cast<ULONG>(now < 0 ? -now : now);
    const ULONG step = static_cast<ULONG>(now > before ? now - before : before - now);
    const LONG fraction = static_cast<LONG>((distance * kReciprocal32.entry[step]) >> kReciprocalShift);
    const ULONG taken = fraction > table.floor[r];
    lanes::Store8(bits + at.bit, 0x0101010101010101ull);
    lanes::Store8(bits + at.bit + 8, 0x0101010101010101ull);
    at.bit = (at.bit + table.bits[r]) & 511;
    at.word &= at.word - 1;
    while (__builtin_expect(at.word == 0, 0)) at.word = line.bitmap[++at.w];
    const SIZE_T next = lanes::kWordBits * at.w + lanes::LowestSetBit(at.word);
    ULONG gap = static_cast<ULONG>(32 * (next - at.j)) + static_cast<ULONG>((fraction + 1) >> 1);
    __asm__("" : "+r"(gap));
    at.reach = gap + static_cast<ULONG>(table.pull[r]);
    at.j = next;
    return taken;
}

template <ULONG P, ULONG H>
ULONG WalkFused(const FusedLine& line, FusedCursor at, UCHAR* bits) {
    ULONG taken = 0;
    while (More(line, at)) taken += FusedStep<P, H>(line, at, bits);
    return taken + at.reach;
}

// Two lines' fused chains in one loop.
template <ULONG P, ULONG H>
ULONG WalkFusedTwo(const FusedLine& a, FusedCursor x, UCHAR* bitsA, const FusedLine& b, FusedCursor y, UCHAR* bitsB) {
    ULONG taken = 0;
    while (More(a, x) && More(b, y)) {
        taken += FusedStep<P, H>(a, x, bitsA);
        taken += FusedStep<P, H>(b, y, bitsB);
    }
    while (More(a, x)) taken += FusedStep<P, H>(a, x, bitsA);
    while (More(b, y)) taken += FusedStep<P, H>(b, y, bitsB);
    return taken + x.reach + y.reach;
}

template <ULONG P, ULONG H, ULONG S>
ULONG WalkFieldAt(const UCHAR* data, ULONG stride, ULONG lineSamples, WalkShape shape) {
    static ListedLine lines[2];
    static UCHAR bits[2][512 + 16];
    ULONG sum = 0;
    if (shape == WalkShape::Fused || shape == WalkShape::FusedTwoLines) {
        static FusedLine fused[2];
        for (ULONG i = 0; i < kWalkLines; i += 2) {
            const FusedCursor x = PrepareFused<H, S>(data + i * stride, lineSamples, fused[0]);
            const FusedCursor y = PrepareFused<H, S>(data + (i + 1) * stride, lineSamples, fused[1]);
            if (shape == WalkShape::FusedTwoLines) {
                sum += WalkFusedTwo<P, H>(fused[0], x, bits[0], fused[1], y, bits[1]);
            } else {
                sum += WalkFused<P, H>(fused[0], x, bits[0]);
                sum += WalkFused<P, H>(fused[1], y, bits[1]);
            }
        }
        return sum + bits[0][7] + bits[1][9];
    }
    for (ULONG i = 0; i < kWalkLines; i += 2) {
        PrepareLine<P, H, S>(data + i * stride, lineSamples, lines[0], shape == WalkShape::BitmapOnly);
        PrepareLine<P, H, S>(data + (i + 1) * stride, lineSamples, lines[1], shape == WalkShape::BitmapOnly);
        if (shape == WalkShape::PrepareOnly || shape == WalkShape::BitmapOnly) {
            sum += lines[0].count + lines[1].count + lines[0].gap[3] + lines[1].gap[5];
        } else if (shape == WalkShape::TwoLines) {
            sum += WalkTwo<P, H>(lines[0], lines[1], bits[0], bits[1]);
        } else {
            sum += WalkOne<P, H>(lines[0], bits[0]);
            sum += WalkOne<P, H>(lines[1], bits[1]);
        }
    }
    return sum + bits[0][7] + bits[1][9];
}

}  // namespace

ULONG WalkBoundField(const KSSTREAM_HEADER* frame, WalkShape shape) {
    const KS_VBI_FRAME_INFO& info = *reinterpret_cast<const KS_VBI_FRAME_INFO*>(frame + 1);
    const ULONG stride = info.VBIInfoHeader.StrideInBytes;
    ULONG lineSamples = info.VBIInfoHeader.SamplesPerLine < stride ? info.VBIInfoHeader.SamplesPerLine : stride;
    if (lineSamples > kPositionRange / 32) lineSamples = kPositionRange / 32;  // as far as positions reach
    const ULONG lines = info.VBIInfoHeader.EndLine - info.VBIInfoHeader.StartLine + 1;
    if (lines < kWalkLines || lineSamples < kThresholdSamples || frame->DataUsed < kWalkLines * stride) return 0;
    const UCHAR* data = static_cast<const UCHAR*>(frame->Data);
    if (info.VBIInfoHeader.SamplingFrequency == kRate27MHz)
        return WalkFieldAt<k27MHzTiming.BitPeriod, k27MHzTiming.HalfPeriod, k27MHzTiming.SearchStart>(data, stride,
                                                                                                     lineSamples, shape);
    return WalkFieldAt<k35MHzTiming.BitPeriod, k35MHzTiming.HalfPeriod, k35MHzTiming.SearchStart>(data, stride,
                                                                                                 lineSamples, shape);
}
