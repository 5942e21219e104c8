// Data requests of both streams. An output request is held until a frame
// fills it; an input frame is sliced (or copied through) into the held
// output request and returned at once. Readiness for a stream's next data
// request is signalled only with the completion of the one it holds, so
// each stream holds at most one.
#include "streams/data_path.h"

#include "platform/kernel_services.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "streams/completion.h"
#include "streams/device_extension.h"
#include "streams/formats.h"
#include "streams/held_request.h"

namespace {

constexpr ULONG kFilterWords = sizeof(VBICODECFILTERING_SCANLINES) / sizeof(DWORD);      // 32
constexpr ULONG kSubstreamWords = sizeof(VBICODECFILTERING_NABTS_SUBSTREAMS) / sizeof(DWORD);  // 128

// The request's first stream header; the only one used.
PKSSTREAM_HEADER FirstHeader(PHW_STREAM_REQUEST_BLOCK srb) { return srb->CommandData.DataBufferArray; }

const KS_VBI_FRAME_INFO* FrameInfo(const KSSTREAM_HEADER* header) {
    return reinterpret_cast<const KS_VBI_FRAME_INFO*>(header + 1);
}

// Whether the request brings what the data path reads and writes: a stream
// header with a data buffer and, on the input stream, the frame information
// behind the header. The platform always builds them so; a request that does
// not is answered at once instead of being held or read.
bool CarriesUsableBuffer(PHW_STREAM_REQUEST_BLOCK srb, ULONG streamNumber) {
    const KSSTREAM_HEADER* header = FirstHeader(srb);
    if (header == nullptr || header->Data == nullptr) return false;
    if (streamNumber == kInputStream && header->Size < sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO))
        return false;
    return true;
}

// The output stream's record when stream 1 is open, else null.
StreamExtension* OpenOutputStream(DeviceExtension* device) {
    if (device->OpenCount[kOutputStream] == 0) return nullptr;
    return device->InstanceTable[kOutputStream];
}

void OrWords(DWORD* into, const DWORD* from, ULONG words) {
    for (ULONG i = 0; i < words; ++i) into[i] |= from[i];
}

void OrMaskedWords(DWORD* into, const DWORD* from, const DWORD* mask, ULONG words) {
    for (ULONG i = 0; i < words; ++i) into[i] |= from[i] & mask[i];
}

// The input stream asks for what the waiting output stream asks for; the
// output stream learns what the input found among what it asked for.
void MergeFilterSets(FilterSets* in, FilterSets* out) {
    OrWords(in->RequestedScanlines.DwordBitArray, out->RequestedScanlines.DwordBitArray, kFilterWords);
    OrWords(in->RequestedSubstreams.SubstreamMask, out->RequestedSubstreams.SubstreamMask, kSubstreamWords);
    OrMaskedWords(out->DiscoveredScanlines.DwordBitArray, in->DiscoveredScanlines.DwordBitArray,
                  out->RequestedScanlines.DwordBitArray, kFilterWords);
    OrMaskedWords(out->DiscoveredSubstreams.SubstreamMask, in->DiscoveredSubstreams.SubstreamMask,
                  out->RequestedSubstreams.SubstreamMask, kSubstreamWords);
}

// The frame is copied unchanged. The copy stops at the end of the output
// buffer (and of the input buffer): a frame larger than the output can take
// is cut to fit, and DataUsed says how much arrived.
void PassFrameThrough(const KSSTREAM_HEADER* in, PKSSTREAM_HEADER out) {
    ULONG count = in->DataUsed;
    if (count > in->FrameExtent) count = in->FrameExtent;
    if (count > out->FrameExtent) count = out->FrameExtent;
    memcpy(out->Data, in->Data, count);
    out->DataUsed = count;
}

// The output header takes the frame's presentation time, duration and
// option flags. Its FrameExtent keeps describing the output buffer: the
// frame's extent (36000 bytes for 18 lines of 2000 samples) would announce
// far more than the 872-byte sample buffer holds to whoever reads it next.
// The sample is a fixed-size record that carries its own line count; its
// size (or the buffer's, when that is shorter) is reported as the bytes used.
void StampOutputHeader(const KSSTREAM_HEADER* in, PKSSTREAM_HEADER out) {
    out->DataUsed = out->FrameExtent < kTeletextSampleSize ? out->FrameExtent : kTeletextSampleSize;
    out->PresentationTime = in->PresentationTime;
    out->Duration = in->Duration;
    out->OptionsFlags = in->OptionsFlags;
}

// An input stream header with its frame information behind it, as the
// slicer takes a frame.
struct FrameWithInfo {
    KSSTREAM_HEADER Header;
    KS_VBI_FRAME_INFO Info;
};
static_assert(offsetof(FrameWithInfo, Info) == sizeof(KSSTREAM_HEADER),
              "the slicer finds the frame information directly behind the header");

// Slices the frame into the output buffer; true when at least one record
// was written. Frames in other standards are not looked at. The slicer reads
// as far as DataUsed says; a frame that claims more than its buffer holds
// (FrameExtent) is sliced from a copy of its description that claims only
// the buffer.
bool SliceIntoOutput(const KSSTREAM_HEADER* in, PKSSTREAM_HEADER out) {
    if ((FrameInfo(in)->VBIInfoHeader.VideoStandard & VideoStandardMask) == 0) return false;
    if (in->DataUsed <= in->FrameExtent) return SliceFrame(in, out->Data, out->FrameExtent) != 0;
    FrameWithInfo bounded;
    memcpy(&bounded.Header, in, sizeof(KSSTREAM_HEADER));
    memcpy(&bounded.Info, FrameInfo(in), sizeof(KS_VBI_FRAME_INFO));
    bounded.Header.DataUsed = in->FrameExtent;
    return SliceFrame(&bounded.Header, out->Data, out->FrameExtent) != 0;
}

void CompleteHeldRequest(StreamExtension* stream, NTSTATUS status) {
    PHW_STREAM_REQUEST_BLOCK srb = TakeHeldRequest(stream);
    srb->Status = status;
    CompleteStreamRequest(srb, ReadyForNextStreamDataRequest);
}

bool StreamHoldsRequest(const StreamExtension* stream, PHW_STREAM_REQUEST_BLOCK srb) {
    return stream != nullptr && stream->PendingRequest == srb;
}

}  // namespace

VOID STREAMAPI ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    PHW_STREAM_OBJECT streamObject = srb->StreamObject;
    StreamExtension* stream = StreamOf(srb);
    srb->Status = STATUS_SUCCESS;
    srb->TimeoutCounter = 0;  // a data request may wait for any number of frames
    bool held = false;
    switch (srb->Command) {
    case SRB_READ_DATA:
    case SRB_WRITE_DATA:
        // Either command on either stream: the direction is not checked.
        if (stream->State == KSSTATE_STOP) break;  // completed at once, nothing transferred
        if (streamObject->StreamNumber >= kStreamCount) {
            srb->Status = STATUS_NOT_IMPLEMENTED;
            break;
        }
        if (!CarriesUsableBuffer(srb, streamObject->StreamNumber)) {
            srb->Status = STATUS_INVALID_PARAMETER;
            break;
        }
        // Stream 0 holds it only while ProcessInputFrame runs, which completes it.
        HoldRequest(stream, srb);
        held = true;
        // The input frame is processed and returned within this call; the
        // output request waits, and no readiness is signalled for it, so no
        // second output request can arrive meanwhile.
        if (streamObject->StreamNumber == kInputStream)
            ProcessInputFrame(DeviceOf(srb), stream);
        break;
    default:
        srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    if (!held) CompleteStreamRequest(srb, ReadyForNextStreamDataRequest);
}

void ProcessInputFrame(DeviceExtension* device, StreamExtension* input) {
    const KSSTREAM_HEADER* in = FirstHeader(input->PendingRequest);

    // Rebuilt with every frame from the output stream's, when it waits.
    memset(&input->Filters.RequestedScanlines, 0, sizeof(VBICODECFILTERING_SCANLINES));
    memset(&input->Filters.RequestedSubstreams, 0, sizeof(VBICODECFILTERING_NABTS_SUBSTREAMS));

    StreamExtension* output = OpenOutputStream(device);
    if (output != nullptr && output->PendingRequest != nullptr) {
        PKSSTREAM_HEADER out = FirstHeader(output->PendingRequest);
        MergeFilterSets(&input->Filters, &output->Filters);
        if (FormatsMatch(&input->StreamFormat, &output->StreamFormat, false)) {
            PassFrameThrough(in, out);
            CompleteHeldRequest(output, STATUS_SUCCESS);
        } else if (SliceIntoOutput(in, out)) {
            StampOutputHeader(in, out);
            CompleteHeldRequest(output, STATUS_SUCCESS);
        }
        // Otherwise the output request stays held for the next frame.
    }

    // The input frame is returned in every case.
    CompleteHeldRequest(input, input->PendingRequest->Status);
}

VOID STREAMAPI HwCancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    DeviceExtension* device = DeviceOf(srb);
    for (ULONG n = 0; n < kStreamCount; ++n) {
        for (ULONG i = 0; i < device->OpenCount[n] && n + i < kStreamCount; ++i) {
            StreamExtension* stream = device->InstanceTable[n + i];
            if (!StreamHoldsRequest(stream, srb)) continue;
            TakeHeldRequest(stream);
            srb->Status = STATUS_CANCELLED;
            // Answered the way a request of its kind is answered.
            switch (srb->Flags & (SRB_HW_FLAGS_STREAM_REQUEST | SRB_HW_FLAGS_DATA_TRANSFER)) {
            case SRB_HW_FLAGS_STREAM_REQUEST | SRB_HW_FLAGS_DATA_TRANSFER:
                CompleteStreamRequest(srb, ReadyForNextStreamDataRequest);
                break;
            case SRB_HW_FLAGS_STREAM_REQUEST:
                CompleteStreamRequest(srb, ReadyForNextStreamControlRequest);
                break;
            default:
                CompleteDeviceRequest(srb);
                break;
            }
            return;  // no other stream can hold it
        }
    }
    // A request no stream holds is left alone.
}

// Data requests are never timed out (their counter is cleared on receipt);
// one the platform reports anyway keeps waiting where it is.
VOID STREAMAPI HwRequestTimeoutHandler(PHW_STREAM_REQUEST_BLOCK srb) { srb->TimeoutCounter = 0; }
