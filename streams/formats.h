// What the driver knows of formats: the analog standards it accepts, the
// teletext format type, the VBI geometry it takes, the data ranges each
// stream offers, and the two checks on formats (wildcard matching and
// acceptance for a stream).
#pragma once

#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"
#include "slicer/sampling.h"
#include "slicer/teletext_sample.h"

// The analog standards the codec accepts and slices (PAL, SECAM, NTSC 4.43).
constexpr ULONG VideoStandardMask = 0x1FF5F4;

// The output stream's private major format.
inline constexpr GUID TeletextFormatType = {
    0xFDE8F923, 0x0127, 0x496E, {0xB0, 0xDE, 0xAD, 0xFE, 0x93, 0xCF, 0x49, 0xE2}};

// One VBI frame: lines 5 to 22 of a 625-line field, where teletext may be.
constexpr ULONG kVbiFirstLine = 5;
constexpr ULONG kVbiLastLine = 22;
constexpr ULONG kVbiLinesPerFrame = kVbiLastLine - kVbiFirstLine + 1;  // 18
static_assert(kVbiLinesPerFrame == kTeletextMaxLines, "a sample holds a record for every line of a frame");

// Both ranges are sampled at kRate35MHz.

constexpr ULONG kRangeASamplesPerLine = 2000;  // 56.4 µs of a line at 35.46895 MHz
constexpr ULONG kRangeBSamplesPerLine = 1440;  // 53.3 µs, a 27 MHz capture's active line

// What VerifyFormat accepts of a VBI format: from range B's line up to a
// whole 64 µs line at 35.46895 MHz.
constexpr ULONG kMinSamplesPerLine = kRangeBSamplesPerLine;
constexpr ULONG kMaxSamplesPerLine = 2270;

// A format carries a VBI info header only when it is at least this long.
constexpr ULONG kVbiFormatSize = sizeof(KSDATAFORMAT) + sizeof(KS_VBIINFOHEADER);  // 64 + 44 bytes

extern const KS_DATARANGE_VIDEO_VBI VbiRangeA;  // 35,468,950 Hz, 2000 samples × 18 lines
extern const KS_DATARANGE_VIDEO_VBI VbiRangeB;  // 35,468,950 Hz, 1440 samples × 18 lines
extern const KSDATARANGE TeletextRange;         // 872-byte teletext samples

// The formats each stream offers, in the order its stream information
// announces them; the first match wins everywhere.
extern const KSDATAFORMAT* const InputFormats[2];   // range A, then range B
extern const KSDATAFORMAT* const OutputFormats[1];  // the teletext range

// GUID_NULL on either side is a wildcard; sizes are compared only when asked.
bool FormatsMatch(const KSDATAFORMAT* a, const KSDATAFORMAT* b, bool compareSize);
// Whether stream streamNumber accepts format, as an open or a proposal.
bool VerifyFormat(const KSDATAFORMAT* format, ULONG streamNumber);
