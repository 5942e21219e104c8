// The format checks on formats and ranges a client sends: FormatsMatch,
// VerifyFormat and GetDataIntersection (called with a request block, as the
// adapter dispatch calls it), on buffers of any size whose FormatSize may be
// anything up to the bytes the platform copied in. Each answer is checked
// against a model written from the rules (GUID wildcards, the first matching
// range, the VBI limits), and the intersection's output buffer and request
// block against exactly what it may write.
#include "adapter/descriptors.h"
#include "fuzz/fuzz_input.h"

#include <algorithm>
#include <cstring>

using fuzzing::Check;
using fuzzing::ExactBuffer;
using fuzzing::FuzzInput;

namespace {

constexpr GUID kInterestingGuids[] = {
    GUID_NULL,
    KSDATAFORMAT_TYPE_VBI,
    KSDATAFORMAT_SUBTYPE_RAW8,
    KSDATAFORMAT_SPECIFIER_VBI,
    TeletextFormatType,
    KSDATAFORMAT_SUBTYPE_NONE,
    KSDATAFORMAT_SPECIFIER_NONE,
};
constexpr size_t kGuidOffsets[] = {offsetof(KSDATAFORMAT, MajorFormat), offsetof(KSDATAFORMAT, SubFormat),
                                   offsetof(KSDATAFORMAT, Specifier)};

// A format or range as a client might send it: length bytes (at least the
// FormatSize field), GUIDs often chosen among those that matter, and a
// FormatSize that never claims more than the bytes there are (the platform
// copies exactly FormatSize bytes in).
std::vector<uint8_t> MakeFormat(FuzzInput& in, size_t minimum) {
    const size_t length = std::max<size_t>(minimum, 4 + in.Below(300));
    std::vector<uint8_t> bytes(length);
    in.FillRepeating(bytes, in.Take<uint8_t>());
    for (size_t offset : kGuidOffsets) {
        const uint8_t choice = in.Take<uint8_t>();
        if (choice < 0x40 || offset + sizeof(GUID) > length) continue;  // raw bytes
        const GUID& guid = kInterestingGuids[(choice - 0x40) % std::size(kInterestingGuids)];
        std::memcpy(bytes.data() + offset, &guid, sizeof(GUID));
    }
    ULONG formatSize = 0;
    switch (in.Take<uint8_t>() % 6) {
    case 0: formatSize = in.Take<uint32_t>(); break;
    case 1: formatSize = static_cast<ULONG>(length); break;
    case 2: formatSize = sizeof(KSDATAFORMAT); break;
    case 3: formatSize = sizeof(KS_DATARANGE_VIDEO_VBI); break;
    case 4: formatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER); break;
    default: formatSize = sizeof(KSDATAFORMAT) + sizeof(KS_VBIINFOHEADER) - 1; break;
    }
    if (formatSize > length) formatSize %= static_cast<ULONG>(length + 1);
    std::memcpy(bytes.data(), &formatSize, sizeof(formatSize));
    // The VBI info header's limits, now and then exactly at their edges.
    if (length >= sizeof(KS_DATAFORMAT_VBIINFOHEADER) && in.Flag()) {
        KS_VBIINFOHEADER info;
        std::memcpy(&info, bytes.data() + sizeof(KSDATAFORMAT), sizeof(info));
        info.StartLine = 4 + in.Below(3);
        info.EndLine = 21 + in.Below(3);
        info.SamplesPerLine = (in.Flag() ? 1439 : 2269) + in.Below(3);
        std::memcpy(bytes.data() + sizeof(KSDATAFORMAT), &info, sizeof(info));
    }
    return bytes;
}

GUID GuidAt(const std::vector<uint8_t>& bytes, size_t offset) {
    GUID guid;
    std::memcpy(&guid, bytes.data() + offset, sizeof(guid));
    return guid;
}
ULONG FormatSizeOf(const std::vector<uint8_t>& bytes) {
    ULONG size;
    std::memcpy(&size, bytes.data(), sizeof(size));
    return size;
}

// --- The model

bool ModelGuidsMatch(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b);
}

// The GUID triple of a range: {major, sub, specifier}.
struct Triple {
    GUID major, sub, specifier;
};
constexpr Triple kVbiTriple = {KSDATAFORMAT_TYPE_VBI, KSDATAFORMAT_SUBTYPE_RAW8, KSDATAFORMAT_SPECIFIER_VBI};
constexpr Triple kTeletextTriple = {TeletextFormatType, KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE};

bool ModelTripleMatches(const std::vector<uint8_t>& format, const Triple& range) {
    return ModelGuidsMatch(GuidAt(format, kGuidOffsets[0]), range.major) &&
           ModelGuidsMatch(GuidAt(format, kGuidOffsets[1]), range.sub) &&
           ModelGuidsMatch(GuidAt(format, kGuidOffsets[2]), range.specifier);
}

bool ModelVerify(const std::vector<uint8_t>& format, ULONG stream) {
    if (stream >= 2) return false;
    const ULONG size = FormatSizeOf(format);
    if (size < sizeof(KSDATAFORMAT)) return false;  // not even the GUIDs are there
    if (stream == 1) return ModelTripleMatches(format, kTeletextTriple);
    if (!ModelTripleMatches(format, kVbiTriple)) return false;
    if (size < sizeof(KSDATAFORMAT) + sizeof(KS_VBIINFOHEADER)) return false;  // no info header to read
    KS_VBIINFOHEADER info;
    std::memcpy(&info, format.data() + sizeof(KSDATAFORMAT), sizeof(info));
    return (info.VideoStandard & 0x1FF5F4) != 0 && info.StartLine >= 5 && info.EndLine <= 22 &&
           info.SamplesPerLine >= 1440 && info.SamplesPerLine <= 2270;
}

void CheckFormatsMatch(FuzzInput& in) {
    // FormatsMatch takes two whole headers; only their sizes may differ.
    const std::vector<uint8_t> a = MakeFormat(in, sizeof(KSDATAFORMAT));
    const std::vector<uint8_t> b = MakeFormat(in, sizeof(KSDATAFORMAT));
    ExactBuffer first(a.size()), second(b.size());
    std::copy(a.begin(), a.end(), first.data());
    std::copy(b.begin(), b.end(), second.data());
    const auto* fa = reinterpret_cast<const KSDATAFORMAT*>(first.data());
    const auto* fb = reinterpret_cast<const KSDATAFORMAT*>(second.data());
    for (bool compareSize : {false, true}) {
        const bool guids = ModelTripleMatches(a, {GuidAt(b, kGuidOffsets[0]), GuidAt(b, kGuidOffsets[1]),
                                                  GuidAt(b, kGuidOffsets[2])});
        const bool expected = guids && (!compareSize || FormatSizeOf(a) == FormatSizeOf(b));
        Check(FormatsMatch(fa, fb, compareSize) == expected, "FormatsMatch differs from the model");
        Check(FormatsMatch(fb, fa, compareSize) == expected, "FormatsMatch is not symmetric");
    }
}

void CheckVerifyFormat(FuzzInput& in) {
    const std::vector<uint8_t> format = MakeFormat(in, 4);
    const ULONG stream = in.Flag() ? in.Take<uint32_t>() : in.Below(3);
    ExactBuffer buffer(format.size());
    std::copy(format.begin(), format.end(), buffer.data());
    const bool accepted = VerifyFormat(reinterpret_cast<const KSDATAFORMAT*>(buffer.data()), stream);
    Check(accepted == ModelVerify(format, stream), "VerifyFormat differs from the model");
    Check(std::equal(format.begin(), format.end(), buffer.data()), "VerifyFormat changed the format");
}

void CheckIntersection(FuzzInput& in) {
    const std::vector<uint8_t> range = MakeFormat(in, 4);
    const ULONG stream = in.Flag() ? in.Take<uint32_t>() : in.Below(3);
    ULONG bufferSize = 0;
    switch (in.Take<uint8_t>() % 4) {
    case 0: bufferSize = sizeof(ULONG); break;
    case 1: bufferSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER); break;
    default: bufferSize = in.Below(300); break;
    }
    const uint8_t poison = in.Take<uint8_t>();
    ExactBuffer rangeBuffer(range.size());
    std::copy(range.begin(), range.end(), rangeBuffer.data());
    ExactBuffer out(bufferSize, poison);
    const bool nullBuffer = bufferSize == 0 && in.Flag();

    STREAM_DATA_INTERSECT_INFO intersect;
    std::memset(&intersect, 0, sizeof(intersect));
    intersect.StreamNumber = stream;
    intersect.DataRange = reinterpret_cast<PKSDATARANGE>(rangeBuffer.data());
    intersect.DataFormatBuffer = nullBuffer ? nullptr : out.data();
    intersect.SizeOfDataFormatBuffer = bufferSize;
    HW_STREAM_REQUEST_BLOCK srb;
    std::memset(&srb, poison, sizeof(srb));
    srb.Command = SRB_GET_DATA_INTERSECTION;
    srb.CommandData.IntersectInfo = &intersect;
    srb.Status = STATUS_SUCCESS;  // as the adapter dispatch leaves it
    // Copied byte for byte, padding included, for the comparisons below.
    HW_STREAM_REQUEST_BLOCK before;
    STREAM_DATA_INTERSECT_INFO intersectBefore;
    std::memcpy(&before, &srb, sizeof(srb));
    std::memcpy(&intersectBefore, &intersect, sizeof(intersect));

    GetDataIntersection(&srb);

    // The model: the first range of the stream that matches with sizes
    // compared; range B is never reached, its GUIDs and size equal A's.
    NTSTATUS status = STATUS_SUCCESS;
    ULONG transferred = 0;
    std::vector<uint8_t> expected(bufferSize, poison);
    const ULONG size = FormatSizeOf(range);
    const KSDATARANGE* match = nullptr;
    if (stream >= 2) {
        status = STATUS_NOT_IMPLEMENTED;
    } else if (stream == 0 && size == sizeof(KS_DATARANGE_VIDEO_VBI) && ModelTripleMatches(range, kVbiTriple)) {
        match = &VbiRangeA.DataRange;
    } else if (stream == 1 && size == sizeof(KSDATARANGE) && ModelTripleMatches(range, kTeletextTriple)) {
        match = &TeletextRange;
    }
    if (match != nullptr) {
        if (bufferSize == sizeof(ULONG)) {
            const ULONG needed = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
            std::memcpy(expected.data(), &needed, sizeof(needed));
            transferred = sizeof(ULONG);
        } else if (bufferSize < sizeof(KS_DATAFORMAT_VBIINFOHEADER)) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            KSDATAFORMAT header = *match;
            header.FormatSize = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
            std::memcpy(expected.data(), &header, sizeof(header));
            KS_VBIINFOHEADER info{};  // the teletext range carries none: zeros
            if (match == &VbiRangeA.DataRange) info = VbiRangeA.VBIInfoHeader;
            std::memcpy(expected.data() + sizeof(KSDATAFORMAT), &info, sizeof(info));
            transferred = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
        }
    }
    Check(srb.Status == status, "intersection status differs from the model");
    Check(srb.ActualBytesTransferred == transferred, "intersection size differs from the model");
    Check(std::equal(expected.begin(), expected.end(), out.data()), "intersection output differs from the model");
    before.Status = srb.Status;
    before.ActualBytesTransferred = srb.ActualBytesTransferred;
    Check(std::memcmp(&before, &srb, sizeof(srb)) == 0, "intersection changed other fields of the request");
    Check(std::memcmp(&intersectBefore, &intersect, sizeof(intersect)) == 0, "intersection changed its request");
    Check(std::equal(range.begin(), range.end(), rangeBuffer.data()), "intersection changed the client's range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    switch (in.Take<uint8_t>() % 3) {
    case 0: CheckFormatsMatch(in); break;
    case 1: CheckVerifyFormat(in); break;
    default: CheckIntersection(in); break;
    }
    return 0;
}
