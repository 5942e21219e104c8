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

inline SIZE_T LowestSetBit(Word word) { return static_cast<unsigned>(__builtin_ctzl(word)); }

inline void Store8(UCHAR* at, ULONGLONG value) { __builtin_memcpy(at, &value, sizeof value); }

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

// Bit 8r + c to bit 8c + r, three exchanges of ever larger blocks.
inline ULONGLONG TransposeBits8x8(ULONGLONG x) {
    ULONGLONG t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;  // single bits across the diagonal
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;  // 2 x 2 blocks
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;  // 4 x 4 blocks
    return x ^ t ^ (t << 28);
}

// Byte k of a word of samples: its flag bit in BelowMask's planes, 1 << (k / 8).
struct PlaneBitTable {
    UCHAR entry[kWordBits];
};
constexpr PlaneBitTable MakePlaneBits() {
    PlaneBitTable table = {};
    for (ULONG k = 0; k < kWordBits; ++k) table.entry[k] = static_cast<UCHAR>(1u << (k >> 3));
    return table;
}
inline constexpr PlaneBitTable kPlaneBit = MakePlaneBits();

// Bit k: at[k] below level, for the kWordBits bytes from at; equal: set when
// one of them equals level, left alone otherwise. The comparisons are
// written on bytes so that a compiler can do them in vector registers where
// it may: the flag of sample 8g + m is bit g of its byte, so OR-ing the
// groups of 8 bytes leaves byte m bit g set for sample 8g + m, and one
// transpose of that 8 x 8 bit matrix puts sample 8g + m at bit 8g + m. The
// same pass keeps the least sample XOR level: 0 once one equals it.
inline Word BelowMask(const UCHAR* at, const Level& level, bool& equal) {
    const UCHAR t = level.value;
    UCHAR below[16];  // byte b: the flags of samples b, b + 16, ... OR-ed
    UCHAR least = 0xFF;
    for (ULONG b = 0; b < 16; ++b) {
        UCHAR flags = 0;
        for (ULONG g = 0; g < kWordBits / 16; ++g) {
            const UCHAR sample = at[16 * g + b];
            flags |= static_cast<UCHAR>((sample < t ? 0xFF : 0) & kPlaneBit.entry[16 * g + b]);
            const UCHAR apart = static_cast<UCHAR>(sample ^ t);
            least = apart < least ? apart : least;
        }
        below[b] = flags;
    }
    equal = equal || least == 0;
    const ULONGLONG planes = Load8(below) | Load8(below + 8);  // byte m, bit g: sample 8g + m below
    return static_cast<Word>(TransposeBits8x8(planes));
}

// Bit k: at[k] equals level, for the kWordBits bytes from at.
inline Word EqualMask(const UCHAR* at, const Level& level) {
    Word same = 0;
    for (ULONG k = 0; k < kWordBits; ++k) same |= static_cast<Word>(at[k] == level.value) << k;
    return same;
}

// Bit k: the low bit of at[k], k < 16 (bytes of 0 or 1).
inline ULONG LowBits16(const UCHAR* at) { return GatherFlags(Load8(at)) | (GatherFlags(Load8(at + 8)) << 8); }

#endif

}  // namespace lanes
