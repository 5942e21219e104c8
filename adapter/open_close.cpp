// Opening and closing the two streams: the instance table and open counts of
// the device, the zeroed stream record with its copied format and filter
// sets, and the handlers installed in the platform's stream object.
#include "adapter/open_close.h"

#include "adapter/descriptors.h"
#include "platform/kernel_services.h"
#include "slicer/line_slicer.h"
#include "streams/device_extension.h"
#include "streams/formats.h"
#include "streams/held_request.h"

namespace {

// The instance entry of stream n, instance i, is entry n + i. Searches the
// stream's possible instances for an empty entry; false when there is none.
// The search never leaves the table, whatever the template says.
bool FindFreeInstance(const DeviceExtension* device, ULONG streamNumber, ULONG* slot) {
    const ULONG instances = StreamTemplates[streamNumber].StreamInfo.NumberOfPossibleInstances;
    for (ULONG i = 0; i < instances && streamNumber + i < kStreamCount; ++i) {
        if (device->InstanceTable[streamNumber + i] == nullptr) {
            *slot = i;
            return true;
        }
    }
    return false;
}

void InstallStreamObjectSettings(PHW_STREAM_OBJECT streamObject, const HW_STREAM_OBJECT& settings) {
    streamObject->ReceiveDataPacket = settings.ReceiveDataPacket;
    streamObject->ReceiveControlPacket = settings.ReceiveControlPacket;
    streamObject->Dma = settings.Dma;
    streamObject->Pio = settings.Pio;
    streamObject->Allocator = settings.Allocator;
    streamObject->StreamHeaderMediaSpecific = settings.StreamHeaderMediaSpecific;
    streamObject->StreamHeaderWorkspace = settings.StreamHeaderWorkspace;
    streamObject->HWClockObject = settings.HWClockObject;
}

}  // namespace

void OpenStream(PHW_STREAM_REQUEST_BLOCK srb) {
    PHW_STREAM_OBJECT streamObject = srb->StreamObject;
    DeviceExtension* device = DeviceOf(srb);
    StreamExtension* stream = StreamOf(srb);
    const ULONG n = streamObject->StreamNumber;  // a negative number arrives as one far above 1
    PKSDATAFORMAT format = srb->CommandData.OpenFormat;

    // Both before any check: a refused open still clears the record and
    // resets the schedule.
    memset(stream, 0, sizeof(*stream));
    ResetLineSchedule();

    ULONG slot = 0;
    if (n >= kStreamCount || !FindFreeInstance(device, n, &slot) || !VerifyFormat(format, n)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
    }

    device->InstanceTable[n + slot] = stream;
    memcpy(&stream->StreamFormat, format, sizeof(KSDATAFORMAT));
    InstallStreamObjectSettings(streamObject, StreamTemplates[n].StreamObject);
    stream->Slot = slot;
    ++device->OpenCount[n];
    stream->Device = device;
    stream->StreamObject = streamObject;
    // A copy: later device-level changes do not reach an open stream.
    memcpy(&stream->Filters.RequestedScanlines, &device->Filters.RequestedScanlines,
           sizeof(VBICODECFILTERING_SCANLINES));
    memcpy(&stream->Filters.RequestedSubstreams, &device->Filters.RequestedSubstreams,
           sizeof(VBICODECFILTERING_NABTS_SUBSTREAMS));
}

// A stream is normally stopped before it is closed, which releases its held
// data request; one still held at the close is released here, cancelled:
// left held it would never complete, since nothing reaches it once the
// stream's extension is gone with the close.
void CloseStream(PHW_STREAM_REQUEST_BLOCK srb) {
    PHW_STREAM_OBJECT streamObject = srb->StreamObject;
    DeviceExtension* device = DeviceOf(srb);
    StreamExtension* stream = StreamOf(srb);
    const ULONG n = streamObject->StreamNumber;

    ResetLineSchedule();
    CancelHeldRequest(stream);

    // Only a close of a stream that holds its instance entry gives the entry
    // and its count back; a close whose entry is already empty (or whose
    // number no stream has) changes neither, so the open count never goes
    // below zero.
    if (n >= kStreamCount || n + stream->Slot >= kStreamCount) return;
    if (device->InstanceTable[n + stream->Slot] == nullptr) return;
    if (device->OpenCount[n] != 0) --device->OpenCount[n];
    device->InstanceTable[n + stream->Slot] = nullptr;
}
