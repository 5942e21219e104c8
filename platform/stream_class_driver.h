// The stream class driver's records, command codes, notifications and the
// three services a minidriver calls. Written for this project from the
// published names and layouts.
#pragma once

#include "platform/kernel_streaming.h"

// Sets out the contract through which a minidriver and the stream class driver exchange work. The
// minidriver passes its callbacks and extension sizes in an HW_INITIALIZATION_DATA to
// StreamClassRegisterAdapter, and requests then reach those callbacks as HW_STREAM_REQUEST_BLOCKs.
// Command selects the live member of CommandData; the handler stores its result and Status in the
// same block and hands it back through a notification call. Opening a stream adds an
// HW_STREAM_OBJECT, which carries that stream's own data and control callbacks. Field order and
// width are shared with the platform, so they cannot change freely.
struct HW_STREAM_REQUEST_BLOCK;
struct HW_STREAM_OBJECT;
struct HW_STREAM_DESCRIPTOR;
struct PORT_CONFIGURATION_INFORMATION;
typedef HW_STREAM_REQUEST_BLOCK* PHW_STREAM_REQUEST_BLOCK;
typedef HW_STREAM_OBJECT* PHW_STREAM_OBJECT;
typedef HW_STREAM_DESCRIPTOR* PHW_STREAM_DESCRIPTOR;

// Callbacks the minidriver gives the stream class driver.
typedef VOID(STREAMAPI* PHW_RECEIVE_DEVICE_SRB)(PHW_STREAM_REQUEST_BLOCK srb);
// Data and control callbacks are stored per stream in HW_STREAM_OBJECT, while the device callback
// is registered once in HW_INITIALIZATION_DATA.
typedef VOID(STREAMAPI* PHW_RECEIVE_STREAM_DATA_SRB)(PHW_STREAM_REQUEST_BLOCK srb);
typedef VOID(STREAMAPI* PHW_RECEIVE_STREAM_CONTROL_SRB)(PHW_STREAM_REQUEST_BLOCK srb);
typedef VOID(STREAMAPI* PHW_CANCEL_SRB)(PHW_STREAM_REQUEST_BLOCK srb);
typedef VOID(STREAMAPI* PHW_REQUEST_TIMEOUT_HANDLER)(PHW_STREAM_REQUEST_BLOCK srb);
// Returns TRUE only when the device raised the interrupt, so that a shared interrupt line can be
// offered to its other users.
typedef BOOLEAN(STREAMAPI* PHW_INTERRUPT)(PVOID deviceExtension);
typedef VOID(STREAMAPI* PHW_CLOCK_FUNCTION)(PVOID timeContext);
typedef NTSTATUS(STREAMAPI* PHW_EVENT_ROUTINE)(PVOID eventDescriptor);

// Stream commands count from 0 and device commands from 0x100, so the two ranges never overlap in
// a switch. The fixed ULONG type keeps Command four bytes wide and lets it hold numbers without a
// name here.
enum SRB_COMMAND : ULONG {
    // stream commands
    SRB_READ_DATA = 0,
    SRB_WRITE_DATA = 1,
    SRB_GET_STREAM_STATE = 2,
    SRB_SET_STREAM_STATE = 3,
    SRB_SET_STREAM_PROPERTY = 4,
    SRB_GET_STREAM_PROPERTY = 5,
    SRB_OPEN_MASTER_CLOCK = 6,
    SRB_INDICATE_MASTER_CLOCK = 7,
    SRB_UNKNOWN_STREAM_COMMAND = 8,
    SRB_SET_STREAM_RATE = 9,
    SRB_PROPOSE_DATA_FORMAT = 10,
    SRB_CLOSE_MASTER_CLOCK = 11,
    SRB_PROPOSE_STREAM_RATE = 12,
    SRB_SET_DATA_FORMAT = 13,
    SRB_GET_DATA_FORMAT = 14,
    SRB_BEGIN_FLUSH = 15,
    SRB_END_FLUSH = 16,
    // device commands
    SRB_GET_STREAM_INFO = 0x100,
    SRB_OPEN_STREAM = 0x101,
    SRB_CLOSE_STREAM = 0x102,
    SRB_OPEN_DEVICE_INSTANCE = 0x103,
    SRB_CLOSE_DEVICE_INSTANCE = 0x104,
    SRB_GET_DEVICE_PROPERTY = 0x105,
    SRB_SET_DEVICE_PROPERTY = 0x106,
    SRB_INITIALIZE_DEVICE = 0x107,
    SRB_CHANGE_POWER_STATE = 0x108,
    SRB_UNINITIALIZE_DEVICE = 0x109,
    SRB_UNKNOWN_DEVICE_COMMAND = 0x10A,
    SRB_PAGING_OUT_DRIVER = 0x10B,
    SRB_GET_DATA_INTERSECTION = 0x10C,
    SRB_INITIALIZATION_COMPLETE = 0x10D,
    SRB_SURPRISE_REMOVAL = 0x10E,
};

// Flags of a request: bit 0 data transfer, bit 1 stream (not device) request.
constexpr ULONG SRB_HW_FLAGS_DATA_TRANSFER = 0x00000001;
// A read or write on a stream carries both bits (3), a stream control request only this one (2).
// Cancel and timeout handlers, which receive either kind of block, can tell from it which
// notification function must complete the request.
constexpr ULONG SRB_HW_FLAGS_STREAM_REQUEST = 0x00000002;

// The ready notices let the class driver send the next request; StreamRequestComplete gives one
// back. Data and control have separate ready notices, so a waiting read need not hold up a state
// change.
enum STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE : LONG {
    ReadyForNextStreamDataRequest = 0,
    ReadyForNextStreamControlRequest = 1,
    HardwareStarved = 2,
    StreamRequestComplete = 3,
};

enum STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE : LONG {
    ReadyForNextDeviceRequest = 0,
    DeviceRequestComplete = 1,
};

// Values run one ahead of the names: D0, full power, is 1 and D3 is 4. A test against zero finds
// the unspecified state, not a running device.
enum DEVICE_POWER_STATE : LONG {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
};

struct STREAM_PROPERTY_DESCRIPTOR {
    PKSPROPERTY Property;
    ULONG PropertySetID;  // index of the set in the table that routed it
    PVOID PropertyInfo;   // the data buffer
    // Bytes at Property, which can exceed the 24 of KSPROPERTY when a property puts fields of its
    // own behind that header.
    ULONG PropertyInputSize;
    ULONG PropertyOutputSize;
};
typedef STREAM_PROPERTY_DESCRIPTOR* PSTREAM_PROPERTY_DESCRIPTOR;

struct STREAM_DATA_INTERSECT_INFO {
    ULONG StreamNumber;
    // Only the 64-byte header is certain from the type; FormatSize gives the whole length and must
    // cover any larger range record before a cast to it.
    PKSDATARANGE DataRange;
    PVOID DataFormatBuffer;
    ULONG SizeOfDataFormatBuffer;
};
typedef STREAM_DATA_INTERSECT_INFO* PSTREAM_DATA_INTERSECT_INFO;

struct HW_CLOCK_OBJECT {
    PHW_CLOCK_FUNCTION HwClockFunction;
    ULONG ClockSupportFlags;
    ULONG Reserved[2];
};
PLATFORM_LAYOUT_ASSERT(sizeof(HW_CLOCK_OBJECT) == 16, "the clock object is four words");

// Left incomplete because only a pointer to it is stored, so its size does not affect the record
// below.
struct ACCESS_RANGE;

struct PORT_CONFIGURATION_INFORMATION {
    ULONG SizeOfThisPacket;
    PVOID HwDeviceExtension;
    PDEVICE_OBJECT ClassDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    ULONG SystemIoBusNumber;
    LONG AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG BusInterruptVector;
    LONG InterruptMode;
    ULONG DmaChannel;
    ULONG NumberOfAccessRanges;
    ACCESS_RANGE* AccessRanges;
    // Set by the minidriver during SRB_INITIALIZE_DEVICE to the bytes its stream descriptor needs.
    // On x86 two streams take 40 + 2 * 80 = 200, more than sizeof(HW_STREAM_DESCRIPTOR), which
    // covers one stream (120).
    ULONG StreamDescriptorSize;
    PIRP Irp;
    PVOID InterruptObject;
    PVOID DmaAdapterObject;
    PDEVICE_OBJECT RealPhysicalDeviceObject;
    ULONG Reserved[1];
};
typedef PORT_CONFIGURATION_INFORMATION* PPORT_CONFIGURATION_INFORMATION;

struct HW_STREAM_REQUEST_BLOCK {
    ULONG SizeOfThisPacket;
    SRB_COMMAND Command;
    NTSTATUS Status;
    PHW_STREAM_OBJECT StreamObject;
    PVOID HwDeviceExtension;
    PVOID SRBExtension;
    // Nothing in the union records which member is live; only Command tells. Read through the
    // wrong one, a StreamState of 3 becomes a pointer to address 3.
    union {
        PKSSTREAM_HEADER DataBufferArray;
        PHW_STREAM_DESCRIPTOR StreamBuffer;
        KSSTATE StreamState;
        PVOID TimeReference;
        PSTREAM_PROPERTY_DESCRIPTOR PropertyInfo;
        PKSDATAFORMAT OpenFormat;
        PPORT_CONFIGURATION_INFORMATION ConfigInfo;
        HANDLE MasterClockHandle;
        DEVICE_POWER_STATE DeviceState;
        PSTREAM_DATA_INTERSECT_INFO IntersectInfo;
        PVOID MethodInfo;
        LONG FilterTypeIndex;
        BOOLEAN Wakeup;
    } CommandData;
    ULONG NumberOfBuffers;
    // A request held for long needs this set to 0 or renewed, or it is handed to
    // HwRequestTimeoutHandler.
    ULONG TimeoutCounter;  // seconds until the platform times the request out; 0 = never
    ULONG TimeoutOriginal;
    HW_STREAM_REQUEST_BLOCK* NextSRB;
    PIRP Irp;
    ULONG Flags;  // SRB_HW_FLAGS_*
    PVOID HwInstanceExtension;
    // Both names share one word: storing the actual count destroys the requested one, so read that
    // first.
    union {
        ULONG NumberOfBytesToTransfer;
        ULONG ActualBytesTransferred;
    };
    PVOID ScatterGatherBuffer;
    ULONG NumberOfPhysicalPages;
    ULONG NumberOfScatterGatherElements;
    ULONG Reserved[1];
};

struct HW_STREAM_OBJECT {
    ULONG SizeOfThisPacket;
    ULONG StreamNumber;
    PVOID HwStreamExtension;
    PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
    PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
    HW_CLOCK_OBJECT HWClockObject;
    BOOLEAN Dma;
    BOOLEAN Pio;
    PVOID HwDeviceExtension;
    // A nonzero value widens the spacing of the headers in DataBufferArray, so
    // sizeof(KSSTREAM_HEADER) alone no longer steps from one to the next.
    ULONG StreamHeaderMediaSpecific;  // bytes behind each stream header
    ULONG StreamHeaderWorkspace;
    BOOLEAN Allocator;
    PHW_EVENT_ROUTINE HwEventRoutine;
    ULONG Reserved[2];
};

struct HW_STREAM_HEADER {
    ULONG NumberOfStreams;
    ULONG SizeOfHwStreamInformation;
    ULONG NumDevPropArrayEntries;
    // A set's position here is the PropertySetID its requests carry; reordering the array
    // renumbers what the handlers see.
    const KSPROPERTY_SET* DevicePropertiesArray;
    ULONG NumDevEventArrayEntries;
    const void* DeviceEventsArray;  // KSEVENT_SET, unused here
    const KSTOPOLOGY* Topology;
    PHW_EVENT_ROUTINE DeviceEventRoutine;
    LONG NumDevMethodArrayEntries;
    const void* DeviceMethodsArray;  // KSMETHOD_SET, unused here
};
PLATFORM_LAYOUT_ASSERT(sizeof(HW_STREAM_HEADER) == 40, "HW_STREAM_HEADER is 40 bytes on 32-bit x86");

struct HW_STREAM_INFORMATION {
    ULONG NumberOfPossibleInstances;
    // Seen from the driver: IN streams receive SRB_WRITE_DATA, OUT streams SRB_READ_DATA.
    KSPIN_DATAFLOW DataFlow;
    BOOLEAN DataAccessible;
    ULONG NumberOfFormatArrayEntries;
    // An array of pointers, since formats differ in length behind their common 64-byte header.
    const KSDATAFORMAT* const* StreamFormatsArray;
    PVOID ClassReserved[4];
    ULONG NumStreamPropArrayEntries;
    const KSPROPERTY_SET* StreamPropertiesArray;
    ULONG NumStreamEventArrayEntries;
    const void* StreamEventsArray;  // KSEVENT_SET, unused here
    const GUID* Category;
    const GUID* Name;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    BOOLEAN BridgeStream;
    ULONG Reserved[2];
};
PLATFORM_LAYOUT_ASSERT(sizeof(HW_STREAM_INFORMATION) == 80,
                       "HW_STREAM_INFORMATION is 80 bytes on 32-bit x86");

// The stream buffer of SRB_GET_STREAM_INFO: the header, then one
// HW_STREAM_INFORMATION per stream (the record declares the first).
struct HW_STREAM_DESCRIPTOR {
    HW_STREAM_HEADER StreamHeader;
    HW_STREAM_INFORMATION StreamInfo;
};

struct HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize;
    PHW_INTERRUPT HwInterrupt;
    PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
    PHW_CANCEL_SRB HwCancelPacket;
    PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
    ULONG DeviceExtensionSize;
    ULONG PerRequestExtensionSize;
    ULONG PerStreamExtensionSize;
    ULONG FilterInstanceExtensionSize;
    BOOLEAN BusMasterDMA;
    BOOLEAN Dma24BitAddresses;
    ULONG BufferAlignment;
    // When FALSE, the class driver serialises its calls into the minidriver; when TRUE, the
    // minidriver must do its own locking.
    BOOLEAN TurnOffSynchronization;
    ULONG DmaBufferSize;
    ULONG NumNameExtensions;
    PWCHAR* NameExtensionArray;
};
typedef HW_INITIALIZATION_DATA* PHW_INITIALIZATION_DATA;
PLATFORM_LAYOUT_ASSERT(sizeof(HW_INITIALIZATION_DATA) == 60,
                       "HW_INITIALIZATION_DATA is 60 bytes on 32-bit x86");

extern "C" {
NTSTATUS STREAMAPI StreamClassRegisterAdapter(PVOID argument1, PVOID argument2,
                                              PHW_INITIALIZATION_DATA hwInitializationData);

// Variadic, so the platform calls it with the C convention even on x86.
// A completion notice takes the request as its one further argument; a
// readiness notice takes none.
VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType,
                                   PVOID hwDeviceExtension, ...);
// Arguments after streamObject are not type-checked, so a completion must pass the request block
// pointer itself. The block belongs to the class driver again from that call on, so Status and the
// byte count must be stored beforehand.
VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                   PHW_STREAM_OBJECT streamObject, ...);
}
