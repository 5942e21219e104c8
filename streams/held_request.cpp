// Holding and taking a stream's data request.
#include "streams/held_request.h"

#include "platform/kernel_services.h"
#include "streams/completion.h"

void HoldRequest(StreamExtension* stream, PHW_STREAM_REQUEST_BLOCK srb) { stream->PendingRequest = srb; }

// The platform serialises every call into the driver, so no two takes can
// race today. The take is still one interlocked exchange: on the frame,
// stop and close paths whoever takes the request is then the only one who
// answers it. Cancellation looks at which request is held before it takes
// it, and so relies on the calls being serialised.
PHW_STREAM_REQUEST_BLOCK TakeHeldRequest(StreamExtension* stream) {
    return static_cast<PHW_STREAM_REQUEST_BLOCK>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&stream->PendingRequest), nullptr));
}

void CancelHeldRequest(StreamExtension* stream) {
    PHW_STREAM_REQUEST_BLOCK held = TakeHeldRequest(stream);
    if (held == nullptr) return;
    held->Status = STATUS_CANCELLED;
    held->CommandData.DataBufferArray->DataUsed = 0;
    CompleteStreamRequest(held, ReadyForNextStreamDataRequest);
}
