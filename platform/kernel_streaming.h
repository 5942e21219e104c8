// Kernel streaming records the driver reads and builds: stream headers,
// data formats and ranges, property descriptions, topology and framing.
// Written for this project from the published names and layouts.
#pragma once

#include "platform/nt_base.h"

struct KSTIME {
    PLATFORM_ALIGN8 LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
static_assert(sizeof(KSTIME) == 16, "KSTIME is 16 bytes on every platform");

// One buffer of a data request. On the input stream it is followed directly
// by the stream's media-specific header (a KS_VBI_FRAME_INFO).
struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    PLATFORM_ALIGN8 LONGLONG Duration;
    ULONG FrameExtent;  // bytes the buffer at Data can hold
    ULONG DataUsed;     // bytes of Data that are valid
    PVOID Data;
    ULONG OptionsFlags;
#if !defined(PLATFORM_32BIT)
    ULONG Reserved;  // present on 64-bit platforms
#endif
};
typedef KSSTREAM_HEADER* PKSSTREAM_HEADER;
PLATFORM_LAYOUT_ASSERT(sizeof(KSSTREAM_HEADER) == 48, "KSSTREAM_HEADER is 48 bytes on 32-bit x86");
PLATFORM_LAYOUT_ASSERT(offsetof(KSSTREAM_HEADER, Data) == 40, "stream header Data offset");

// The 64-byte header of every format and range (KSDATARANGE is the same record).
struct alignas(8) KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
typedef KSDATAFORMAT KSDATARANGE;
typedef KSDATAFORMAT* PKSDATAFORMAT;
typedef KSDATARANGE* PKSDATARANGE;
static_assert(sizeof(KSDATAFORMAT) == 64, "the format header is 64 bytes on every platform");

// Also KSIDENTIFIER: a property, method or event id within its set.
struct alignas(8) KSPROPERTY {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
typedef KSPROPERTY* PKSPROPERTY;
static_assert(sizeof(KSPROPERTY) == 24, "KSPROPERTY is 24 bytes on every platform");

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;

typedef NTSTATUS(NTAPI* PFNKSHANDLER)(PIRP irp, PKSPROPERTY property, PVOID data);

// In the stream class driver's tables the handler slots only say whether a
// direction is supported: a non-zero "handler" means supported.
struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    union {
        PFNKSHANDLER GetPropertyHandler;
        BOOLEAN GetSupported;
    };
    ULONG MinProperty;
    ULONG MinData;
    union {
        PFNKSHANDLER SetPropertyHandler;
        BOOLEAN SetSupported;
    };
    const void* Values;  // KSPROPERTY_VALUES, unused here
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};
PLATFORM_LAYOUT_ASSERT(sizeof(KSPROPERTY_ITEM) == 40, "KSPROPERTY_ITEM is 40 bytes on 32-bit x86");

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;  // KSFASTPROPERTY_ITEM, unused here
};
typedef KSPROPERTY_SET* PKSPROPERTY_SET;
PLATFORM_LAYOUT_ASSERT(sizeof(KSPROPERTY_SET) == 20, "KSPROPERTY_SET is 20 bytes on 32-bit x86");

struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};

struct KSTOPOLOGY {
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG TopologyNodesCount;
    const GUID* TopologyNodes;
    ULONG TopologyConnectionsCount;
    const KSTOPOLOGY_CONNECTION* TopologyConnections;
    const GUID* TopologyNodesNames;
    ULONG Reserved;
};
typedef KSTOPOLOGY* PKSTOPOLOGY;
PLATFORM_LAYOUT_ASSERT(sizeof(KSTOPOLOGY) == 32, "KSTOPOLOGY is 32 bytes on 32-bit x86");

struct KSALLOCATOR_FRAMING {
    union {
        ULONG OptionsFlags;
        ULONG RequirementsFlags;
    };
    POOL_TYPE PoolType;
    ULONG Frames;
    ULONG FrameSize;
    union {
        ULONG FileAlignment;
        LONG FramePitch;
    };
    ULONG Reserved;
};
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24, "allocator framing is 24 bytes on every platform");

constexpr ULONG KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;

// The stream state is stored as received; values outside the four names are kept.
enum KSSTATE : LONG {
    KSSTATE_STOP = 0,
    KSSTATE_ACQUIRE = 1,
    KSSTATE_PAUSE = 2,
    KSSTATE_RUN = 3,
};

enum KSPIN_DATAFLOW : LONG {
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT = 2,
};

struct KSPIN_MEDIUM {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};

// Property ids of the published sets the driver answers.
constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3;
constexpr ULONG KSPROPERTY_STREAM_ALLOCATOR = 0;

inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_NONE = {
    0xE436EB8E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = {
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Stream = {
    0x65AABA60, 0x98AE, 0x11CF, {0xA1, 0x0D, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
