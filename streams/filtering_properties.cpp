#include "streams/filtering_properties.h"
// placeholder until the filtering properties land
void GetFilteringProperty(FilterSets*, PHW_STREAM_REQUEST_BLOCK) {}
void SetFilteringProperty(FilterSets*, PHW_STREAM_REQUEST_BLOCK) {}
void GetAllocatorFraming(PHW_STREAM_REQUEST_BLOCK) {}
void GetStreamProperty(PHW_STREAM_REQUEST_BLOCK) {}
void SetStreamProperty(PHW_STREAM_REQUEST_BLOCK) {}
void GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK) {}
void SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK) {}
