// Control requests of both streams: state queries and changes, stream
// properties, the master clock notice and format proposals. Each is answered
// within the call and completed with readiness for the next control request.
#include "streams/stream_control.h"

#include "streams/completion.h"
#include "streams/filtering_properties.h"
#include "streams/formats.h"
#include "streams/held_request.h"

VOID STREAMAPI ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    srb->Status = STATUS_SUCCESS;
    switch (srb->Command) {
    case SRB_GET_STREAM_STATE:
        GetStreamState(srb);
        break;
    case SRB_SET_STREAM_STATE:
        SetStreamState(srb);
        break;
    case SRB_SET_STREAM_PROPERTY:
        SetStreamProperty(srb);
        break;
    case SRB_GET_STREAM_PROPERTY:
        GetStreamProperty(srb);
        break;
    case SRB_INDICATE_MASTER_CLOCK:
        // Recorded only: the codec keeps no time of its own.
        StreamOf(srb)->MasterClock = srb->CommandData.MasterClockHandle;
        break;
    case SRB_PROPOSE_DATA_FORMAT:
        // Answered only; the stream keeps the format it was opened with.
        if (!VerifyFormat(srb->CommandData.OpenFormat, srb->StreamObject->StreamNumber))
            srb->Status = STATUS_NO_MATCH;
        break;
    default:
        srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    CompleteStreamRequest(srb, ReadyForNextStreamControlRequest);
}

// A paused stream delivers nothing, which the query reports as "no data
// detected" alongside the state.
void GetStreamState(PHW_STREAM_REQUEST_BLOCK srb) {
    const KSSTATE state = StreamOf(srb)->State;
    srb->CommandData.StreamState = state;
    srb->ActualBytesTransferred = sizeof(KSSTATE);  // 4
    if (state == KSSTATE_PAUSE) srb->Status = STATUS_NO_DATA_DETECTED;
}

// Only entering the stop state changes anything: it releases the held data
// request. Every value, named or not, is stored as the stream's state.
void SetStreamState(PHW_STREAM_REQUEST_BLOCK srb) {
    StreamExtension* stream = StreamOf(srb);
    const KSSTATE state = srb->CommandData.StreamState;
    if (state == KSSTATE_STOP) CancelHeldRequest(stream);
    stream->State = state;
}
