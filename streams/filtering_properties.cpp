// The VBI codec filtering bit arrays, read and written at device and stream
// level, and the allocator framing of the input stream. The stream class
// driver passes on only the sets and ids the property tables announce; the
// handlers still answer every id they are given.
#include "streams/filtering_properties.h"

#include "platform/kernel_services.h"
#include "streams/device_extension.h"

namespace {

// The property sets a request can name, so that the dispatch is one switch.
enum class PropertySet {
    Connection,
    Stream,
    VbiCodecFiltering,
    Other,
};

PropertySet PropertySetOf(const STREAM_PROPERTY_DESCRIPTOR* property) {
    const GUID& set = property->Property->Set;
    if (IsEqualGUID(set, KSPROPSETID_Connection)) return PropertySet::Connection;
    if (IsEqualGUID(set, KSPROPSETID_Stream)) return PropertySet::Stream;
    if (IsEqualGUID(set, KSPROPSETID_VBICodecFiltering)) return PropertySet::VbiCodecFiltering;
    return PropertySet::Other;
}

// One of the four bit arrays, as a filtering id addresses it.
struct FilterArray {
    UCHAR* Bits;
    ULONG Size;       // bytes: 128 for scan lines, 512 for substreams
    bool ReadClears;  // the discovered arrays are read and cleared
};

bool SelectFilterArray(FilterSets* sets, ULONG id, FilterArray* array) {
    switch (id) {
    case KSPROPERTY_VBICODECFILTERING_SCANLINES_REQUESTED_BIT_ARRAY:
        *array = {reinterpret_cast<UCHAR*>(&sets->RequestedScanlines), sizeof(sets->RequestedScanlines), false};
        return true;
    case KSPROPERTY_VBICODECFILTERING_SCANLINES_DISCOVERED_BIT_ARRAY:
        *array = {reinterpret_cast<UCHAR*>(&sets->DiscoveredScanlines), sizeof(sets->DiscoveredScanlines), true};
        return true;
    case KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_REQUESTED_BIT_ARRAY:
        *array = {reinterpret_cast<UCHAR*>(&sets->RequestedSubstreams), sizeof(sets->RequestedSubstreams), false};
        return true;
    case KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_DISCOVERED_BIT_ARRAY:
        *array = {reinterpret_cast<UCHAR*>(&sets->DiscoveredSubstreams), sizeof(sets->DiscoveredSubstreams), true};
        return true;
    default:
        return false;
    }
}

// Bytes of an array that a data buffer of bufferSize carries behind its
// KSPROPERTY-sized header. A buffer shorter than the header carries none.
ULONG PayloadLength(ULONG bufferSize, ULONG arraySize) {
    if (bufferSize < kFilteringPayloadOffset) return 0;
    const ULONG room = bufferSize - kFilteringPayloadOffset;
    return room < arraySize ? room : arraySize;
}

UCHAR* PayloadOf(const STREAM_PROPERTY_DESCRIPTOR* property) {
    return static_cast<UCHAR*>(property->PropertyInfo) + kFilteringPayloadOffset;
}

}  // namespace

void GetFilteringProperty(FilterSets* sets, PHW_STREAM_REQUEST_BLOCK srb) {
    const STREAM_PROPERTY_DESCRIPTOR* property = srb->CommandData.PropertyInfo;
    FilterArray array;
    srb->Status = STATUS_SUCCESS;
    if (!SelectFilterArray(sets, property->Property->Id, &array)) {
        srb->Status = STATUS_NOT_IMPLEMENTED;
        return;
    }
    const ULONG length = PayloadLength(property->PropertyOutputSize, array.Size);
    if (length != 0) {
        memcpy(PayloadOf(property), array.Bits, length);
        if (array.ReadClears) memset(array.Bits, 0, length);
    }
    srb->ActualBytesTransferred = length;
}

// The set request's buffer length also comes from PropertyOutputSize.
void SetFilteringProperty(FilterSets* sets, PHW_STREAM_REQUEST_BLOCK srb) {
    const STREAM_PROPERTY_DESCRIPTOR* property = srb->CommandData.PropertyInfo;
    FilterArray array;
    srb->Status = STATUS_SUCCESS;
    if (!SelectFilterArray(sets, property->Property->Id, &array)) {
        srb->Status = STATUS_NOT_IMPLEMENTED;
        return;
    }
    const ULONG length = PayloadLength(property->PropertyOutputSize, array.Size);
    if (length != 0) memcpy(array.Bits, PayloadOf(property), length);
    srb->ActualBytesTransferred = length;
}

// The framing sits at the start of the data buffer, with no header in
// front. A buffer too short for it is refused rather than written past.
void GetAllocatorFraming(PHW_STREAM_REQUEST_BLOCK srb) {
    const STREAM_PROPERTY_DESCRIPTOR* property = srb->CommandData.PropertyInfo;
    srb->Status = STATUS_SUCCESS;
    switch (property->Property->Id) {
    case KSPROPERTY_CONNECTION_ALLOCATORFRAMING: {
        if (property->PropertyOutputSize < sizeof(KSALLOCATOR_FRAMING)) {
            srb->Status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        const KSALLOCATOR_FRAMING framing = {
            .RequirementsFlags = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                                 KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER,  // 0x80000003
            .PoolType = NonPagedPool,
            .Frames = 1,                                        // one frame in flight per stream
            .FrameSize = StreamOf(srb)->StreamFormat.SampleSize,  // 36000 or 25920 bytes on the input
            .FileAlignment = 0,
            .Reserved = 0,
        };
        memcpy(property->PropertyInfo, &framing, sizeof(framing));
        srb->ActualBytesTransferred = sizeof(framing);  // 24 bytes
        break;
    }
    default:
        srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
}

void GetStreamProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = STATUS_SUCCESS;
    switch (PropertySetOf(srb->CommandData.PropertyInfo)) {
    case PropertySet::Connection:
        GetAllocatorFraming(srb);
        break;
    case PropertySet::VbiCodecFiltering:
        GetFilteringProperty(&StreamOf(srb)->Filters, srb);
        break;
    case PropertySet::Stream:
    case PropertySet::Other:
        srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
}

void SetStreamProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = STATUS_SUCCESS;
    switch (PropertySetOf(srb->CommandData.PropertyInfo)) {
    case PropertySet::Stream:
        // The stream allocator is accepted and nothing changes: the codec
        // works in whatever buffers it is given.
        break;
    case PropertySet::VbiCodecFiltering:
        SetFilteringProperty(&StreamOf(srb)->Filters, srb);
        break;
    case PropertySet::Connection:
    case PropertySet::Other:
        srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
}

namespace {

// At device level only the filtering set does anything; every other set is
// answered with success.
void DispatchDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb, void (*filtering)(FilterSets*, PHW_STREAM_REQUEST_BLOCK)) {
    srb->Status = STATUS_SUCCESS;
    switch (PropertySetOf(srb->CommandData.PropertyInfo)) {
    case PropertySet::VbiCodecFiltering:
        filtering(&DeviceOf(srb)->Filters, srb);
        break;
    case PropertySet::Connection:
    case PropertySet::Stream:
    case PropertySet::Other:
        break;
    }
}

}  // namespace

void GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) { DispatchDeviceProperty(srb, GetFilteringProperty); }

void SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) { DispatchDeviceProperty(srb, SetFilteringProperty); }
