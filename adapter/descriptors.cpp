#include "adapter/descriptors.h"
// placeholder until the descriptor tables land
const HW_STREAM_HEADER StreamHeader = {};
const StreamTemplate StreamTemplates[kStreamCount] = {};
const KS_DATARANGE_VIDEO_VBI VbiRangeA = {};
const KS_DATARANGE_VIDEO_VBI VbiRangeB = {};
const KSDATARANGE TeletextRange = {};
const KSPROPERTY_SET DevicePropertySets[1] = {};
const KSPROPERTY_SET InputStreamPropertySets[3] = {};
bool FormatsMatch(const KSDATAFORMAT*, const KSDATAFORMAT*, bool) { return false; }
bool VerifyFormat(const KSDATAFORMAT*, ULONG) { return false; }
void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK) {}
void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK) {}
