#include "slicer/line_slicer.h"

LONG LineSchedule[kLineScheduleLines];
LONG DifferenceBuffer[kDifferenceBufferEntries];

void ResetLineSchedule() {
    for (ULONG i = 0; i < kLineScheduleLines; ++i) LineSchedule[i] = 20;
}

ULONG SliceFrame(const KSSTREAM_HEADER*, PVOID, ULONG) { return 0; }
