// SliceFrame and SliceLine: per-line threshold, edge search, bit clock
// recovery and byte assembly; the line schedule; the shared difference row.
#include "slicer/line_slicer.h"

LONG LineSchedule[kLineScheduleLines];
LONG DifferenceBuffer[kDifferenceBufferEntries];

namespace {

constexpr ULONG kEdgeSearchSamples = 99;  // samples searched for the first edge
constexpr ULONG kMaxHuntBits = 33;        // bits shifted into the sync register at most

// One line's view of the difference row: sample minus threshold for the
// leading entries, what earlier lines left in DifferenceBuffer beyond.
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
        if (samples[k] < low) low = samples[k];
        if (samples[k] > high) high = samples[k];
    }
    return (high >> 1) + (low >> 1);
}

LONG Magnitude(LONG value) { return value < 0 ? -value : value; }

// Position of the first edge in the search window, 1/32 sample; 0 if none.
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

}  // namespace

const SliceTiming& TimingForRate(ULONG samplingFrequency) {
    return samplingFrequency == k27MHz ? k27MHzTiming : k35MHzTiming;
}

void ResetLineSchedule() {
    for (ULONG i = 0; i < kLineScheduleLines; ++i) LineSchedule[i] = kScheduleAfterReset;
}

USHORT SliceLine(const UCHAR* samples, ULONG differences, const SliceTiming& timing,
                 ULONG lineIndex, UCHAR packet[kTeletextPacketSize]) {
    const DifferenceRow d = {samples, differences, Threshold(samples)};
    const USHORT firstEdge = FindFirstEdge(d, timing);
    if (firstEdge == 0) return 0;

    USHORT edge = firstEdge;                         // 1/32 sample, wraps at 65536
    USHORT centre = edge + timing.HalfPeriod;        // where the bit is sampled
    USHORT sync = 0;                                 // last 16 bits, newest on top
    ULONG huntBits = 0;                              // bits shifted into sync
    UCHAR byte = 0;                                  // data byte being assembled
    ULONG bitsLeft = 8;                              // of that byte
    ULONG stored = 0;                                // packet bytes stored
    do {
        const ULONG idx = centre >> 5;
        const LONG f = centre & 31;
        const LONG v = 32 * d[idx] + (d[idx + 1] - d[idx]) * f;
        const UCHAR bit = v > 0 ? 1 : 0;
        if (sync == kFramingSync) {
            byte = static_cast<UCHAR>((byte >> 1) | (bit << 7));
            if (--bitsLeft == 0) {
                packet[stored++] = byte;
                bitsLeft = 8;
            }
        } else {
            if (huntBits >= kMaxHuntBits) break;
            sync = static_cast<USHORT>((sync >> 1) | (bit << 15));
            ++huntBits;
            if (sync == kFramingSync) LineSchedule[lineIndex] = kScheduleCarriesTeletext;
        }
        edge = edge + timing.BitPeriod;
        centre = edge + timing.HalfPeriod;

        // Re-synchronise on the first transition before the next centre.
        LONG prev = d[idx];
        for (ULONG j = idx + 1; j <= (centre >> 5) + 1u; ++j) {
            const LONG cur = d[j];
            if ((prev < 0) != (cur < 0)) {
                const USHORT crossing = static_cast<USHORT>(static_cast<LONG>(32 * j) + (32 * cur) / (prev - cur));
                if (crossing < centre) {
                    edge = static_cast<USHORT>((crossing >> 1) + (edge >> 1));
                    centre = edge + timing.HalfPeriod;
                    break;
                }
            }
            prev = cur;
        }
    } while (stored < kTeletextPacketSize);
    return sync;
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
