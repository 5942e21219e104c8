/*
 * Builds VBI formats by copying the two headers of a driver range, wildcards by nulling the GUIDs,
 * and cut formats by truncating the bytes and then rewriting the size at their start.
 */
#include "tests/support/client_formats.h"

#include "adapter/descriptors.h"

#include <algorithm>
#include <cstring>

KS_DATAFORMAT_VBIINFOHEADER VbiFormatFrom(const KS_DATARANGE_VIDEO_VBI& range) {
    KS_DATAFORMAT_VBIINFOHEADER format{};
    format.DataFormat = range.DataRange;
    // The copied header still carries the range's own size, which covers more than a format does.
    format.DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
    format.VBIInfoHeader = range.VBIInfoHeader;
    return format;
}

KSDATAFORMAT WildcardFormat() {
    KSDATAFORMAT format{};
    format.FormatSize = sizeof(KSDATAFORMAT);
    format.MajorFormat = GUID_NULL;
    format.SubFormat = GUID_NULL;
    format.Specifier = GUID_NULL;
    return format;
}

KS_DATAFORMAT_VBIINFOHEADER WildcardVbiFormat() {
    KS_DATAFORMAT_VBIINFOHEADER format = VbiFormatFrom(VbiRangeA);
    format.DataFormat.MajorFormat = GUID_NULL;
    format.DataFormat.SubFormat = GUID_NULL;
    format.DataFormat.Specifier = GUID_NULL;
    return format;
}

std::vector<uint8_t> CutFormat(const std::vector<uint8_t>& format, ULONG formatSize) {
    // A formatSize beyond the end keeps the bytes there are but still announces the larger size.
    std::vector<uint8_t> cut(format.begin(), format.begin() + std::min<size_t>(format.size(), formatSize));
    return WithFormatSize(std::move(cut), formatSize);
}

std::vector<uint8_t> WithFormatSize(std::vector<uint8_t> bytes, ULONG formatSize) {
    // FormatSize is the first field, hence offset 0; fewer than four bytes come back unchanged.
    if (bytes.size() >= sizeof(ULONG)) std::memcpy(bytes.data(), &formatSize, sizeof(formatSize));
    return bytes;
}
