// The driver's static description of itself (stream header, the two stream
// templates, property tables), the stream information and the intersection.
#include "adapter/descriptors.h"

#include "platform/kernel_services.h"
#include "slicer/teletext_sample.h"
#include "streams/data_path.h"
#include "streams/stream_control.h"

namespace {

// An intersection with a buffer of exactly this size asks only for the size
// the format needs.
constexpr ULONG kSizeQueryBufferSize = sizeof(ULONG);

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

namespace {

// What sets the two streams apart; everything else they share.
struct StreamLayout {
    KSPIN_DATAFLOW dataFlow;
    const KSDATAFORMAT* const* formats;
    ULONG formatCount;
    const KSPROPERTY_SET* properties;  // null, with a count of 0, for none
    ULONG propertyCount;
    const GUID* category;
    const GUID* name;
    ULONG headerMediaSpecific;  // bytes behind each stream header
    BOOLEAN allocator;
};

constexpr StreamTemplate MakeStreamTemplate(const StreamLayout& layout) {
    return {
        .StreamInfo = {
            .NumberOfPossibleInstances = 1,  // one open instance per stream
            .DataFlow = layout.dataFlow,
            .DataAccessible = TRUE,
            .NumberOfFormatArrayEntries = layout.formatCount,
            .StreamFormatsArray = layout.formats,
            .ClassReserved = {},
            .NumStreamPropArrayEntries = layout.propertyCount,
            .StreamPropertiesArray = layout.properties,
            .NumStreamEventArrayEntries = 0,
            .StreamEventsArray = nullptr,
            .Category = layout.category,
            .Name = layout.name,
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
            .StreamHeaderMediaSpecific = layout.headerMediaSpecific,
            .StreamHeaderWorkspace = 0,
            .Allocator = layout.allocator,
            .HwEventRoutine = nullptr,
            .Reserved = {},
        },
    };
}

}  // namespace

constexpr StreamTemplate StreamTemplates[kStreamCount] = {
    // Stream 0: raw VBI frames in, each with its frame information (88
    // bytes) behind the header; range A, then range B; three property sets.
    MakeStreamTemplate({
        .dataFlow = KSPIN_DATAFLOW_IN,
        .formats = InputFormats,
        .formatCount = CountOf(InputFormats),  // 2
        .properties = InputStreamPropertySets,
        .propertyCount = CountOf(InputStreamPropertySets),  // 3
        .category = &PINNAME_VIDEO_VBI,
        .name = &PINNAME_VIDEO_VBI,
        .headerMediaSpecific = sizeof(KS_VBI_FRAME_INFO),
        .allocator = FALSE,
    }),
    // Stream 1: teletext samples out, in buffers of the stream's own
    // allocator; the teletext range only; no properties.
    MakeStreamTemplate({
        .dataFlow = KSPIN_DATAFLOW_OUT,
        .formats = OutputFormats,
        .formatCount = CountOf(OutputFormats),  // 1
        .properties = nullptr,
        .propertyCount = 0,
        .category = nullptr,
        .name = &PINNAME_VIDEO_TELETEXT,
        .headerMediaSpecific = 0,
        .allocator = TRUE,
    }),
};

// ---------------------------------------------------------------------------
// Intersection and stream information

namespace {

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
