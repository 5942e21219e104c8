// The line slicer: recovers the teletext bit clock on each VBI line of a
// frame, finds the framing code and stores the 42 bytes that follow, under a
// per-line schedule that spares lines which never carried teletext.
#pragma once

#include "platform/vbi_media.h"
#include "slicer/sampling.h"
#include "slicer/teletext_sample.h"

constexpr ULONG kLineScheduleLines = kTeletextMaxLines;  // line indices 0 to 17 of a frame
constexpr ULONG kDifferenceBufferEntries = 2400;  // samples of the widest line

// Per line index: > 0 frames still skipped; 0 probe in this frame;
// < 0 the line carried teletext, decode it in every frame.
// After ResetLineSchedule the first 20 frames yield no records.
extern LONG LineSchedule[kLineScheduleLines];

// Scratch shared by all lines: entry k is sample k of the line minus the
// line's threshold. Entries past the current stride keep what earlier,
// wider frames left there.
extern LONG DifferenceBuffer[kDifferenceBufferEntries];

constexpr LONG kScheduleAfterReset = 20;  // frames skipped after a reset
constexpr LONG kProbeInterval = 300;      // frames between probes, plus the line index
constexpr LONG kScheduleCarriesTeletext = -1;

// Bytes of each line scanned for the black and white levels.
constexpr ULONG kThresholdSamples = 384;

// Sync register value once the run-in's last byte (0x55) and the framing
// code (0x27) have been received, least significant bit first.
constexpr USHORT kFramingSync = 0x2755;

// Bit timing of one frame, in 1/32 sample; SliceLine chooses it by the
// sampling rate.
struct SliceTiming {
    USHORT BitPeriod;    // 1/32 sample per teletext bit
    USHORT HalfPeriod;   // from an edge to the bit's centre
    USHORT SearchStart;  // sample before the first one searched for an edge
};

// 27 MHz / 6.9375 Mbit/s = 3.89 samples per bit: 124.5 / 32, truncated.
constexpr SliceTiming k27MHzTiming = {
    .BitPeriod = 124,
    .HalfPeriod = 62,
    .SearchStart = 0,
};
// 35.46895 MHz / 6.9375 Mbit/s = 5.11 samples per bit: 163.6 / 32, rounded.
// The search skips the first 144 samples (4 µs), before any run-in.
constexpr SliceTiming k35MHzTiming = {
    .BitPeriod = 164,
    .HalfPeriod = 82,
    .SearchStart = 144,
};

void ResetLineSchedule();
// As if every line had carried teletext: from the next frame on, every line
// is decoded in every frame. The driver never does this; the tool's archival
// mode, which slices every line of every field, does. Inline, so that the
// image holds none of it.
inline void DecodeEveryLine() {
    for (ULONG i = 0; i < kLineScheduleLines; ++i) LineSchedule[i] = kScheduleCarriesTeletext;
}

// floor(32 · distance / step) for 0 <= distance <= step <= 255, as the slicer
// computes where a transition crosses the threshold: by a multiply, without
// dividing.
ULONG EdgeFraction(ULONG distance, ULONG step);

// Decodes one line sampled at samplingFrequency. samples: the line's first
// byte; the first max(kThresholdSamples, differences) bytes must be
// readable. differences: how many leading entries of the line's difference
// row come from its samples (the stride, 1 to kDifferenceBufferEntries);
// entries beyond are what DifferenceBuffer holds. Sets
// LineSchedule[lineIndex] to kScheduleCarriesTeletext when the framing code
// is seen. Returns the final sync register: kFramingSync when all 42 bytes
// were stored in packet. DifferenceBuffer is not written; SliceFrame stores
// the differences of the last line it decoded once the frame is done.
USHORT SliceLine(const UCHAR* samples, ULONG differences, ULONG samplingFrequency, ULONG lineIndex,
                 UCHAR packet[kTeletextPacketSize]);

// frame: the input stream header, followed directly by its KS_VBI_FRAME_INFO.
// Writes a TeletextSample into output (outputLength bytes); returns the
// number of line records written.
ULONG SliceFrame(const KSSTREAM_HEADER* frame, PVOID output, ULONG outputLength);
