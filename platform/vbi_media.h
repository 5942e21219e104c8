// VBI media records: the frame information behind each input stream header,
// the VBI info header and data range, codec filtering payloads, analog video
// standards and the VBI GUIDs. Written for this project from the published
// names and layouts.
#pragma once

#include "platform/kernel_streaming.h"

// Defines the fixed binary layouts through which capture frames, stream formats and codec filter
// properties are exchanged, with size checks that stop the build if one shifts. SliceFrame finds a
// KS_VBI_FRAME_INFO directly after each input stream header and takes line range, stride and
// sampling rate from its embedded KS_VBIINFOHEADER. The same info header also closes the data
// range and data format records, so a change to it moves all three layouts.
struct KS_TVTUNER_CHANGE_INFO {
    DWORD dwFlags;
    DWORD dwCountryCode;
    DWORD dwAnalogVideoStandard;
    DWORD dwChannel;
};
static_assert(sizeof(KS_TVTUNER_CHANGE_INFO) == 16, "tuner change info is 16 bytes");

struct KS_VBIINFOHEADER {
    ULONG StartLine;          // first line of the frame (inclusive)
    // SliceFrame computes the line count as EndLine - StartLine + 1 in 16 bits: 10 to 21 gives 12
    // lines. A count that wraps to 0 yields no output.
    ULONG EndLine;            // last line of the frame (inclusive)
    // Exactly 27000000 selects the 27 MHz bit timing; other values get the 35.46895 MHz timing.
    ULONG SamplingFrequency;  // Hz
    ULONG MinLineStartTime;   // µs × 100 after the horizontal sync's leading edge
    ULONG MaxLineStartTime;
    ULONG ActualLineStartTime;
    ULONG ActualLineEndTime;
    ULONG VideoStandard;  // KS_AnalogVideo_* bits
    ULONG SamplesPerLine;
    // Line i starts at i * StrideInBytes in the frame data; a stride of 0 makes SliceFrame return
    // 0.
    ULONG StrideInBytes;  // bytes from one line to the next
    ULONG BufferSize;     // bytes of the whole frame
};
static_assert(sizeof(KS_VBIINFOHEADER) == 44, "KS_VBIINFOHEADER is 44 bytes on every platform");

struct KS_VBI_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    DWORD dwFrameFlags;  // KS_VBI_FLAG_*
    PLATFORM_ALIGN8 LONGLONG PictureNumber;
    PLATFORM_ALIGN8 LONGLONG DropCount;
    // The slicer takes its rate from VBIInfoHeader.SamplingFrequency, so changing this field alone
    // does not affect decoding.
    DWORD dwSamplingFrequency;
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_VBI_FRAME_INFO) == 88,
              "the input stream announces 88 bytes of media-specific header");
static_assert(offsetof(KS_VBI_FRAME_INFO, VBIInfoHeader) == 44, "VBI info header offset");

// Zero means neither field bit is set, so it cannot be tested with a bitwise AND.
constexpr DWORD KS_VBI_FLAG_FRAME = 0x00;
constexpr DWORD KS_VBI_FLAG_FIELD1 = 0x01;
constexpr DWORD KS_VBI_FLAG_FIELD2 = 0x02;
constexpr DWORD KS_VBI_FLAG_MV_PRESENT = 0x0100;
constexpr DWORD KS_VBI_FLAG_MV_HARDWARE = 0x0200;
constexpr DWORD KS_VBI_FLAG_MV_DETECTED = 0x0400;
// Gates TvTunerChangeInfo: without this bit the output sample gets channel and country code 0. It
// lies outside kRecordFieldFlagsMask, so flags 0x12 put only 0x02 in the line records.
constexpr DWORD KS_VBI_FLAG_TVTUNER_CHANGE = 0x10;
// SliceFrame reads VBIInfoHeader in each frame, whether or not this bit is set.
constexpr DWORD KS_VBI_FLAG_VBIINFOHEADER_CHANGE = 0x20;

struct SIZE {
    LONG cx;
    LONG cy;
};

struct KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    // The fields before this end at byte 100; the forced alignment inserts 4 bytes to reach 104.
    // Without it, a target aligning LONGLONG to 4 would give 124 bytes, not 128.
    PLATFORM_ALIGN8 LONGLONG MinFrameInterval;  // 100 ns units
    PLATFORM_ALIGN8 LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128, "config caps are 128 bytes");

struct KS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    DWORD StreamDescriptionFlags;
    DWORD MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VBIINFOHEADER VBIInfoHeader;
};
// 64 + 16 + 128 + 44 is 252 bytes; 8-byte alignment adds the last 4.
static_assert(sizeof(KS_DATARANGE_VIDEO_VBI) == 256, "the VBI data range is 256 bytes");

struct KS_DATAFORMAT_VBIINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VBIINFOHEADER) == 112,
              "a VBI format is 64 + 44 bytes, padded to 112");

constexpr DWORD KS_VIDEOSTREAM_VBI = 0x0010;

// Codec filtering payloads: bit b is bit (b mod 32) of word (b / 32).
struct VBICODECFILTERING_SCANLINES {
    DWORD DwordBitArray[32];  // 1024 scan lines
};
struct VBICODECFILTERING_NABTS_SUBSTREAMS {
    // Substream 100 is bit 4 of word 3.
    DWORD SubstreamMask[128];  // 4096 substreams
};
static_assert(sizeof(VBICODECFILTERING_SCANLINES) == 128, "scanline set is 128 bytes");
static_assert(sizeof(VBICODECFILTERING_NABTS_SUBSTREAMS) == 512, "substream set is 512 bytes");

// These IDs count within KSPROPSETID_VBICodecFiltering; 1 and 2 carry the scan line set, 3 and 4
// the substream set.
constexpr ULONG KSPROPERTY_VBICODECFILTERING_SCANLINES_REQUESTED_BIT_ARRAY = 1;
constexpr ULONG KSPROPERTY_VBICODECFILTERING_SCANLINES_DISCOVERED_BIT_ARRAY = 2;
constexpr ULONG KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_REQUESTED_BIT_ARRAY = 3;
constexpr ULONG KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_DISCOVERED_BIT_ARRAY = 4;

// Each standard below has its own bit, so a set is an OR of them: NTSC_M with PAL_B is 0x11.
constexpr ULONG KS_AnalogVideo_None = 0x00000000;
constexpr ULONG KS_AnalogVideo_NTSC_M = 0x00000001;
constexpr ULONG KS_AnalogVideo_NTSC_M_J = 0x00000002;
constexpr ULONG KS_AnalogVideo_NTSC_433 = 0x00000004;
constexpr ULONG KS_AnalogVideo_PAL_B = 0x00000010;
constexpr ULONG KS_AnalogVideo_PAL_D = 0x00000020;
constexpr ULONG KS_AnalogVideo_PAL_G = 0x00000040;
constexpr ULONG KS_AnalogVideo_PAL_H = 0x00000080;
constexpr ULONG KS_AnalogVideo_PAL_I = 0x00000100;
constexpr ULONG KS_AnalogVideo_PAL_M = 0x00000200;
constexpr ULONG KS_AnalogVideo_PAL_N = 0x00000400;
constexpr ULONG KS_AnalogVideo_PAL_60 = 0x00000800;
constexpr ULONG KS_AnalogVideo_SECAM_B = 0x00001000;
constexpr ULONG KS_AnalogVideo_SECAM_D = 0x00002000;
constexpr ULONG KS_AnalogVideo_SECAM_G = 0x00004000;
constexpr ULONG KS_AnalogVideo_SECAM_H = 0x00008000;
constexpr ULONG KS_AnalogVideo_SECAM_K = 0x00010000;
constexpr ULONG KS_AnalogVideo_SECAM_K1 = 0x00020000;
constexpr ULONG KS_AnalogVideo_SECAM_L = 0x00040000;
constexpr ULONG KS_AnalogVideo_SECAM_L1 = 0x00080000;
// Sits apart from the other PAL bits, so a mask for all PAL variants is 0x00100FF0, not just
// 0x00000FF0.
constexpr ULONG KS_AnalogVideo_PAL_N_COMBO = 0x00100000;

inline constexpr GUID KSDATAFORMAT_TYPE_VBI = {
    0xF72A76E1, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_RAW8 = {
    0xCA20D9A0, 0x3E3E, 0x11D1, {0x9B, 0xF9, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0xBF}};
// Differs from KSDATAFORMAT_TYPE_VBI only in the last digit of the first field. As a format's
// specifier, it says a KS_VBIINFOHEADER follows the KSDATAFORMAT.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VBI = {
    0xF72A76E0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID KSPROPSETID_VBICodecFiltering = {
    0xCAFEB0CA, 0x8715, 0x11D0, {0xBD, 0x6A, 0x00, 0x35, 0xC0, 0xED, 0xBA, 0xBE}};
inline constexpr GUID KSCATEGORY_VBICODEC = {
    0x07DAD660, 0x22F1, 0x11D1, {0xA9, 0xF4, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0x8F}};
inline constexpr GUID PINNAME_VIDEO_VBI = {
    0xFB6C4284, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// Only the first field separates this from PINNAME_VIDEO_VBI, so comparisons must include it.
inline constexpr GUID PINNAME_VIDEO_TELETEXT = {
    0xFB6C4288, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
