// Property routing by the announced tables, as the stream class driver does it.
#include "host/property_routing.h"

#include <cstdint>
#include <cstring>

namespace host {
namespace {

// In the stream class driver's tables a handler slot only says whether a
// direction is supported; a minidriver may fill it with a flag or a
// function, so the whole slot is tested.
bool Supported(const PFNKSHANDLER& slot) {
    uintptr_t bits = 0;
    static_assert(sizeof(bits) == sizeof(slot), "a handler slot is one pointer wide");
    std::memcpy(&bits, &slot, sizeof(bits));
    return bits != 0;
}

}  // namespace

PropertyRoute RouteProperty(const KSPROPERTY_SET* sets, ULONG setCount, const STREAM_PROPERTY_DESCRIPTOR& request,
                            bool get) {
    const KSPROPERTY& property = *request.Property;
    for (ULONG index = 0; index < setCount; ++index) {
        const KSPROPERTY_SET& set = sets[index];
        if (set.Set == nullptr || !IsEqualGUID(*set.Set, property.Set)) continue;
        for (ULONG i = 0; i < set.PropertiesCount; ++i) {
            const KSPROPERTY_ITEM& item = set.PropertyItem[i];
            if (item.PropertyId != property.Id) continue;
            if (!Supported(get ? item.GetPropertyHandler : item.SetPropertyHandler))
                return {false, STATUS_INVALID_DEVICE_REQUEST, index};
            if (request.PropertyInputSize < item.MinProperty || request.PropertyOutputSize < item.MinData)
                return {false, STATUS_BUFFER_TOO_SMALL, index};
            return {true, STATUS_SUCCESS, index};
        }
        return {false, STATUS_NOT_FOUND, index};
    }
    return {false, STATUS_NOT_FOUND, 0};
}

bool IsPropertyCommand(SRB_COMMAND command) {
    switch (command) {
    case SRB_GET_DEVICE_PROPERTY:
    case SRB_SET_DEVICE_PROPERTY:
    case SRB_GET_STREAM_PROPERTY:
    case SRB_SET_STREAM_PROPERTY:
        return true;
    default:
        return false;
    }
}

bool IsGetPropertyCommand(SRB_COMMAND command) {
    return command == SRB_GET_DEVICE_PROPERTY || command == SRB_GET_STREAM_PROPERTY;
}

}  // namespace host
