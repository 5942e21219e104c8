// The driver's formats: the data ranges both streams offer and the two
// checks built on them, wildcard matching and acceptance for a stream.
#include "streams/formats.h"

#include "platform/kernel_services.h"
#include "streams/stream_state.h"

namespace {

constexpr LONGLONG kFrameInterval = 200000;  // 100 ns units: 50 frames per second
constexpr ULONG kFramesPerSecond = 50;

}  // namespace

// ---------------------------------------------------------------------------
// Data ranges

namespace {

// What sets the two VBI ranges apart; everything else they share.
struct VbiRangeLayout {
    ULONG samplesPerLine;       // also the stride: one byte per sample
    ULONG minLineStartTime;     // µs × 100 after the leading edge of the horizontal sync
    ULONG maxLineStartTime;
    ULONG actualLineEndTime;
};

constexpr KS_DATARANGE_VIDEO_VBI MakeVbiRange(const VbiRangeLayout& layout) {
    const ULONG sampleSize = layout.samplesPerLine * kVbiLinesPerFrame;  // bytes of one frame
    const SIZE frameSize = {static_cast<LONG>(layout.samplesPerLine), static_cast<LONG>(kVbiLinesPerFrame)};
    const LONG bitsPerSecond = static_cast<LONG>(sampleSize * 8 * kFramesPerSecond);
    return {
        .DataRange = {
            .FormatSize = sizeof(KS_DATARANGE_VIDEO_VBI),  // 256 bytes
            .Flags = 0,
            .SampleSize = sampleSize,
            .Reserved = 0,
            .MajorFormat = KSDATAFORMAT_TYPE_VBI,
            .SubFormat = KSDATAFORMAT_SUBTYPE_RAW8,
            .Specifier = KSDATAFORMAT_SPECIFIER_VBI,
        },
        .bFixedSizeSamples = TRUE,
        .bTemporalCompression = TRUE,
        .StreamDescriptionFlags = KS_VIDEOSTREAM_VBI,  // 0x10
        .MemoryAllocationFlags = 0,
        .ConfigCaps = {
            .guid = KSDATAFORMAT_SPECIFIER_VBI,
            .VideoStandard = VideoStandardMask,
            .InputSize = frameSize,  // samples × lines
            .MinCroppingSize = frameSize,
            .MaxCroppingSize = frameSize,
            .CropGranularityX = 1,  // sample
            .CropGranularityY = 1,  // line
            .CropAlignX = 1,
            .CropAlignY = 1,
            .MinOutputSize = frameSize,
            .MaxOutputSize = frameSize,
            .OutputGranularityX = 1,  // sample
            .OutputGranularityY = 2,  // lines
            .StretchTapsX = 0,
            .StretchTapsY = 0,
            .ShrinkTapsX = 0,
            .ShrinkTapsY = 0,
            .MinFrameInterval = kFrameInterval,  // 20 ms
            .MaxFrameInterval = kFrameInterval,
            .MinBitsPerSecond = bitsPerSecond,  // the whole frame, 50 times a second
            .MaxBitsPerSecond = bitsPerSecond,
        },
        .VBIInfoHeader = {
            .StartLine = kVbiFirstLine,  // 5
            .EndLine = kVbiLastLine,     // 22
            .SamplingFrequency = kRate35MHz,
            .MinLineStartTime = layout.minLineStartTime,
            .MaxLineStartTime = layout.maxLineStartTime,
            .ActualLineStartTime = layout.minLineStartTime,
            .ActualLineEndTime = layout.actualLineEndTime,
            .VideoStandard = VideoStandardMask,
            .SamplesPerLine = layout.samplesPerLine,
            .StrideInBytes = layout.samplesPerLine,
            .BufferSize = sampleSize,
        },
    };
}

}  // namespace

// 2000 samples × 18 lines = 36000 bytes, 14,400,000 bit/s; lines start 7.32 µs in.
constexpr KS_DATARANGE_VIDEO_VBI VbiRangeA = MakeVbiRange({
    .samplesPerLine = kRangeASamplesPerLine,
    .minLineStartTime = 732,
    .maxLineStartTime = 732,
    .actualLineEndTime = 0,
});

// 1440 samples × 18 lines = 25920 bytes, 10,368,000 bit/s; lines start
// between 10.94 and 64.23 µs in.
constexpr KS_DATARANGE_VIDEO_VBI VbiRangeB = MakeVbiRange({
    .samplesPerLine = kRangeBSamplesPerLine,
    .minLineStartTime = 1094,
    .maxLineStartTime = 6423,
    .actualLineEndTime = 6423,
});

constexpr KSDATARANGE TeletextRange = {
    .FormatSize = sizeof(KSDATARANGE),  // 64 bytes: the header alone
    .Flags = 0,
    .SampleSize = kTeletextSampleSize,  // 872 bytes, one TeletextSample
    .Reserved = 0,
    .MajorFormat = TeletextFormatType,
    .SubFormat = KSDATAFORMAT_SUBTYPE_NONE,
    .Specifier = KSDATAFORMAT_SPECIFIER_NONE,
};

constexpr const KSDATAFORMAT* InputFormats[2] = {
    &VbiRangeA.DataRange,
    &VbiRangeB.DataRange,
};
constexpr const KSDATAFORMAT* OutputFormats[1] = {
    &TeletextRange,
};

// ---------------------------------------------------------------------------
// Format checks

namespace {

// GUID_NULL on either side is a wildcard.
bool GuidsMatch(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b);
}

bool VbiInfoHeaderAcceptable(const KS_VBIINFOHEADER& info) {
    if ((info.VideoStandard & VideoStandardMask) == 0) return false;
    if (info.StartLine < kVbiFirstLine || info.EndLine > kVbiLastLine) return false;
    return info.SamplesPerLine >= kMinSamplesPerLine && info.SamplesPerLine <= kMaxSamplesPerLine;
}

// Whether range (one of the stream's) accepts format, which already matched it.
bool RangeAccepts(const KSDATARANGE* range, const KSDATAFORMAT* format) {
    if (IsEqualGUID(range->MajorFormat, TeletextFormatType)) return true;
    if (!IsEqualGUID(range->Specifier, KSDATAFORMAT_SPECIFIER_VBI)) return false;
    // A format that claims to be shorter than a header and a VBI info header
    // cannot be read as one; it is refused rather than read past its end.
    if (format->FormatSize < kVbiFormatSize) return false;
    return VbiInfoHeaderAcceptable(reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(format)->VBIInfoHeader);
}

}  // namespace

bool FormatsMatch(const KSDATAFORMAT* a, const KSDATAFORMAT* b, bool compareSize) {
    // The sizes are compared first: the result is the same as comparing them
    // last, and a client's range that is too short for its GUIDs is then not
    // read past its end.
    if (compareSize && a->FormatSize != b->FormatSize) return false;
    return GuidsMatch(a->MajorFormat, b->MajorFormat) && GuidsMatch(a->SubFormat, b->SubFormat) &&
           GuidsMatch(a->Specifier, b->Specifier);
}

bool VerifyFormat(const KSDATAFORMAT* format, ULONG streamNumber) {
    if (streamNumber >= kStreamCount) return false;
    // Even the GUIDs lie beyond the end of a format shorter than its header.
    if (format->FormatSize < sizeof(KSDATAFORMAT)) return false;
    const KSDATAFORMAT* const* formats = streamNumber == kInputStream ? InputFormats : OutputFormats;
    const ULONG count = streamNumber == kInputStream ? CountOf(InputFormats) : CountOf(OutputFormats);
    for (ULONG i = 0; i < count; ++i) {
        if (FormatsMatch(format, formats[i], false) && RangeAccepts(formats[i], format)) return true;
    }
    return false;
}
