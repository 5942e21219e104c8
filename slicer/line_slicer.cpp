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

#include "slicer/transition_walk.h"

LONG LineSchedule[kLineScheduleLines];
LONG DifferenceBuffer[kDifferenceBufferEntries];

namespace {

constexpr ULONG kEdgeSearchSamples = 99;  // samples searched for the first edge

using namespace transition_walk;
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
