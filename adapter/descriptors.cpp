// The driver's static description of itself (stream header, the two stream
// templates, data ranges, property tables) and the three operations on
// formats: wildcard matching, acceptance for a stream, and intersection.
#include "adapter/descriptors.h"

#include "platform/kernel_services.h"
#include "slicer/teletext_sample.h"
#include "streams/data_path.h"
#include "streams/stream_control.h"

namespace {

// One VBI frame: lines 5 to 22 of a 625-line field, where teletext may be.
constexpr ULONG kFirstLine = 5;
constexpr ULONG kLastLine = 22;
constexpr ULONG kLinesPerFrame = kLastLine - kFirstLine + 1;  // 18

constexpr ULONG kSamplingFrequency = 35468950;  // Hz, both ranges
constexpr LONGLONG kFrameInterval = 200000;     // 100 ns units: 50 frames per second
constexpr ULONG kFramesPerSecond = 50;

constexpr ULONG kRangeASamplesPerLine = 2000;  // 56.4 µs of a line at 35.46895 MHz
constexpr ULONG kRangeBSamplesPerLine = 1440;  // 53.3 µs, a 27 MHz capture's active line

// What VerifyFormat accepts of a VBI format: from range B's line up to a
// whole 64 µs line at 35.46895 MHz.
constexpr ULONG kMinSamplesPerLine = 1440;
constexpr ULONG kMaxSamplesPerLine = 2270;

// A format carries a VBI info header only when it is at least this long.
constexpr ULONG kVbiFormatSize = sizeof(KSDATAFORMAT) + sizeof(KS_VBIINFOHEADER);  // 64 + 44 bytes

// An intersection with a buffer of exactly this size asks only for the size
// the format needs.
constexpr ULONG kSizeQueryBufferSize = sizeof(ULONG);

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
    const ULONG sampleSize = layout.samplesPerLine * kLinesPerFrame;  // bytes of one frame
    const SIZE frameSize = {static_cast<LONG>(layout.samplesPerLine), static_cast<LONG>(kLinesPerFrame)};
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
            .StartLine = kFirstLine,  // 5
            .EndLine = kLastLine,     // 22
            .SamplingFrequency = kSamplingFrequency,  // 35.46895 MHz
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

namespace {

// Stream 0 offers range A before range B; the first match wins everywhere.
constexpr const KSDATAFORMAT* kInputFormats[] = {
    &VbiRangeA.DataRange,
    &VbiRangeB.DataRange,
};
constexpr const KSDATAFORMAT* kOutputFormats[] = {
    &TeletextRange,
};

// ---------------------------------------------------------------------------
// Property tables. The stream class driver reads the handler slots only as
// "supported" flags and routes what they allow to the request handlers.

constexpr ULONG kFilteringPropertySize = sizeof(KSPROPERTY);  // 24: what a stream item asks for
constexpr ULONG kScanlinesSize = sizeof(VBICODECFILTERING_SCANLINES);      // 128 bytes
constexpr ULONG kSubstreamsSize = sizeof(VBICODECFILTERING_NABTS_SUBSTREAMS);  // 512 bytes

// One item of a property set. The handler slots carry only "supported"
// flags; no item has value lists, relations or a support handler.
constexpr KSPROPERTY_ITEM PropertyItem(ULONG id, BOOLEAN get, BOOLEAN set, ULONG minProperty, ULONG minData,
                                       ULONG serializedSize) {
    return {
        .PropertyId = id,
        .GetSupported = get,
        .MinProperty = minProperty,
        .MinData = minData,
        .SetSupported = set,
        .Values = nullptr,
        .RelationsCount = 0,
        .Relations = nullptr,
        .SupportHandler = nullptr,
        .SerializedSize = serializedSize,
    };
}

// Rows: id, get, set, MinProperty, MinData, SerializedSize (bytes).
constexpr KSPROPERTY_ITEM kConnectionItems[] = {
    // 3: get the framing, 24 + 24 bytes; serialised as 4
    PropertyItem(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, TRUE, FALSE, sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING),
                 sizeof(ULONG)),
};

constexpr KSPROPERTY_ITEM kStreamItems[] = {
    // 0: set the allocator, an allocator handle of 4 bytes (one pointer on the platform)
    PropertyItem(KSPROPERTY_STREAM_ALLOCATOR, FALSE, TRUE, sizeof(KSPROPERTY), 4, 0),
};

// The four filtering items, as a stream and as the device announce them:
// the same ids, access and sizes, but a stream item asks for the 24-byte
// property and a device item for a property buffer as large as its data.
struct FilteringItems {
    KSPROPERTY_ITEM item[4];
};
constexpr FilteringItems MakeFilteringItems(bool propertyAsLargeAsData) {
    const auto item = [propertyAsLargeAsData](ULONG id, BOOLEAN set, ULONG size) {
        return PropertyItem(id, TRUE, set, propertyAsLargeAsData ? size : kFilteringPropertySize, size, size);
    };
    return {{
        item(KSPROPERTY_VBICODECFILTERING_SCANLINES_REQUESTED_BIT_ARRAY, TRUE, kScanlinesSize),     // 1
        item(KSPROPERTY_VBICODECFILTERING_SCANLINES_DISCOVERED_BIT_ARRAY, FALSE, kScanlinesSize),   // 2
        item(KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_REQUESTED_BIT_ARRAY, TRUE, kSubstreamsSize),   // 3
        item(KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_DISCOVERED_BIT_ARRAY, FALSE, kSubstreamsSize), // 4
    }};
}
constexpr FilteringItems kStreamFilteringItems = MakeFilteringItems(false);
constexpr FilteringItems kDeviceFilteringItems = MakeFilteringItems(true);

template <typename T, ULONG N>
constexpr ULONG CountOf(const T (&)[N]) {
    return N;
}

}  // namespace

constexpr KSPROPERTY_SET InputStreamPropertySets[3] = {
    {
        .Set = &KSPROPSETID_Connection,
        .PropertiesCount = CountOf(kConnectionItems),  // 1
        .PropertyItem = kConnectionItems,
        .FastIoCount = 0,
        .FastIoTable = nullptr,
    },
    {
        .Set = &KSPROPSETID_Stream,
        .PropertiesCount = CountOf(kStreamItems),  // 1
        .PropertyItem = kStreamItems,
        .FastIoCount = 0,
        .FastIoTable = nullptr,
    },
    {
        .Set = &KSPROPSETID_VBICodecFiltering,
        .PropertiesCount = CountOf(kStreamFilteringItems.item),  // 4
        .PropertyItem = kStreamFilteringItems.item,
        .FastIoCount = 0,
        .FastIoTable = nullptr,
    },
};

constexpr KSPROPERTY_SET DevicePropertySets[1] = {
    {
        .Set = &KSPROPSETID_VBICodecFiltering,
        .PropertiesCount = CountOf(kDeviceFilteringItems.item),  // 4
        .PropertyItem = kDeviceFilteringItems.item,
        .FastIoCount = 0,
        .FastIoTable = nullptr,
    },
};

// ---------------------------------------------------------------------------
// Stream header and templates

namespace {

constexpr GUID kTopologyCategories[] = {
    KSCATEGORY_VBICODEC,
};

constexpr KSTOPOLOGY kTopology = {
    .CategoriesCount = CountOf(kTopologyCategories),  // 1
    .Categories = kTopologyCategories,
    .TopologyNodesCount = 0,
    .TopologyNodes = nullptr,
    .TopologyConnectionsCount = 0,
    .TopologyConnections = nullptr,
    .TopologyNodesNames = nullptr,
    .Reserved = 0,
};

}  // namespace

constexpr HW_STREAM_HEADER StreamHeader = {
    .NumberOfStreams = kStreamCount,  // 2: VBI in, teletext out
    .SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION),  // 80 bytes on the platform
    .NumDevPropArrayEntries = CountOf(DevicePropertySets),  // 1
    .DevicePropertiesArray = DevicePropertySets,
    .NumDevEventArrayEntries = 0,
    .DeviceEventsArray = nullptr,
    .Topology = &kTopology,
    .DeviceEventRoutine = nullptr,
    .NumDevMethodArrayEntries = 0,
    .DeviceMethodsArray = nullptr,
};

constexpr StreamTemplate StreamTemplates[kStreamCount] = {
    {
        // Stream 0: raw VBI frames in.
        .StreamInfo = {
            .NumberOfPossibleInstances = 1,  // one open instance per stream
            .DataFlow = KSPIN_DATAFLOW_IN,
            .DataAccessible = TRUE,
            .NumberOfFormatArrayEntries = CountOf(kInputFormats),  // 2: range A, range B
            .StreamFormatsArray = kInputFormats,
            .ClassReserved = {},
            .NumStreamPropArrayEntries = CountOf(InputStreamPropertySets),  // 3
            .StreamPropertiesArray = InputStreamPropertySets,
            .NumStreamEventArrayEntries = 0,
            .StreamEventsArray = nullptr,
            .Category = &PINNAME_VIDEO_VBI,
            .Name = &PINNAME_VIDEO_VBI,
            .MediumsCount = 0,
            .Mediums = nullptr,
            .BridgeStream = FALSE,
            .Reserved = {},
        },
        .StreamObject = {
            // Number, extensions and event routine belong to each open stream.
            .SizeOfThisPacket = 0,
            .StreamNumber = 0,
            .HwStreamExtension = nullptr,
            .ReceiveDataPacket = ReceiveDataPacket,
            .ReceiveControlPacket = ReceiveControlPacket,
            .HWClockObject = {},  // no clock
            .Dma = FALSE,
            .Pio = TRUE,
            .HwDeviceExtension = nullptr,
            .StreamHeaderMediaSpecific = sizeof(KS_VBI_FRAME_INFO),  // 88: frame information behind each header
            .StreamHeaderWorkspace = 0,
            .Allocator = FALSE,
            .HwEventRoutine = nullptr,
            .Reserved = {},
        },
    },
    {
        // Stream 1: teletext samples out.
        .StreamInfo = {
            .NumberOfPossibleInstances = 1,  // one open instance per stream
            .DataFlow = KSPIN_DATAFLOW_OUT,
            .DataAccessible = TRUE,
            .NumberOfFormatArrayEntries = CountOf(kOutputFormats),  // 1: the teletext range
            .StreamFormatsArray = kOutputFormats,
            .ClassReserved = {},
            .NumStreamPropArrayEntries = 0,
            .StreamPropertiesArray = nullptr,
            .NumStreamEventArrayEntries = 0,
            .StreamEventsArray = nullptr,
            .Category = nullptr,
            .Name = &PINNAME_VIDEO_TELETEXT,
            .MediumsCount = 0,
            .Mediums = nullptr,
            .BridgeStream = FALSE,
            .Reserved = {},
        },
        .StreamObject = {
            // Number, extensions and event routine belong to each open stream.
            .SizeOfThisPacket = 0,
            .StreamNumber = 0,
            .HwStreamExtension = nullptr,
            .ReceiveDataPacket = ReceiveDataPacket,
            .ReceiveControlPacket = ReceiveControlPacket,
            .HWClockObject = {},  // no clock
            .Dma = FALSE,
            .Pio = TRUE,
            .HwDeviceExtension = nullptr,
            .StreamHeaderMediaSpecific = 0,
            .StreamHeaderWorkspace = 0,
            .Allocator = TRUE,
            .HwEventRoutine = nullptr,
            .Reserved = {},
        },
    },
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
    if (info.StartLine < kFirstLine || info.EndLine > kLastLine) return false;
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

// The first of stream n's ranges that matches, or null.
const KSDATARANGE* FirstMatchingRange(const KSDATARANGE* wanted, ULONG streamNumber) {
    const HW_STREAM_INFORMATION& info = StreamTemplates[streamNumber].StreamInfo;
    for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
        if (FormatsMatch(wanted, info.StreamFormatsArray[i], true)) return info.StreamFormatsArray[i];
    }
    return nullptr;
}

// The intersection result: the range's header with FormatSize 112 and, at
// offset 64, the range's VBI info header. The teletext range carries no info
// header; nothing reads those 44 bytes of a stream 1 format, so they are
// written as zeros rather than taken from beyond the 64-byte range.
// Bytes 108 to 111 (padding) are not written.
void BuildFormat(const KSDATARANGE* range, PUCHAR out) {
    KSDATAFORMAT header = *range;
    header.FormatSize = kBuiltFormatSize;
    memcpy(out, &header, sizeof(header));
    PUCHAR info = out + offsetof(KS_DATAFORMAT_VBIINFOHEADER, VBIInfoHeader);
    if (range->FormatSize >= sizeof(KS_DATARANGE_VIDEO_VBI)) {
        memcpy(info, &reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(range)->VBIInfoHeader,
               sizeof(KS_VBIINFOHEADER));
    } else {
        memset(info, 0, sizeof(KS_VBIINFOHEADER));
    }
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
    const HW_STREAM_INFORMATION& info = StreamTemplates[streamNumber].StreamInfo;
    for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
        const KSDATARANGE* range = info.StreamFormatsArray[i];
        if (FormatsMatch(format, range, false) && RangeAccepts(range, format)) return true;
    }
    return false;
}

void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_DATA_INTERSECT_INFO intersect = srb->CommandData.IntersectInfo;
    srb->ActualBytesTransferred = 0;
    if (intersect->StreamNumber >= kStreamCount) {
        srb->Status = STATUS_NOT_IMPLEMENTED;
        return;
    }
    const KSDATARANGE* range = FirstMatchingRange(intersect->DataRange, intersect->StreamNumber);
    if (range == nullptr) return;  // no match is not a failure: success with nothing
    if (intersect->SizeOfDataFormatBuffer == kSizeQueryBufferSize) {
        const ULONG needed = kBuiltFormatSize;  // 112
        memcpy(intersect->DataFormatBuffer, &needed, sizeof(needed));
        srb->ActualBytesTransferred = sizeof(needed);
    } else if (intersect->SizeOfDataFormatBuffer < kBuiltFormatSize) {
        srb->Status = STATUS_BUFFER_TOO_SMALL;
    } else {
        BuildFormat(range, static_cast<PUCHAR>(intersect->DataFormatBuffer));
        srb->ActualBytesTransferred = kBuiltFormatSize;
    }
}

void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb) {
    PUCHAR out = reinterpret_cast<PUCHAR>(srb->CommandData.StreamBuffer);
    memcpy(out, &StreamHeader, sizeof(HW_STREAM_HEADER));
    PUCHAR infos = out + offsetof(HW_STREAM_DESCRIPTOR, StreamInfo);
    for (ULONG n = 0; n < kStreamCount; ++n) {
        memcpy(infos + n * sizeof(HW_STREAM_INFORMATION), &StreamTemplates[n].StreamInfo,
               sizeof(HW_STREAM_INFORMATION));
    }
}
