// The line slicer: recovers the teletext bit clock on each VBI line of a
// frame, finds the framing code and stores the 42 bytes that follow, under a
// per-line schedule that spares lines which never carried teletext.
#pragma once

#include "platform/vbi_media.h"

constexpr ULONG kLineScheduleLines = 18;          // line indices 0 to 17 of a frame
constexpr ULONG kDifferenceBufferEntries = 2400;  // samples of the widest line

// Per line index: > 0 frames still skipped; 0 probe in this frame;
// < 0 the line carried teletext, decode it in every frame.
// After ResetLineSchedule the first 20 frames yield no records.
extern LONG LineSchedule[kLineScheduleLines];

// Scratch shared by all lines: entry k is sample k of the line minus the
// line's threshold. Entries past the current stride keep what earlier,
// wider frames left there.
extern LONG DifferenceBuffer[kDifferenceBufferEntries];

void ResetLineSchedule();

// frame: the input stream header, followed directly by its KS_VBI_FRAME_INFO.
// Writes a TeletextSample into output (outputLength bytes); returns the
// number of line records written.
ULONG SliceFrame(const KSSTREAM_HEADER* frame, PVOID output, ULONG outputLength);
