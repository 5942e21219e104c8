// Every step in the order the algorithm states it, with its 16-bit widths:
// no shortcuts, no lookahead, the difference row filled per decoded line.
#include "tests/support/reference_slicer.h"

#include "slicer/sampling.h"
#include "tests/support/bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// A counter of 20 makes SliceFrame skip the line in 20 frames and decode it in the 21st, whereas
// the zero at load decodes it in the first.
void ReferenceSlicer::ResetLineSchedule() { schedule.fill(20); }

// Returns the sync register: 0x2755 means all 42 packet bytes were written, anything else means
// the packet is not to be used. Positions are 16-bit values in 1/32 sample.
uint16_t ReferenceSlicer::SliceLine(const uint8_t* line, uint32_t stride, uint32_t samplingFrequency,
                                    uint32_t lineIndex, uint8_t packet[42]) {
    int32_t* D = difference.data();
    // P is the bit period, H half of it, and S the sample where the edge search starts. At 27 MHz
    // a 6.9375 MHz bit lasts 3.89 samples, or 124 after truncation. Any other rate takes the
    // second set.
    int32_t P, H, S;
    if (samplingFrequency == kRate27MHz) {
        P = 124, H = 62, S = 0;
    } else {
        P = 164, H = 82, S = 144;
    }

    // 1. Threshold.
    uint8_t mn = 255, mx = 0;
    for (int k = 0; k < 384; ++k) {
        if (line[k] < mn) mn = line[k];
        if (line[k] > mx) mx = line[k];
    }
    // Each half is truncated before the sum: 201 and 51 give 100 + 25 = 125, not 126.
    const int32_t T = (mx >> 1) + (mn >> 1);

    // 2. Differences (the row holds 2400 entries; reads never pass 2048).
    for (uint16_t k = 0; k < stride && k < 2400; ++k) D[k] = static_cast<int32_t>(line[k]) - T;

    // 3. First edge.
    int32_t prev = D[S];
    int32_t E = 0;
    bool found = false;
    for (int32_t j = S + 1; j <= S + 99; ++j) {
        const int32_t cur = D[j];
        // Equal neighbours are ruled out here, which also keeps the divisor below from being zero.
        // A zero next to a different value counts as a crossing.
        const bool none = (prev != 0 && cur != 0 && ((prev < 0) == (cur < 0))) || cur == prev;
        if (!none) {
            const int32_t q = (32 * cur) / (prev - cur);
            // Interpolates back from sample j: prev = -30, cur = 10, j = 150 gives q = -8 and
            // position 4800 - 8 = 4792.
            const int32_t position = 32 * j - std::abs(q);
            // Position 0 arises when S is 0 and D[0] is zero (32 - 32); the search then goes on.
            if (position != 0) {
                E = position;
                found = true;
                break;
            }
        }
        prev = cur;
    }
    if (!found) return 0;

    // 4. Bit loop.
    uint16_t edge = static_cast<uint16_t>(E);
    uint16_t centre = static_cast<uint16_t>(edge + H);
    uint16_t R = 0;
    int syncBits = 0;
    uint8_t B = 0;
    int bitsLeft = 8;
    int n = 0;
    do {
        const uint16_t idx = centre >> 5;
        const int32_t f = centre & 31;
        // The interpolated difference, scaled by 32 so that only its sign matters: centre 4874
        // lies 10/32 of the way from sample 152 to 153.
        const int32_t v = 32 * D[idx] + (D[idx + 1] - D[idx]) * f;
        const int bit = v > 0 ? 1 : 0;
        // Bits enter R from the top, so the first received ends lowest: 0x2755 is the run-in byte
        // 0x55 followed by the framing code 0x27. R then stays fixed and further bits fill the
        // packet.
        if (R == 0x2755) {
            B = static_cast<uint8_t>((B >> 1) | (bit << 7));
            if (--bitsLeft == 0) {
                packet[n] = B;
                ++n;
                bitsLeft = 8;
            }
        } else {
            // Tested before the shift, so 33 bits are tried before the line is given up.
            if (syncBits > 32) break;
            R = static_cast<uint16_t>((R >> 1) | (bit << 15));
            ++syncBits;
            // A negative counter is neither counted down nor rearmed by SliceFrame, so the line is
            // decoded in every frame until the schedule is reset.
            if (R == 0x2755) schedule[lineIndex] = -1;
        }
        edge = static_cast<uint16_t>(edge + P);
        centre = static_cast<uint16_t>(edge + H);
        int32_t p = D[idx];
        for (int32_t j = idx + 1; j <= (centre >> 5) + 1; ++j) {
            const int32_t cur = D[j];
            // Unlike in the first search, zero counts as positive here, so a step from 0 up to 5
            // is no crossing.
            if ((p < 0) != (cur < 0)) {
                const int32_t c = 32 * j + (32 * cur) / (p - cur);
                if (static_cast<uint16_t>(c) < centre) {
                    // Moves the predicted edge halfway to the crossing found: predicted 4956 and
                    // crossing 4964 give 2482 + 2478 = 4960. Halving first keeps the sum within 16
                    // bits.
                    edge = static_cast<uint16_t>((static_cast<uint16_t>(c) >> 1) + (edge >> 1));
                    centre = static_cast<uint16_t>(edge + H);
                    break;
                }
            }
            p = cur;
        }
    } while (n < 42);
    return R;
}

ULONG ReferenceSlicer::SliceFrame(const KSSTREAM_HEADER* frame, void* output, ULONG outputLength) {
    const auto* info = reinterpret_cast<const KS_VBI_FRAME_INFO*>(frame + 1);
    const KS_VBIINFOHEADER& vbi = info->VBIInfoHeader;
    const uint16_t lineCount = static_cast<uint16_t>(static_cast<uint16_t>(vbi.EndLine - vbi.StartLine) + 1);
    const uint32_t stride = vbi.StrideInBytes;
    if (frame->Data == nullptr || lineCount == 0 || stride == 0 || output == nullptr) return 0;
    if (outputLength < 40) return 0;

    // Limits: a line is looked at only when it is wholly inside DataUsed,
    // it has a schedule counter, and its record would fit.
    auto lineFits = [&](uint32_t i) {
        // The threshold reads 384 samples even when the stride is shorter, and the difference row
        // takes at most 2400.
        const uint64_t readEnd =
            uint64_t{i} * stride + std::max<uint64_t>(384, std::min<uint64_t>(stride, 2400));
        // Room is reckoned by line index, not by records written, so 18 lines need 40 + 46 * 18 =
        // 868 bytes even if few decode.
        return i < 18 && readEnd <= frame->DataUsed && 40 + 46 * uint64_t{i + 1} <= outputLength;
    };

    uint8_t* out = static_cast<uint8_t*>(output);
    const bool tuner = (info->dwFrameFlags & 0x10) != 0;
    Put32(out + 0, tuner ? info->TvTunerChangeInfo.dwChannel : 0);
    Put32(out + 4, tuner ? info->TvTunerChangeInfo.dwCountryCode : 0);
    Put32(out + 8, vbi.VideoStandard);
    Put32(out + 12, vbi.SamplingFrequency);
    Put64(out + 16, info->PictureNumber);
    Put64(out + 24, info->DropCount);
    uint16_t count = 0;
    Put16(out + 32, count);
    uint8_t* at = out + 40;

    const uint8_t* data = static_cast<const uint8_t*>(frame->Data);
    for (uint16_t i = 0; i < lineCount; ++i) {
        // Both limits grow with i, so no later line could fit either; their counters stay as they
        // are.
        if (!lineFits(i)) break;
        if (schedule[i] > 0) {
            --schedule[i];
            continue;
        }
        if (schedule[i] == 0) schedule[i] = 300 + i;
        uint8_t packet[42];
        const uint16_t R = SliceLine(data + size_t{i} * stride, stride, vbi.SamplingFrequency, i, packet);
        if (R == 0x2755) {
            Put16(at, info->dwFrameFlags & 0x0F);
            Put16(at + 2, static_cast<uint16_t>(vbi.StartLine + i));
            std::memcpy(at + 4, packet, 42);
            ++count;
            Put16(out + 32, count);
            // Advances only after a decoded line, which keeps the records contiguous.
            at += 46;
        }
    }
    return count;
}
