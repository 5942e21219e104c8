// The codec filtering and framing properties, called directly: which array
// an id addresses, how much of it a buffer carries 24 bytes in, read-and-
// clear, the allocator framing, and the dispatch by set at both levels.
#include "streams/filtering_properties.h"

#include "streams/device_extension.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using ::testing::Each;

// Fills the data buffer before a call, so a stray write past the expected bytes, or into the
// 24-byte header, changes a value the tests compare.
constexpr uint8_t kPoison = 0xEE;
// Starting value of ActualBytesTransferred. Zero would not do, because zero is a real answer for a
// buffer that holds no payload.
constexpr ULONG kUntouched = 0xDEADBEEF;
// STATUS_SUCCESS is zero, so a request block that started out zeroed would look answered even if
// the handler never set a status.
constexpr NTSTATUS kStatusPoison = static_cast<NTSTATUS>(0x7EEEEEEE);

// Distinct non-zero bytes, so a copy from the wrong place or of the wrong
// length shows.
void FillPattern(void* target, size_t size, uint8_t seed) {
    // The values run from 1 to 251, so a byte that was cleared to zero cannot be mistaken for
    // pattern. With seed 3 the first bytes are 4, 11, 18. Since 7 and 251 share no factor, the
    // sequence repeats only after 251 bytes, and arrays 128 or 512 bytes apart start at different
    // points in it.
    auto* bytes = static_cast<uint8_t*>(target);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251 + 1);
}

// Takes a copy, so a snapshot made before a call still holds the old bytes once the handler has
// changed the source.
std::vector<uint8_t> Bytes(const void* source, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// One property request with its own data buffer, stream object and
// extensions, everything poisoned or patterned before the call.
class PropertyRequest {
public:
    // The request block, descriptor and stream object are linked by pointers to this object's own
    // members. A copied or moved request would still point into its source, so tests build one in
    // place and keep it alive until their last check.
    PropertyRequest(const GUID& set, ULONG id, ULONG bufferSize) : buffer_(bufferSize, kPoison) {
        property_ = {set, id, 0};
        descriptor_.Property = &property_;
        // A request without data carries a null pointer and size 0, so the handler has to go by
        // the size before it touches the buffer.
        descriptor_.PropertyInfo = buffer_.empty() ? nullptr : buffer_.data();
        descriptor_.PropertyInputSize = sizeof(KSPROPERTY);
        descriptor_.PropertyOutputSize = bufferSize;
        srb_.Status = kStatusPoison;
        srb_.ActualBytesTransferred = kUntouched;
        srb_.CommandData.PropertyInfo = &descriptor_;
        srb_.StreamObject = &streamObject_;
        srb_.HwDeviceExtension = &device();
        streamObject_.HwStreamExtension = &stream();
        // The two records get different seeds: the device's arrays begin with byte 4 and the
        // stream's with 102. An answer taken from the wrong record therefore differs from the
        // expected one.
        FillPattern(&device().Filters, sizeof(FilterSets), 3);
        FillPattern(&stream().Filters, sizeof(FilterSets), 101);
        stream().StreamFormat.SampleSize = 36000;  // range A: 2000 samples × 18 lines
    }

    PHW_STREAM_REQUEST_BLOCK srb() { return &srb_; }
    // The extensions live in raw storage of the sizes the driver declares, zeroed first and
    // aligned to 8 bytes so that the cast yields a usable record.
    DeviceExtension& device() { return *reinterpret_cast<DeviceExtension*>(deviceStorage_.data()); }
    StreamExtension& stream() { return *reinterpret_cast<StreamExtension*>(streamStorage_.data()); }
    std::vector<uint8_t>& buffer() { return buffer_; }
    // Valid only when the buffer is at least as long as the header; the tests that call it use 152
    // bytes, which leaves 128 behind the header.
    uint8_t* payload() { return buffer_.data() + kFilteringPayloadOffset; }

private:
    alignas(8) std::array<uint8_t, kDeviceExtensionSize> deviceStorage_{};
    alignas(8) std::array<uint8_t, kStreamExtensionSize> streamStorage_{};
    std::vector<uint8_t> buffer_;
    KSPROPERTY property_{};
    STREAM_PROPERTY_DESCRIPTOR descriptor_{};
    HW_STREAM_OBJECT streamObject_{};
    HW_STREAM_REQUEST_BLOCK srb_{};
};

// The array an id addresses, as an offset and size within FilterSets.
struct ArrayOf {
    ULONG Id;
    size_t Offset;
    size_t Size;
    bool ReadClears;
};

// ReadClears marks the discovered arrays, which a get empties as it copies; the requested ones
// survive a read. The sizes are in bytes, so 128 bytes hold 1024 bits and 512 bytes hold 4096.
constexpr ArrayOf kArrays[] = {
    {KSPROPERTY_VBICODECFILTERING_SCANLINES_REQUESTED_BIT_ARRAY, offsetof(FilterSets, RequestedScanlines), 128, false},
    {KSPROPERTY_VBICODECFILTERING_SCANLINES_DISCOVERED_BIT_ARRAY, offsetof(FilterSets, DiscoveredScanlines), 128, true},
    {KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_REQUESTED_BIT_ARRAY, offsetof(FilterSets, RequestedSubstreams), 512, false},
    {KSPROPERTY_VBICODECFILTERING_SUBSTREAMS_DISCOVERED_BIT_ARRAY, offsetof(FilterSets, DiscoveredSubstreams), 512, true},
};

// Buffer sizes: none, shorter than the header, the header alone, one byte
// of payload, exact for scan lines, long for scan lines, exact for
// substreams, long for substreams.
constexpr ULONG kBufferSizes[] = {0, 23, 24, 25, 152, 200, 536, 700};

// One array paired with one buffer size; the get and set suites both run over the same pairs.
struct FilteringCase {
    ArrayOf Array;
    ULONG BufferSize;
};

// Four arrays times eight buffer sizes give 32 cases, so each size that is exact for one kind of
// array is also tried on the other: 152 bytes fill a scan line array but carry just 128 of the 512
// substream bytes.
std::vector<FilteringCase> AllFilteringCases() {
    std::vector<FilteringCase> cases;
    for (const ArrayOf& array : kArrays)
        for (ULONG size : kBufferSizes) cases.push_back({array, size});
    return cases;
}

// The test framework accepts only letters, digits and underscores here and needs distinct names,
// which id and size together give, as in Id1Buffer152.
std::string CaseName(const ::testing::TestParamInfo<FilteringCase>& info) {
    return "Id" + std::to_string(info.param.Array.Id) + "Buffer" + std::to_string(info.param.BufferSize);
}

// The size check must come before the subtraction, which is unsigned: 23 - 24 would wrap to a huge
// number and the minimum would then pick the whole array. For scan lines, 24 bytes give 0, 25 give
// 1, 152 give 128, and 200 still give 128 because the array ends there.
size_t ExpectedLength(const FilteringCase& c) {
    if (c.BufferSize < kFilteringPayloadOffset) return 0;
    return std::min<size_t>(c.BufferSize - kFilteringPayloadOffset, c.Array.Size);
}

class FilteringGet : public ::testing::TestWithParam<FilteringCase> {};

// Runs on the stream's arrays while the set test below uses the device's. The handlers take the
// arrays as a parameter, so what is checked here does not depend on the level.
TEST_P(FilteringGet, CopiesWhatFitsBehindTheHeaderAndClearsOnlyDiscovered) {
    const FilteringCase c = GetParam();
    PropertyRequest request(KSPROPSETID_VBICodecFiltering, c.Array.Id, c.BufferSize);
    FilterSets& sets = request.stream().Filters;
    // Must be taken before the call, since reading a discovered array destroys what it held.
    const std::vector<uint8_t> before = Bytes(&sets, sizeof(sets));
    const size_t n = ExpectedLength(c);

    GetFilteringProperty(&sets, request.srb());

    EXPECT_EQ(request.srb()->Status, STATUS_SUCCESS);
    EXPECT_EQ(request.srb()->ActualBytesTransferred, n);
    // Starts as pure poison, so the comparison also covers the header and whatever lies behind the
    // copied bytes: with 200 bytes and a scan line array, bytes 0 to 23 and 152 to 199 have to
    // stay poisoned.
    std::vector<uint8_t> expectedBuffer(c.BufferSize, kPoison);
    // Without the guard, a buffer shorter than the header would have an address formed beyond its
    // end, even though nothing is copied.
    if (n != 0) std::memcpy(expectedBuffer.data() + kFilteringPayloadOffset, before.data() + c.Array.Offset, n);
    EXPECT_EQ(request.buffer(), expectedBuffer);

    std::vector<uint8_t> expectedSets = before;
    // Clearing stops where the copy stopped. A 25-byte buffer takes one byte of a discovered
    // array, so one byte becomes zero and the remainder stays available to a later read.
    if (c.Array.ReadClears) std::fill_n(expectedSets.begin() + c.Array.Offset, n, 0);
    EXPECT_EQ(Bytes(&sets, sizeof(sets)), expectedSets);
}

INSTANTIATE_TEST_SUITE_P(IdsAndBuffers, FilteringGet, ::testing::ValuesIn(AllFilteringCases()), CaseName);

class FilteringSet : public ::testing::TestWithParam<FilteringCase> {};

// A set may write the discovered arrays as well as the requested ones; ReadClears plays no part
// here. A short buffer replaces just the front of the array and leaves its tail as it was.
TEST_P(FilteringSet, StoresWhatTheBufferCarriesBehindTheHeader) {
    const FilteringCase c = GetParam();
    PropertyRequest request(KSPROPSETID_VBICodecFiltering, c.Array.Id, c.BufferSize);
    // Replaces the poison with a third pattern, whose seed 57 differs from both records' seeds, so
    // stored bytes can be told from the ones they replaced.
    FillPattern(request.buffer().data(), request.buffer().size(), 57);
    const std::vector<uint8_t> buffer = request.buffer();
    FilterSets& sets = request.device().Filters;
    const std::vector<uint8_t> before = Bytes(&sets, sizeof(sets));
    const size_t n = ExpectedLength(c);

    SetFilteringProperty(&sets, request.srb());

    EXPECT_EQ(request.srb()->Status, STATUS_SUCCESS);
    EXPECT_EQ(request.srb()->ActualBytesTransferred, n);
    std::vector<uint8_t> expectedSets = before;
    if (n != 0) std::memcpy(expectedSets.data() + c.Array.Offset, buffer.data() + kFilteringPayloadOffset, n);
    EXPECT_EQ(Bytes(&sets, sizeof(sets)), expectedSets);
    EXPECT_EQ(request.buffer(), buffer);
}

INSTANTIATE_TEST_SUITE_P(IdsAndBuffers, FilteringSet, ::testing::ValuesIn(AllFilteringCases()), CaseName);

// Ids 0 and 5 sit directly on either side of the valid range. The 600-byte buffer has room for the
// largest array, so size cannot be the reason for the refusal.
TEST(FilteringProperties, IdsOutsideTheSetAreNotImplementedAndChangeNothing) {
    for (ULONG id : {0u, 5u, 0xFFFFFFFFu}) {
        PropertyRequest request(KSPROPSETID_VBICodecFiltering, id, 600);
        FilterSets& sets = request.stream().Filters;
        const std::vector<uint8_t> before = Bytes(&sets, sizeof(sets));
        GetFilteringProperty(&sets, request.srb());
        EXPECT_EQ(request.srb()->Status, STATUS_NOT_IMPLEMENTED) << id;
        SetFilteringProperty(&sets, request.srb());
        EXPECT_EQ(request.srb()->Status, STATUS_NOT_IMPLEMENTED) << id;
        EXPECT_EQ(request.srb()->ActualBytesTransferred, kUntouched);
        EXPECT_EQ(Bytes(&sets, sizeof(sets)), before);
        EXPECT_THAT(request.buffer(), Each(kPoison));
    }
}

// The 152-byte buffer takes the whole 128-byte array in one read, so nothing is left for the
// second. That read still reports 128 bytes: an empty set is a full answer of zeros, not a short
// one.
TEST(FilteringProperties, ReadingDiscoveredTwiceReturnsTheSetThenZeros) {
    PropertyRequest request(KSPROPSETID_VBICodecFiltering, KSPROPERTY_VBICODECFILTERING_SCANLINES_DISCOVERED_BIT_ARRAY,
                            152);
    FilterSets& sets = request.stream().Filters;
    const std::vector<uint8_t> discovered = Bytes(&sets.DiscoveredScanlines, 128);
    GetFilteringProperty(&sets, request.srb());
    EXPECT_EQ(Bytes(request.payload(), 128), discovered);
    GetFilteringProperty(&sets, request.srb());
    EXPECT_THAT(Bytes(request.payload(), 128), Each(0));
    EXPECT_EQ(request.srb()->ActualBytesTransferred, 128u);
}

// Unlike the filtering arrays, the framing starts at byte 0 of the buffer. It takes 24 of the 40
// bytes, and the 16 behind it must keep their poison. Two sample sizes show that FrameSize follows
// the opened format.
TEST(AllocatorFraming, DescribesOneFrameOfTheOpenedSampleSize) {
    for (ULONG sampleSize : {36000u, 25920u}) {  // ranges A and B
        PropertyRequest request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, 40);
        request.stream().StreamFormat.SampleSize = sampleSize;
        GetAllocatorFraming(request.srb());
        EXPECT_EQ(request.srb()->Status, STATUS_SUCCESS);
        EXPECT_EQ(request.srb()->ActualBytesTransferred, 24u);
        KSALLOCATOR_FRAMING framing;
        std::memcpy(&framing, request.buffer().data(), sizeof(framing));
        EXPECT_EQ(framing.RequirementsFlags, 0x80000003u);
        EXPECT_EQ(framing.PoolType, NonPagedPool);
        EXPECT_EQ(framing.Frames, 1u);
        EXPECT_EQ(framing.FrameSize, sampleSize);
        EXPECT_EQ(framing.FileAlignment, 0u);
        EXPECT_EQ(framing.Reserved, 0u);
        EXPECT_THAT(std::vector<uint8_t>(request.buffer().begin() + 24, request.buffer().end()), Each(kPoison));
    }
}

// One byte less than the 24 needed. The framing is written whole or not at all, whereas a
// filtering read copies whatever fits.
TEST(AllocatorFraming, BufferShorterThanTheFramingIsRefusedUnwritten) {
    PropertyRequest request(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, 23);
    GetAllocatorFraming(request.srb());
    EXPECT_EQ(request.srb()->Status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(request.srb()->ActualBytesTransferred, kUntouched);
    EXPECT_THAT(request.buffer(), Each(kPoison));
}

// The framing has id 3, so these are its neighbours on both sides, with a buffer that would have
// been long enough.
TEST(AllocatorFraming, OtherConnectionIdsAreNotImplemented) {
    for (ULONG id : {0u, 1u, 2u, 4u}) {
        PropertyRequest request(KSPROPSETID_Connection, id, 40);
        GetAllocatorFraming(request.srb());
        EXPECT_EQ(request.srb()->Status, STATUS_NOT_IMPLEMENTED) << id;
        EXPECT_THAT(request.buffer(), Each(kPoison));
    }
}

// What each dispatch does with each set: which record's arrays it touched,
// whether it wrote the framing, and its status.
enum class Effect { Nothing, StreamArrays, DeviceArrays, Framing };

// Dispatch also decides the direction: the test compares it with the two set functions. For a get,
// Outcome names the record that answers; for a set, the record that is written.
struct DispatchCase {
    const char* Name;
    void (*Dispatch)(PHW_STREAM_REQUEST_BLOCK);
    const GUID* Set;
    ULONG Id;
    NTSTATUS Status;
    Effect Outcome;
};

inline constexpr GUID kOtherSet = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// The levels treat sets they do not handle differently. A stream request for an unknown set is
// answered with STATUS_NOT_IMPLEMENTED, while a device request succeeds without touching anything.
// At stream level, setting KSPROPSETID_Stream also succeeds without effect, though getting it is
// not implemented.
const DispatchCase kDispatchCases[] = {
    {"StreamGetConnection", GetStreamProperty, &KSPROPSETID_Connection, 3, STATUS_SUCCESS, Effect::Framing},
    {"StreamGetStream", GetStreamProperty, &KSPROPSETID_Stream, 0, STATUS_NOT_IMPLEMENTED, Effect::Nothing},
    {"StreamGetFiltering", GetStreamProperty, &KSPROPSETID_VBICodecFiltering, 1, STATUS_SUCCESS, Effect::StreamArrays},
    {"StreamGetOther", GetStreamProperty, &kOtherSet, 1, STATUS_NOT_IMPLEMENTED, Effect::Nothing},
    {"StreamSetConnection", SetStreamProperty, &KSPROPSETID_Connection, 3, STATUS_NOT_IMPLEMENTED, Effect::Nothing},
    {"StreamSetStream", SetStreamProperty, &KSPROPSETID_Stream, 0, STATUS_SUCCESS, Effect::Nothing},
    {"StreamSetFiltering", SetStreamProperty, &KSPROPSETID_VBICodecFiltering, 1, STATUS_SUCCESS, Effect::StreamArrays},
    {"StreamSetOther", SetStreamProperty, &kOtherSet, 1, STATUS_NOT_IMPLEMENTED, Effect::Nothing},
    {"DeviceGetFiltering", GetDeviceProperty, &KSPROPSETID_VBICodecFiltering, 1, STATUS_SUCCESS, Effect::DeviceArrays},
    {"DeviceGetConnection", GetDeviceProperty, &KSPROPSETID_Connection, 3, STATUS_SUCCESS, Effect::Nothing},
    {"DeviceGetStream", GetDeviceProperty, &KSPROPSETID_Stream, 0, STATUS_SUCCESS, Effect::Nothing},
    {"DeviceGetOther", GetDeviceProperty, &kOtherSet, 1, STATUS_SUCCESS, Effect::Nothing},
    {"DeviceSetFiltering", SetDeviceProperty, &KSPROPSETID_VBICodecFiltering, 1, STATUS_SUCCESS, Effect::DeviceArrays},
    {"DeviceSetConnection", SetDeviceProperty, &KSPROPSETID_Connection, 3, STATUS_SUCCESS, Effect::Nothing},
    {"DeviceSetOther", SetDeviceProperty, &kOtherSet, 1, STATUS_SUCCESS, Effect::Nothing},
};

class PropertyDispatch : public ::testing::TestWithParam<DispatchCase> {};

// The 152 bytes suit both kinds of answer: the framing needs 24, and id 1, the requested scan
// lines, needs 24 plus 128.
TEST_P(PropertyDispatch, RoutesBySetToTheRightRecord) {
    const DispatchCase& c = GetParam();
    const bool isSet = c.Dispatch == SetStreamProperty || c.Dispatch == SetDeviceProperty;
    PropertyRequest request(*c.Set, c.Id, 152);
    if (isSet) FillPattern(request.buffer().data(), request.buffer().size(), 57);
    const std::vector<uint8_t> buffer = request.buffer();
    // Snapshots the whole extension and not just its filter arrays, so a write to an unrelated
    // field counts as a change too.
    const std::vector<uint8_t> device = Bytes(&request.device(), sizeof(DeviceExtension));
    const std::vector<uint8_t> stream = Bytes(&request.stream(), sizeof(StreamExtension));

    c.Dispatch(request.srb());

    EXPECT_EQ(request.srb()->Status, c.Status);
    const bool deviceChanged = Bytes(&request.device(), sizeof(DeviceExtension)) != device;
    const bool streamChanged = Bytes(&request.stream(), sizeof(StreamExtension)) != stream;
    const bool bufferChanged = request.buffer() != buffer;
    // A get leaves both records alone, because id 1 is a requested array and reading it clears
    // nothing. A set changes one record at most and leaves the caller's buffer as it was.
    EXPECT_EQ(deviceChanged, isSet && c.Outcome == Effect::DeviceArrays);
    EXPECT_EQ(streamChanged, isSet && c.Outcome == Effect::StreamArrays);
    EXPECT_EQ(bufferChanged, !isSet && c.Outcome != Effect::Nothing);
    switch (c.Outcome) {
    case Effect::Nothing:
        EXPECT_EQ(request.srb()->ActualBytesTransferred, kUntouched);
        break;
    case Effect::Framing:
        EXPECT_EQ(request.srb()->ActualBytesTransferred, 24u);
        break;
    case Effect::StreamArrays:
    case Effect::DeviceArrays: {
        const FilterSets& sets =
            c.Outcome == Effect::StreamArrays ? request.stream().Filters : request.device().Filters;
        const std::vector<uint8_t> stored = Bytes(&sets.RequestedScanlines, 128);
        // A set is compared with the buffer as it was sent, a get with the payload it produced. As
        // the two records hold different patterns, a get answered from the wrong one fails here.
        const std::vector<uint8_t> carried = isSet ? Bytes(buffer.data() + 24, 128) : Bytes(request.payload(), 128);
        EXPECT_EQ(stored, carried);
        EXPECT_EQ(request.srb()->ActualBytesTransferred, 128u);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PropertyDispatch, ::testing::ValuesIn(kDispatchCases),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.Name; });

}  // namespace
