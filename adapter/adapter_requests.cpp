// The adapter-wide request handler. Every device request of the stream
// class driver is answered within the call and completed exactly once,
// through CompleteDeviceRequest; device initialisation lives here too.
#include "adapter/adapter_requests.h"

#include "adapter/descriptors.h"
#include "adapter/open_close.h"
#include "slicer/line_slicer.h"
#include "streams/completion.h"
#include "streams/device_extension.h"
#include "streams/filtering_properties.h"

namespace {

// What a client gets unless it asks otherwise: scan lines 10 to 19, and the
// 32 substreams of word 64 (2048 = 64 × 32) of the substream set.
constexpr ULONG kDefaultScanlineFirst = 10;
constexpr ULONG kDefaultScanlineLast = 19;
constexpr ULONG kDefaultSubstreamFirst = 2048;
constexpr ULONG kDefaultSubstreamLast = 2079;

constexpr ULONG kBitsPerWord = 32;

// Sets bits first to last inclusive; bit b is bit (b mod 32) of word (b / 32).
void SetBits(DWORD* words, ULONG first, ULONG last) {
    for (ULONG bit = first; bit <= last; ++bit) words[bit / kBitsPerWord] |= DWORD{1} << (bit % kBitsPerWord);
}

// Added on top of whatever the record holds; the discovered sets are not touched.
void ApplyDeviceFilterDefaults(DeviceExtension* device) {
    SetBits(device->Filters.RequestedScanlines.DwordBitArray, kDefaultScanlineFirst, kDefaultScanlineLast);
    SetBits(device->Filters.RequestedSubstreams.SubstreamMask, kDefaultSubstreamFirst, kDefaultSubstreamLast);
}

}  // namespace

VOID STREAMAPI HwReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = STATUS_SUCCESS;
    switch (srb->Command) {
    case SRB_GET_STREAM_INFO:
        GetStreamInfo(srb);
        break;
    case SRB_OPEN_STREAM:
        OpenStream(srb);
        break;
    case SRB_CLOSE_STREAM:
        CloseStream(srb);
        break;
    case SRB_GET_DEVICE_PROPERTY:
        GetDeviceProperty(srb);
        break;
    case SRB_SET_DEVICE_PROPERTY:
        SetDeviceProperty(srb);
        break;
    case SRB_INITIALIZE_DEVICE:
        InitializeDevice(srb);
        break;
    case SRB_CHANGE_POWER_STATE:
    case SRB_UNINITIALIZE_DEVICE:
        // No hardware to power or release: accepted without work.
        break;
    case SRB_UNKNOWN_DEVICE_COMMAND:
        // Accepted without work when it carries an Irp; without one there
        // is nothing the command could be about.
        if (srb->Irp == nullptr) srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    case SRB_GET_DATA_INTERSECTION:
        GetDataIntersection(srb);
        break;
    default:
        srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    CompleteDeviceRequest(srb);
}

// The codec drives no hardware, so a device that brings hardware resources
// is not one it can run on. The line schedule is reset either way.
void InitializeDevice(PHW_STREAM_REQUEST_BLOCK srb) {
    PPORT_CONFIGURATION_INFORMATION config = srb->CommandData.ConfigInfo;
    srb->Status = STATUS_SUCCESS;
    if (config->NumberOfAccessRanges != 0) {
        srb->Status = STATUS_NO_SUCH_DEVICE;
    } else {
        config->StreamDescriptorSize = kStreamDescriptorSize;  // 200 bytes: the header and two stream informations
        ApplyDeviceFilterDefaults(static_cast<DeviceExtension*>(config->HwDeviceExtension));
    }
    ResetLineSchedule();
}
