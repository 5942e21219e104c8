// Formats and ranges as clients hand them to the driver: VBI formats built
// from the driver's ranges, wildcard formats, and formats cut short.
#pragma once

#include "platform/vbi_media.h"

#include <cstdint>
#include <vector>

// What an intersection builds from a VBI range: the range's 64-byte header
// with FormatSize 112, then the range's VBI info header.
KS_DATAFORMAT_VBIINFOHEADER VbiFormatFrom(const KS_DATARANGE_VIDEO_VBI& range);

// A 64-byte format whose three GUIDs are all GUID_NULL.
KSDATAFORMAT WildcardFormat();

// A VBI format with wildcard GUIDs that the input stream accepts: range A's
// info header behind an all-GUID_NULL header.
KS_DATAFORMAT_VBIINFOHEADER WildcardVbiFormat();

// The first formatSize bytes of format, announcing formatSize: a buffer
// that ends where the format says it ends.
std::vector<uint8_t> CutFormat(const std::vector<uint8_t>& format, ULONG formatSize);

// A copy of a range or format with another FormatSize (the bytes unchanged).
std::vector<uint8_t> WithFormatSize(std::vector<uint8_t> bytes, ULONG formatSize);
