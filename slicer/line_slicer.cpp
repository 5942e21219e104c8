// SliceFrame and SliceLine: per-line threshold, edge search, bit clock
// recovery and byte assembly; the line schedule; the shared difference row.
//
// The bit loop is specified one bit at a time: sample the bit between two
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

// floor(32 · a / d) for 0 <= a <= d <= 255 is (32 · a · kReciprocal[d]) >> 21:
// with m = ceil(2^21 / d) the error 32a(m·d − 2^21)/(d·2^21) stays below
// 32d/2^21 < 1/d for d < 256, too small to move the quotient past an integer.
constexpr ULONG kReciprocalShift = 21;
struct ReciprocalTable {
    ULONG entry[256];
};
constexpr ReciprocalTable MakeReciprocals() {
    ReciprocalTable table = {};
    for (ULONG d = 1; d < 256; ++d) table.entry[d] = ((1u << kReciprocalShift) + d - 1) / d;
    return table;
}
constexpr ReciprocalTable kReciprocals = MakeReciprocals();

ULONG CountTrailingZeros(ULONGLONG word) { return static_cast<ULONG>(__builtin_ctzll(word)); }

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
// neighbours is a crossing, except between two equal values.
USHORT FindFirstEdge(const DifferenceRow& d, const SliceTiming& timing) {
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

// The bits sampled on one line, in order: bit n is bit n % 32 of word n / 32.
struct LineBits {
    ULONG word[kMaxLineBits / 32 + 2];  // one spare word for the two-word stores
    ULONG count;                       // bits sampled so far

    void Append(ULONG bit) {
        word[count >> 5] |= bit << (count & 31);
        ++count;
    }
    // Appends n ones, n <= 32.
    void AppendOnes(ULONG n) {
        const ULONG w = count >> 5;
        const ULONGLONG ones = ((1ull << n) - 1) << (count & 31);
        word[w] |= static_cast<ULONG>(ones);
        word[w + 1] |= static_cast<ULONG>(ones >> 32);
        count += n;
    }
    // n <= 25 bits from bit first on, the first one lowest.
    ULONG Field(ULONG first, ULONG n) const {
        const ULONGLONG pair = word[first >> 5] | (static_cast<ULONGLONG>(word[(first >> 5) + 1]) << 32);
        return static_cast<ULONG>(pair >> (first & 31)) & ((1u << n) - 1);
    }
};

// One iteration of the bit loop exactly as specified, from any state: the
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

// Loads 8 bytes, the first one lowest.
ULONGLONG Load8(const UCHAR* at) {
    ULONGLONG value;
    __builtin_memcpy(&value, at, sizeof value);
    return value;
}

// The transitions of a line, and the walk from one to the next.
//
// A transition at j means samples j − 1 and j lie on different sides of the
// threshold (one below, the other at or above it), exactly the test of the
// re-synchronisation scan. They are kept as a bitmap, 64 samples a word,
// built as far as the walk needs it.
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
    // lastSample: the last sample index the walk may read; below the row's
    // entries from samples and low enough that no position wraps.
    TransitionWalk(const UCHAR* samples, LONG threshold, ULONG firstSample, ULONG lastSample)
        : samples_(samples),
          threshold_(static_cast<UCHAR>(threshold)),
          firstSample_(firstSample & ~63u),
          lastSample_(lastSample),
          builtWords_(firstSample >> 6) {}

    // Samples bits from the clock at edge until bits.count reaches target or
    // the shortcut no longer holds; returns the clock, as the literal loop
    // would have it after bits.count bits.
    //
    // Hot loop, one pass per transition (about 190 a line). Everything it
    // keeps lives in locals; the stretches below and above the threshold
    // alternate, so each has its own copy of the step and needs no test of
    // its level. Samples are read only at j − 1 and j, j <= lastSample_, and
    // the positions stay below 65536, so no bound or wrap is tested inside.
    ULONG Walk(ULONG edge, LineBits& bits, ULONG target) {
        const ULONG first = (edge + H) >> 5;  // sample of the next bit
        if (bits.count >= target || first >= lastSample_ || first < firstSample_) return edge;
        const UCHAR* const s = samples_;
        const ULONG t = threshold_;
        ULONG count = bits.count;  // bits sampled
        ULONG w;                   // transition word holding j
        ULONGLONG word;            // its transitions from j on
        ULONG j = FirstTransitionAfter(first, w, word);

        // One stretch: the k bits before transition j and the clock's pull
        // towards j's crossing. Returns false where the literal loop must
        // take over, with edge and count as it would have them.
        const auto stretch = [&](bool above) {
            if (j > lastSample_) return false;
            // Least k >= 1 with edge + kP + H >= 32(j - 1).
            const LONG reach = static_cast<LONG>(32 * j - 32 - H) - static_cast<LONG>(edge);
            if (reach < 1) return false;  // j right after the next bit's first sample
            const ULONG k = (static_cast<ULONG>(reach) + P - 1) / P;
            const ULONG advanced = edge + k * P;  // the clock before the pull
            if (count + k > target) {             // target reached inside the stretch
                const ULONG n = target - count;
                bits.count = count;
                StretchBits(above, edge, n, bits);
                edge += n * P;
                count = target;
                return false;
            }
            // Crossing at 32j − floor(32·|D[j]| / |D[j − 1] − D[j]|).
            const ULONG at = s[j];
            const ULONG before = s[j - 1];
            const ULONG distance = above ? t - at : at - t;
            const ULONG step = above ? before - at : at - before;
            const ULONG crossing = 32 * j - ((32 * distance * kReciprocals.entry[step]) >> kReciprocalShift);
            if (crossing >= advanced + H) return false;  // not taken: the literal loop decides

            if (above) {
                bits.count = count;
                StretchBits(true, edge, k, bits);
            }
            count += k;
            edge = (crossing >> 1) + (advanced >> 1);
            // The next stretch starts at the next bit's sample; before j, the
            // literal loop could meet j again.
            if (((edge + H) >> 5) < j) return false;
            word &= word - 1;
            j = word != 0 ? 64 * w + CountTrailingZeros(word) : TransitionAfterWord(w, word);
            return true;
        };

        if (s[first] >= t) {
            if (!stretch(true)) {
                bits.count = count;
                return edge;
            }
        }
        while (stretch(false) && stretch(true)) {
        }
        bits.count = count;
        return edge;
    }

private:
    static constexpr ULONG kNone = 0xFFFFFFFF;

    // Bit k: sample 64·w + k lies below the threshold. The comparisons are
    // written on bytes so that the compiler can do them in vector registers;
    // a multiply then gathers each 8 flag bytes into one byte.
    ULONGLONG BelowWord(ULONG w, ULONG count) {
        const UCHAR* s = samples_ + 64 * w;
        UCHAR below[64] = {};
        UCHAR equal = 0;
        if (count == 64) {
            for (ULONG k = 0; k < 64; ++k) {
                below[k] = s[k] < threshold_ ? 1 : 0;
                equal |= s[k] == threshold_ ? 1 : 0;
            }
        } else {
            for (ULONG k = 0; k < count; ++k) {
                below[k] = s[k] < threshold_ ? 1 : 0;
                equal |= s[k] == threshold_ ? 1 : 0;
            }
        }
        equalSeen_ |= equal;
        ULONGLONG word = 0;
        for (ULONG g = 0; g < 8; ++g)
            word |= ((Load8(below + 8 * g) * 0x0102040810204080ull) >> 56) << (8 * g);  // byte b's flag to bit b
        return word;
    }

    // Builds the transition words up to and including word w.
    void BuildTo(ULONG w) {
        for (; builtWords_ <= w; ++builtWords_) {
            const ULONG first = 64 * builtWords_;
            const ULONG count = lastSample_ + 1 - first < 64 ? lastSample_ + 1 - first : 64;
            const ULONGLONG below = BelowWord(builtWords_, count);
            // Bit 0 of the first word compares with a sample not looked at;
            // no search reaches it, the walk starts past firstSample_.
            ULONGLONG transitions = below ^ ((below << 1) | previousBelow_);
            if (count < 64) transitions &= (1ull << count) - 1;  // nothing past lastSample_
            transitions_[builtWords_] = transitions;
            previousBelow_ = below >> 63;
        }
    }

    // The first transition in the words after w; kNone if none up to
    // lastSample_. Leaves w and word at it.
    ULONG TransitionAfterWord(ULONG& w, ULONGLONG& word) {
        const ULONG lastWord = lastSample_ >> 6;
        do {
            if (++w > lastWord) return kNone;
            if (w >= builtWords_) BuildTo(w);
            word = transitions_[w];
        } while (word == 0);
        return 64 * w + CountTrailingZeros(word);
    }

    ULONG FirstTransitionAfter(ULONG sample, ULONG& w, ULONGLONG& word) {
        const ULONG j = sample + 1;
        w = j >> 6;
        if (w >= builtWords_) BuildTo(w);
        word = transitions_[w] & (~0ull << (j & 63));
        return word != 0 ? 64 * w + CountTrailingZeros(word) : TransitionAfterWord(w, word);
    }

    // n bits sampled from the clock at edge within one stretch.
    void StretchBits(bool above, ULONG edge, ULONG n, LineBits& bits) const {
        if (!above) {
            bits.count += n;  // both samples below: v < 0
            return;
        }
        if (!equalSeen_) {
            for (; n > 32; n -= 32) bits.AppendOnes(32);
            bits.AppendOnes(n);  // both at or above, the first above: v > 0
            return;
        }
        // A sample equal to the threshold makes its difference 0: compute.
        for (ULONG centre = edge + H; n > 0; --n, centre += P) {
            const LONG d0 = static_cast<LONG>(samples_[centre >> 5]) - threshold_;
            const LONG d1 = static_cast<LONG>(samples_[(centre >> 5) + 1]) - threshold_;
            bits.Append(32 * d0 + (d1 - d0) * static_cast<LONG>(centre & 31) > 0 ? 1 : 0);
        }
    }

    const UCHAR* samples_;
    UCHAR threshold_;
    ULONG firstSample_;  // first sample the walk may start from, a multiple of 64
    ULONG lastSample_;   // last sample it may read
    ULONG builtWords_;   // transition words built: from firstSample_ / 64 up to here
    ULONGLONG previousBelow_ = 0;
    UCHAR equalSeen_ = 0;  // a sample equal to the threshold was met
    ULONGLONG transitions_[kPositionRange / 32 / 64] = {};
};

template <ULONG P, ULONG H, ULONG S>
USHORT SliceLineIn(const UCHAR* samples, ULONG differences, ULONG lineIndex, UCHAR packet[kTeletextPacketSize]) {
    constexpr SliceTiming timing = {.BitPeriod = P, .HalfPeriod = H, .SearchStart = S};
    const LONG threshold = Threshold(samples);
    const DifferenceRow d = {samples, differences, threshold};
    const USHORT firstEdge = FindFirstEdge(d, timing);
    if (firstEdge == 0) return 0;

    // The walk reads samples up to the last one whose positions, with a bit
    // period added, still fit in 16 bits.
    constexpr ULONG kLastWalkSample = (kPositionRange - P) / 32;
    const ULONG lastSample = differences - 1 < kLastWalkSample ? differences - 1 : kLastWalkSample;
    TransitionWalk<P, H> walk(samples, threshold, S, lastSample);
    LineBits bits = {};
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
    while (found <= kHuntBits && bits.Field(found - kSyncBits, kSyncBits) != kFramingSync) ++found;
    if (found > kHuntBits) return static_cast<USHORT>(bits.Field(kHuntBits - kSyncBits, kSyncBits));
    LineSchedule[lineIndex] = kScheduleCarriesTeletext;

    sampleBits(found + kPacketBits);
    for (ULONG b = 0; b < kTeletextPacketSize; ++b) packet[b] = static_cast<UCHAR>(bits.Field(found + 8 * b, 8));
    return kFramingSync;
}

// Any other timing: the literal loop throughout.
USHORT SliceLineLiterally(const UCHAR* samples, ULONG differences, const SliceTiming& timing, ULONG lineIndex,
                          UCHAR packet[kTeletextPacketSize]) {
    const DifferenceRow d = {samples, differences, Threshold(samples)};
    const USHORT firstEdge = FindFirstEdge(d, timing);
    if (firstEdge == 0) return 0;
    LineBits bits = {};
    USHORT edge = firstEdge;
    while (bits.count < kHuntBits) edge = LiteralBitStep(d, edge, timing.BitPeriod, timing.HalfPeriod, bits);
    ULONG found = kSyncBits;
    while (found <= kHuntBits && bits.Field(found - kSyncBits, kSyncBits) != kFramingSync) ++found;
    if (found > kHuntBits) return static_cast<USHORT>(bits.Field(kHuntBits - kSyncBits, kSyncBits));
    LineSchedule[lineIndex] = kScheduleCarriesTeletext;
    while (bits.count < found + kPacketBits)
        edge = LiteralBitStep(d, edge, timing.BitPeriod, timing.HalfPeriod, bits);
    for (ULONG b = 0; b < kTeletextPacketSize; ++b) packet[b] = static_cast<UCHAR>(bits.Field(found + 8 * b, 8));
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
    return (32 * distance * kReciprocals.entry[step]) >> kReciprocalShift;
}

USHORT SliceLine(const UCHAR* samples, ULONG differences, const SliceTiming& timing, ULONG lineIndex,
                 UCHAR packet[kTeletextPacketSize]) {
    if (timing.BitPeriod == 124 && timing.HalfPeriod == 62 && timing.SearchStart == 0)
        return SliceLineIn<124, 62, 0>(samples, differences, lineIndex, packet);
    if (timing.BitPeriod == 164 && timing.HalfPeriod == 82 && timing.SearchStart == 144)
        return SliceLineIn<164, 82, 144>(samples, differences, lineIndex, packet);
    return SliceLineLiterally(samples, differences, timing, lineIndex, packet);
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
    const SliceTiming& timing = TimingForRate(vbi.SamplingFrequency);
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
        const USHORT sync = SliceLine(line, differences, timing, i, packet);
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
