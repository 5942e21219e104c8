// A literal, slow transcription of the slicer, used as the oracle that the
// driver's slicer must match byte for byte. It owns its schedule and
// difference row, so it runs beside the driver's without sharing state, and
// fills the whole difference row for every decoded line as the algorithm is
// written. Frame limits are clamped exactly as the driver clamps them.
#pragma once

#include "platform/vbi_media.h"

#include <array>
#include <cstdint>

class ReferenceSlicer {
public:
    void ResetLineSchedule();
    ULONG SliceFrame(const KSSTREAM_HEADER* frame, void* output, ULONG outputLength);

    std::array<int32_t, 18> schedule{};      // zero, as at load
    std::array<int32_t, 2400> difference{};  // zero, as at load

private:
    uint16_t SliceLine(const uint8_t* line, uint32_t stride, uint32_t samplingFrequency, uint32_t lineIndex,
                       uint8_t packet[42]);
};
