// Byte lanes: one comparison over many 8-bit samples at once, for the
// slicer's bitmaps. Where the compiler has SSE2 (the 64-bit host) 16 samples
// go through each vector instruction; the kernel's x86 build keeps to general
// registers (no x87, MMX or SSE state in kernel code) and takes the portable
// paths, which the 32-bit test build runs too. This is the one place that
// asks which machine the code is built for.
#pragma once

#include "platform/nt_base.h"

namespace lanes {

// The machine's word, 64 bits on the 64-bit host and 32 on x86, so that
// finding its lowest set bit is one instruction and a 32-bit build needs
// nothing from the compiler's run-time library.
using Word = unsigned long;
constexpr ULONG kWordBits = 8 * sizeof(Word);
constexpr ULONG kWordShift = kWordBits == 64 ? 6 : 5;
static_assert(kWordBits == 1u << kWordShift, "words of 32 or 64 bits");

// Stack frames are small: the x86 kernel image holds each to 1 KB, so data
// kept on the stack is packed tighter there.
constexpr bool kSmallStack = sizeof(void*) == 4;

inline SIZE_T LowestSetBit(Word word) { return static_cast<unsigned>(__builtin_ctzl(word)); }

inline void Store8(UCHAR* at, ULONGLONG value) { __builtin_memcpy(at, &value, sizeof value); }

inline ULONG Load4(const UCHAR* at) {
    ULONG value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}

inline ULONGLONG Load8(const UCHAR* at) {
    ULONGLONG value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}

#if defined(__SSE2__)

typedef UCHAR Bytes16 __attribute__((vector_size(16)));
typedef char SignedBytes16 __attribute__((vector_size(16)));
typedef USHORT Shorts8 __attribute__((vector_size(16)));

// A level to compare with, in every lane; made once per row of samples.
struct Level {
    explicit Level(UCHAR level) : value(level) {
        for (ULONG b = 0; b < 16; ++b) lanes[b] = level;
    }
    Bytes16 lanes;
    UCHAR value;
};

inline ULONG TopBits(Bytes16 v) {
    return static_cast<ULONG>(__builtin_ia32_pmovmskb128(__builtin_bit_cast(SignedBytes16, v)));
}

inline Bytes16 Load16(const UCHAR* at) {
    Bytes16 v;
    __builtin_memcpy(&v, at, sizeof v);
    return v;
}

// Bit k: at[k] below level, for the kWordBits bytes from at. equal: set when
// one of them equals level, left alone otherwise.
inline Word BelowMask(const UCHAR* at, const Level& level, bool& equal) {
    Word atOrAbove = 0;
    Bytes16 same = {};
    for (ULONG g = 0; g < kWordBits / 16; ++g) {
        const Bytes16 v = Load16(at + 16 * g);
        same |= __builtin_bit_cast(Bytes16, v == level.lanes);
        atOrAbove |= static_cast<Word>(TopBits(__builtin_bit_cast(Bytes16, v >= level.lanes))) << (16 * g);
    }
    equal = equal || TopBits(same) != 0;
    return ~atOrAbove;
}

// Bit k: at[k] equals level, for the kWordBits bytes from at.
inline Word EqualMask(const UCHAR* at, const Level& level) {
    Word same = 0;
    for (ULONG g = 0; g < kWordBits / 16; ++g)
        same |= static_cast<Word>(TopBits(__builtin_bit_cast(Bytes16, Load16(at + 16 * g) == level.lanes))) << (16 * g);
    return same;
}

// Bit k: the low bit of at[k], k < 16 (bytes of 0 or 1): each shifted to its
// byte's top bit, the top bits gathered.
inline ULONG LowBits16(const UCHAR* at) {
    Shorts8 v;
    __builtin_memcpy(&v, at, sizeof v);
    return TopBits(__builtin_bit_cast(Bytes16, v << 7));
}

#else

struct Level {
    explicit Level(UCHAR level) : value(level) {}
    UCHAR value;
};

// Byte k's low bit to bit k: 8 flags (0 or 1 per byte) into one byte.
inline ULONG GatherFlags(ULONGLONG flags) { return static_cast<ULONG>((flags * 0x0102040810204080ull) >> 56); }

// Four bytes at once in a 32-bit register, none of them borrowing from
// another. kHigh: the top bit of each byte.
constexpr ULONG kHigh = 0x80808080;
constexpr ULONG kLow7 = 0x7F7F7F7F;

// The top bits of the four bytes (bits 7, 15, 23, 31) to bits 0 to 3.
inline ULONG GatherTops(ULONG tops) { return ((tops >> 7) * 0x01020408u) >> 24; }

// Top bit of byte k set when byte k of x is below byte k of t: by the low
// seven bits, (x | 0x80) − (t & 0x7F) keeps byte k's top bit exactly when
// x's low seven bits are at least t's; then the top bits decide, and where
// they are equal the low bits do.
// tLow7: t & kLow7.
inline ULONG BytesBelow(ULONG x, ULONG t, ULONG tLow7) {
    const ULONG lowAtLeast = (x | kHigh) - tLow7;
    return ((~x & t) | ~((x ^ t) | lowAtLeast)) & kHigh;
}

// Nonzero when a byte of y is 0 (which byte, this does not say exactly).
inline ULONG AnyZeroByte(ULONG y) { return (y - 0x01010101u) & ~y & kHigh; }

// Top bit of byte k set when byte k of y is 0.
inline ULONG ZeroBytes(ULONG y) { return ~(((y & kLow7) + kLow7) | y | kLow7); }

// Bit k: at[k] below level, for the kWordBits bytes from at; equal: set when
// one of them equals level, left alone otherwise.
inline Word BelowMask(const UCHAR* at, const Level& level, bool& equal) {
    const ULONG t = level.value * 0x01010101u;
    const ULONG tLow7 = t & kLow7;
    Word below = 0;
    ULONG zero = 0;
    for (ULONG g = 0; g < kWordBits / 4; ++g) {
        const ULONG x = Load4(at + 4 * g);
        below |= static_cast<Word>(GatherTops(BytesBelow(x, t, tLow7))) << (4 * g);
        zero |= AnyZeroByte(x ^ t);
    }
    equal = equal || zero != 0;
    return below;
}

// Bit k: at[k] equals level, for the kWordBits bytes from at.
inline Word EqualMask(const UCHAR* at, const Level& level) {
    const ULONG t = level.value * 0x01010101u;
    Word same = 0;
    for (ULONG g = 0; g < kWordBits / 4; ++g)
        same |= static_cast<Word>(GatherTops(ZeroBytes(Load4(at + 4 * g) ^ t))) << (4 * g);
    return same;
}

// Bit k: the low bit of at[k], k < 16 (bytes of 0 or 1).
inline ULONG LowBits16(const UCHAR* at) { return GatherFlags(Load8(at)) | (GatherFlags(Load8(at + 8)) << 8); }

#endif

}  // namespace lanes
