// Property routing by the driver's own tables: what reaches the driver and
// what the platform answers itself, checked set by set and id by id.
#include "host/property_routing.h"

#include "adapter/descriptors.h"
#include "loader/driver_loader.h"
#include "streams/device_extension.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using host::HostRequest;
using host::kDeviceLevel;
using host::RouteProperty;
using host::StreamClassHost;

// A set that the driver's tables do not hold, for the requests that must come back as not found.
// The hand-built table further down uses it as its one set.
inline constexpr GUID kOtherSet = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// Picks the table that a request is looked up in. The same set can sit at a different index in
// each: filtering is 2 for the input stream and 0 for the device.
enum class Level { InputStream, Device };

// One request and the answer expected for it. The two sizes are only the lengths the request
// claims; the KSPROPERTY behind it keeps its real size whatever they say.
struct RouteCase {
    const char* Name;
    Level Table;
    const GUID* Set;
    ULONG Id;
    bool Get;
    ULONG PropertySize;
    ULONG DataSize;
    bool Deliver;
    // Compared only when Deliver is false; the STATUS_SUCCESS in the delivered rows is never
    // looked at.
    NTSTATUS Status;
    ULONG SetIndex;  // checked when delivered
};

constexpr ULONG kP = sizeof(KSPROPERTY);  // 24

// The lengths sit on both sides of each minimum: framing data passes at 24 and fails at 23,
// scanlines pass at 128 and fail at 127, substreams pass at 512 and fail at 511. The other
// refusals differ by cause: an unknown set or id is STATUS_NOT_FOUND, and a known id asked in a
// direction it lacks is STATUS_INVALID_DEVICE_REQUEST.
const RouteCase kRouteCases[] = {
    // Stream 0: allocator framing, get only, 24 and 24.
    {"FramingGet", Level::InputStream, &KSPROPSETID_Connection, 3, true, kP, 24, true, STATUS_SUCCESS, 0},
    {"FramingSet", Level::InputStream, &KSPROPSETID_Connection, 3, false, kP, 24, false, STATUS_INVALID_DEVICE_REQUEST, 0},
    {"FramingShortData", Level::InputStream, &KSPROPSETID_Connection, 3, true, kP, 23, false, STATUS_BUFFER_TOO_SMALL, 0},
    {"FramingShortProperty", Level::InputStream, &KSPROPSETID_Connection, 3, true, kP - 1, 24, false,
     STATUS_BUFFER_TOO_SMALL, 0},
    {"ConnectionOtherId", Level::InputStream, &KSPROPSETID_Connection, 2, true, kP, 24, false, STATUS_NOT_FOUND, 0},
    // Stream 0: the stream allocator, set only, 4 bytes of data.
    {"AllocatorSet", Level::InputStream, &KSPROPSETID_Stream, 0, false, kP, 4, true, STATUS_SUCCESS, 1},
    {"AllocatorGet", Level::InputStream, &KSPROPSETID_Stream, 0, true, kP, 4, false, STATUS_INVALID_DEVICE_REQUEST, 0},
    {"AllocatorShortData", Level::InputStream, &KSPROPSETID_Stream, 0, false, kP, 3, false, STATUS_BUFFER_TOO_SMALL, 0},
    // Stream 0: filtering, property 24, data 128 or 512; discovered arrays get only.
    {"StreamScanlinesGet", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 1, true, kP, 128, true, STATUS_SUCCESS, 2},
    {"StreamScanlinesSet", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 1, false, kP, 152, true, STATUS_SUCCESS, 2},
    {"StreamScanlinesShort", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 1, true, kP, 127, false,
     STATUS_BUFFER_TOO_SMALL, 0},
    {"StreamDiscoveredScanlinesSet", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 2, false, kP, 128, false,
     STATUS_INVALID_DEVICE_REQUEST, 0},
    {"StreamSubstreamsGet", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 3, true, kP, 512, true, STATUS_SUCCESS, 2},
    {"StreamSubstreamsShort", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 3, true, kP, 511, false,
     STATUS_BUFFER_TOO_SMALL, 0},
    {"StreamDiscoveredSubstreamsSet", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 4, false, kP, 512, false,
     STATUS_INVALID_DEVICE_REQUEST, 0},
    {"StreamFilteringUnknownId", Level::InputStream, &KSPROPSETID_VBICodecFiltering, 5, true, kP, 512, false,
     STATUS_NOT_FOUND, 0},
    {"StreamOtherSet", Level::InputStream, &kOtherSet, 1, true, kP, 512, false, STATUS_NOT_FOUND, 0},
    // Device: filtering only, the property as large as the data.
    {"DeviceScanlinesGet", Level::Device, &KSPROPSETID_VBICodecFiltering, 1, true, 128, 128, true, STATUS_SUCCESS, 0},
    {"DeviceScanlinesShortProperty", Level::Device, &KSPROPSETID_VBICodecFiltering, 1, true, kP, 152, false,
     STATUS_BUFFER_TOO_SMALL, 0},
    {"DeviceSubstreamsSet", Level::Device, &KSPROPSETID_VBICodecFiltering, 3, false, 512, 536, true, STATUS_SUCCESS, 0},
    {"DeviceSubstreamsShortProperty", Level::Device, &KSPROPSETID_VBICodecFiltering, 3, false, 511, 536, false,
     STATUS_BUFFER_TOO_SMALL, 0},
    {"DeviceDiscoveredSet", Level::Device, &KSPROPSETID_VBICodecFiltering, 4, false, 512, 512, false,
     STATUS_INVALID_DEVICE_REQUEST, 0},
    {"DeviceConnection", Level::Device, &KSPROPSETID_Connection, 3, true, 128, 128, false, STATUS_NOT_FOUND, 0},
};

class PropertyRouting : public ::testing::TestWithParam<RouteCase> {};

// Calls the routing function directly on the driver's tables. No driver is loaded, so a failure
// here lies in the tables or the lookup and not in delivery.
TEST_P(PropertyRouting, FollowsTheDriversTables) {
    const RouteCase& c = GetParam();
    KSPROPERTY property = {*c.Set, c.Id, c.Get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET};
    STREAM_PROPERTY_DESCRIPTOR request = {&property, 0, nullptr, c.PropertySize, c.DataSize};
    // The number of sets is passed by hand, 1 for the device and 3 for the input stream, and has
    // to follow the tables when a set is added or removed.
    const host::PropertyRoute route =
        c.Table == Level::Device ? RouteProperty(DevicePropertySets, 1, request, c.Get)
                                 : RouteProperty(InputStreamPropertySets, 3, request, c.Get);
    EXPECT_EQ(route.Deliver, c.Deliver);
    // A route carries a set index worth checking only when it delivers, and a status worth
    // checking only when it refuses.
    if (c.Deliver) {
        EXPECT_EQ(route.SetIndex, c.SetIndex);
    } else {
        EXPECT_EQ(route.Status, c.Status);
    }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Requests, PropertyRouting, ::testing::ValuesIn(kRouteCases),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.Name); });

// Needed only for its address, which makes a property slot non-null.
NTSTATUS NTAPI SomeHandler(PIRP, PKSPROPERTY, PVOID) { return STATUS_SUCCESS; }

// The get and set slots of a KSPROPERTY_ITEM are unions of a handler pointer and a support flag,
// so a table may fill them either way. Here the get slot holds a function and the set slot is
// null, which must read as get only.
TEST(PropertyRoutingSlots, AHandlerFunctionCountsAsSupported) {
    const KSPROPERTY_ITEM items[] = {{
        .PropertyId = 7,
        .GetPropertyHandler = SomeHandler,
        .MinProperty = 24,
        .MinData = 0,
        .SetPropertyHandler = nullptr,
        .Values = nullptr,
        .RelationsCount = 0,
        .Relations = nullptr,
        .SupportHandler = nullptr,
        .SerializedSize = 0,
    }};
    const KSPROPERTY_SET sets[] = {{&kOtherSet, 1, items, 0, nullptr}};
    KSPROPERTY property = {kOtherSet, 7, KSPROPERTY_TYPE_GET};
    // Exactly the item's minimums, 24 bytes of property and none of data, so length cannot be the
    // reason for a refusal below.
    STREAM_PROPERTY_DESCRIPTOR request = {&property, 0, nullptr, 24, 0};
    EXPECT_TRUE(RouteProperty(sets, 1, request, true).Deliver);
    // The property's flags still say get. The refusal therefore comes from the direction passed as
    // the last argument, which finds the set slot empty.
    EXPECT_EQ(RouteProperty(sets, 1, request, false).Status, STATUS_INVALID_DEVICE_REQUEST);
    // The same array with a count of 0: the set is there in memory but lies outside the range to
    // be searched.
    EXPECT_EQ(RouteProperty(sets, 0, request, true).Status, STATUS_NOT_FOUND);
}

// --- Routing in the stand-in, with the driver loaded and both streams running.

constexpr uint8_t kPoison = 0xEE;

// Gives each test a freshly started driver, since googletest builds a new fixture object, and with
// it a new loader, for every test. The helpers take byte copies of the extensions, so that a test
// can compare the driver's state before and after a request.
class RoutedProperties : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs and still expects
        // the loader to have nothing to report.
        const loader::StartResult started = loader.Start();
        ASSERT_TRUE(started.Ok()) << started.Message();
    }
    void TearDown() override { EXPECT_THAT(loader.Teardown(), ::testing::IsEmpty()); }

    StreamClassHost& platform() { return loader.StreamClass(); }
    // Returns a copy and not a view, so a snapshot keeps its old contents while the driver goes on
    // writing to the memory.
    std::vector<uint8_t> Bytes(const void* at, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(at);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
    std::vector<uint8_t> DeviceBytes() { return Bytes(platform().DeviceExtensionMemory(), sizeof(DeviceExtension)); }
    // A reference into the live extension: what a test writes through it is what the driver reads
    // at its next request.
    StreamExtension& Stream(ULONG n) { return *static_cast<StreamExtension*>(platform().StreamExtensionMemory(n)); }
    std::vector<uint8_t> StreamBytes(ULONG n) { return Bytes(&Stream(n), sizeof(StreamExtension)); }

    // Sends one property request, to the device when stream is kDeviceLevel and to that stream
    // otherwise, with a data buffer full of kPoison so that untouched bytes can be told from
    // written ones. The data size comes before the property size, the reverse of the order in
    // RouteCase.
    const HostRequest& Send(ULONG stream, bool get, const KSPROPERTY& property, ULONG dataSize, ULONG propertySize) {
        std::vector<uint8_t> data(dataSize, kPoison);
        if (stream == kDeviceLevel)
            return platform().DeviceProperty(get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY, property,
                                             std::move(data), propertySize);
        return platform().StreamProperty(stream, get ? SRB_GET_STREAM_PROPERTY : SRB_SET_STREAM_PROPERTY, property,
                                         std::move(data), propertySize);
    }

    loader::DriverLoader loader;
};

// A request sent through the running platform that must be refused there. DataSize precedes
// PropertySize, as in Send.
struct RefusalCase {
    const char* Name;
    ULONG Stream;  // kDeviceLevel for device properties
    const GUID* Set;
    ULONG Id;
    bool Get;
    ULONG DataSize;
    ULONG PropertySize;
    NTSTATUS Status;
};

// The sizes are chosen so that the cause is plain. The unknown set and id on stream 0 come with
// 600 bytes of data, more than any minimum, while DeviceShortProperty has ample data and fails on
// its 24 bytes of property where the device table wants 128.
const RefusalCase kRefusals[] = {
    {"StreamUnknownSet", 0, &kOtherSet, 1, true, 600, kP, STATUS_NOT_FOUND},
    {"StreamUnknownId", 0, &KSPROPSETID_VBICodecFiltering, 9, true, 600, kP, STATUS_NOT_FOUND},
    {"StreamFramingSet", 0, &KSPROPSETID_Connection, 3, false, 24, kP, STATUS_INVALID_DEVICE_REQUEST},
    {"StreamAllocatorGet", 0, &KSPROPSETID_Stream, 0, true, 4, kP, STATUS_INVALID_DEVICE_REQUEST},
    {"StreamDiscoveredSet", 0, &KSPROPSETID_VBICodecFiltering, 2, false, 152, kP, STATUS_INVALID_DEVICE_REQUEST},
    {"StreamShortData", 0, &KSPROPSETID_VBICodecFiltering, 3, true, 511, kP, STATUS_BUFFER_TOO_SMALL},
    {"StreamShortFramingData", 0, &KSPROPSETID_Connection, 3, true, 23, kP, STATUS_BUFFER_TOO_SMALL},
    {"OutputStreamHasNoSets", 1, &KSPROPSETID_VBICodecFiltering, 1, true, 152, kP, STATUS_NOT_FOUND},
    {"DeviceShortProperty", kDeviceLevel, &KSPROPSETID_VBICodecFiltering, 1, true, 152, kP, STATUS_BUFFER_TOO_SMALL},
    {"DeviceShortData", kDeviceLevel, &KSPROPSETID_VBICodecFiltering, 3, false, 511, 512, STATUS_BUFFER_TOO_SMALL},
    {"DeviceDiscoveredSet", kDeviceLevel, &KSPROPSETID_VBICodecFiltering, 2, false, 152, 128,
     STATUS_INVALID_DEVICE_REQUEST},
    {"DeviceConnection", kDeviceLevel, &KSPROPSETID_Connection, 3, true, 24, 128, STATUS_NOT_FOUND},
};

// WithParamInterface adds the parameter to a fixture that already derives from Test, so these
// cases run against the loaded driver.
class RoutingRefusals : public RoutedProperties, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RoutingRefusals, AreAnsweredByThePlatformAndNeverReachTheDriver) {
    const RefusalCase& c = GetParam();
    // Taken before the request goes out. A refusal must leave the device and both streams byte for
    // byte as they were, whichever of them was addressed.
    const std::vector<uint8_t> device = DeviceBytes();
    const std::vector<uint8_t> input = StreamBytes(0);
    const std::vector<uint8_t> output = StreamBytes(1);
    const size_t mark = platform().Mark();

    const HostRequest& request =
        Send(c.Stream, c.Get, {*c.Set, c.Id, c.Get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET}, c.DataSize, c.PropertySize);

    EXPECT_EQ(request.Status(), c.Status);
    EXPECT_TRUE(request.answeredByPlatform);
    EXPECT_FALSE(request.delivered);
    EXPECT_THAT(platform().NoticesSince(mark), ::testing::IsEmpty());
    // The whole buffer is still poison, so the refusal wrote neither a header nor a partial answer
    // into it.
    EXPECT_THAT(request.buffer, ::testing::Each(kPoison));
    EXPECT_EQ(DeviceBytes(), device);
    EXPECT_EQ(StreamBytes(0), input);
    EXPECT_EQ(StreamBytes(1), output);
}

INSTANTIATE_TEST_SUITE_P(Requests, RoutingRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.Name); });

// What reaches the driver through the platform, with the buffers short
// (exactly MinData), exact (header and whole array) and long.
struct DeliveredCase {
    const char* Name;
    ULONG Stream;
    ULONG Id;
    bool Get;
    ULONG DataSize;
    ULONG PropertySize;
    // Counts the array bytes only, without the 24 bytes of header in front: 128 bytes of data
    // leave 104, 152 leave 128, and 300 still give 128 because the array ends there.
    ULONG Transferred;
    ULONG SetIndex;
};

// Substreams follow the same sum with a 512-byte array: 536 - 24 = 512, and buffers of 600 or 700
// bytes transfer no more. The device rows also need a property as long as the array, 128 or 512.
const DeliveredCase kDelivered[] = {
    {"StreamScanlinesAtMinData", 0, 1, true, 128, kP, 104, 2},
    {"StreamScanlinesExact", 0, 1, true, 152, kP, 128, 2},
    {"StreamScanlinesLong", 0, 1, true, 300, kP, 128, 2},
    {"StreamSubstreamsSetExact", 0, 3, false, 536, kP, 512, 2},
    {"StreamSubstreamsSetLong", 0, 3, false, 700, kP, 512, 2},
    {"DeviceScanlinesAtMinData", kDeviceLevel, 1, true, 128, 128, 104, 0},
    {"DeviceScanlinesExact", kDeviceLevel, 1, true, 152, 128, 128, 0},
    {"DeviceSubstreamsSetLong", kDeviceLevel, 3, false, 600, 512, 512, 0},
    {"DeviceDiscoveredSubstreamsExact", kDeviceLevel, 4, true, 536, 512, 512, 0},
};

class RoutingDeliveries : public RoutedProperties, public ::testing::WithParamInterface<DeliveredCase> {};

TEST_P(RoutingDeliveries, ReachTheDriverWithTheirSetIndex) {
    const DeliveredCase& c = GetParam();
    const size_t mark = platform().Mark();
    // The flags stay 0, so the direction is told only by the command that Send picks.
    const HostRequest& request = Send(c.Stream, c.Get, {KSPROPSETID_VBICodecFiltering, c.Id, 0}, c.DataSize, c.PropertySize);
    EXPECT_TRUE(request.delivered);
    EXPECT_FALSE(request.answeredByPlatform);
    EXPECT_EQ(request.Status(), STATUS_SUCCESS);
    EXPECT_EQ(request.srb.ActualBytesTransferred, c.Transferred);
    EXPECT_EQ(request.property.PropertySetID, c.SetIndex);
    EXPECT_EQ(platform().NoticesSince(mark).size(), 2u);  // completion and readiness
    if (c.Get) {
        // A get writes only between byte 24 and end. With 300 bytes of data that is bytes 24 to
        // 151, and 152 to 299 must still be poison; at 128 bytes end equals the buffer's size and
        // the second range is empty.
        const size_t end = 24 + c.Transferred;
        EXPECT_THAT(std::vector<uint8_t>(request.buffer.begin(), request.buffer.begin() + 24), ::testing::Each(kPoison));
        EXPECT_THAT(std::vector<uint8_t>(request.buffer.begin() + end, request.buffer.end()), ::testing::Each(kPoison));
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RoutingDeliveries, ::testing::ValuesIn(kDelivered),
                         [](const ::testing::TestParamInfo<DeliveredCase>& info) { return std::string(info.param.Name); });

// Unlike the filtering arrays, the framing structure starts at byte 0 of the buffer, and all 24
// bytes count as transferred.
TEST_F(RoutedProperties, FramingOfTheInputOpenedWithRangeAsBuiltFormatIs36000) {
    const HostRequest& request = Send(0, true, {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                                                KSPROPERTY_TYPE_GET}, 24, kP);
    // Asserted before the copy: after a refusal the buffer would hold poison and the checks below
    // would compare that.
    ASSERT_EQ(request.Status(), STATUS_SUCCESS);
    KSALLOCATOR_FRAMING framing;
    std::memcpy(&framing, request.buffer.data(), sizeof(framing));
    EXPECT_EQ(framing.FrameSize, 36000u);
    EXPECT_EQ(framing.RequirementsFlags, 0x80000003u);
    EXPECT_EQ(framing.Frames, 1u);
    EXPECT_EQ(request.srb.ActualBytesTransferred, 24u);
}

// The four data bytes are poison and still accepted. That neither the device's nor the stream's
// memory changes shows that the value is not stored there.
TEST_F(RoutedProperties, StreamAllocatorSetSucceedsAndChangesNothing) {
    const std::vector<uint8_t> device = DeviceBytes();
    const std::vector<uint8_t> input = StreamBytes(0);
    const HostRequest& request =
        Send(0, false, {KSPROPSETID_Stream, KSPROPERTY_STREAM_ALLOCATOR, KSPROPERTY_TYPE_SET}, 4, kP);
    EXPECT_TRUE(request.delivered);
    EXPECT_EQ(request.Status(), STATUS_SUCCESS);
    EXPECT_EQ(DeviceBytes(), device);
    EXPECT_EQ(StreamBytes(0), input);
    EXPECT_THAT(request.buffer, ::testing::Each(kPoison));
}

TEST_F(RoutedProperties, InputStreamStartsWithTheDeviceDefaults) {
    const HostRequest& scanlines = Send(0, true, {KSPROPSETID_VBICodecFiltering, 1, KSPROPERTY_TYPE_GET}, 152, kP);
    ULONG word = 0;
    std::memcpy(&word, scanlines.buffer.data() + 24, 4);
    EXPECT_EQ(word, 0x000FFC00u);
    const HostRequest& substreams = Send(0, true, {KSPROPSETID_VBICodecFiltering, 3, KSPROPERTY_TYPE_GET}, 536, kP);
    ASSERT_EQ(substreams.srb.ActualBytesTransferred, 512u);
    // The 512 bytes are 128 words of 32 bits. Only word 64 is full, which is bits 64 * 32 = 2048
    // to 2079.
    for (size_t i = 0; i < 128; ++i) {
        std::memcpy(&word, substreams.buffer.data() + 24 + 4 * i, 4);
        EXPECT_EQ(word, i == 64 ? 0xFFFFFFFFu : 0u) << "word " << i;
    }
}

TEST_F(RoutedProperties, StreamDiscoveredArraysAreReadAndCleared) {
    // Planted straight into the stream's extension, so no sample has to be decoded to give the get
    // something to find.
    Stream(0).Filters.DiscoveredScanlines.DwordBitArray[0] = 0x00000080;  // line 7
    const KSPROPERTY discovered = {KSPROPSETID_VBICodecFiltering, 2, KSPROPERTY_TYPE_GET};
    ULONG word = 0;
    std::memcpy(&word, Send(0, true, discovered, 152, kP).buffer.data() + 24, 4);
    EXPECT_EQ(word, 0x80u);
    // The same request again: the first get returned the bit and cleared it, so this one reads
    // zero.
    std::memcpy(&word, Send(0, true, discovered, 152, kP).buffer.data() + 24, 4);
    EXPECT_EQ(word, 0u);
}

}  // namespace
