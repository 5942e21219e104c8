// How the stream class driver routes a property request before the
// minidriver sees it: by the property tables the minidriver announced in its
// stream information. A request whose set and id are in the table, whose
// direction the item supports and whose buffers meet the item's minimum
// sizes is passed on; any other is answered by the platform itself.
#pragma once

#include "platform/stream_class_driver.h"

namespace host {

struct PropertyRoute {
    bool Deliver;      // pass the request on to the minidriver
    NTSTATUS Status;   // the platform's own answer when not delivered
    ULONG SetIndex;    // index of the set in the table, for PropertySetID
};

// Refusals, in the order they are checked: an unknown set or id answers
// STATUS_NOT_FOUND, a direction the item does not support
// STATUS_INVALID_DEVICE_REQUEST, a property (PropertyInputSize) shorter than
// MinProperty or data (PropertyOutputSize) shorter than MinData
// STATUS_BUFFER_TOO_SMALL.
PropertyRoute RouteProperty(const KSPROPERTY_SET* sets, ULONG setCount, const STREAM_PROPERTY_DESCRIPTOR& request,
                            bool get);

// True for the four property commands, and whether the command reads.
bool IsPropertyCommand(SRB_COMMAND command);
bool IsGetPropertyCommand(SRB_COMMAND command);

}  // namespace host
