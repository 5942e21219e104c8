// Property routing by the driver's own tables: what reaches the driver and
// what the platform answers itself, checked set by set and id by id.
#include "host/property_routing.h"

#include "adapter/descriptors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::RouteProperty;

inline constexpr GUID kOtherSet = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

enum class Level { InputStream, Device };

struct RouteCase {
    const char* Name;
    Level Table;
    const GUID* Set;
    ULONG Id;
    bool Get;
    ULONG PropertySize;
    ULONG DataSize;
    bool Deliver;
    NTSTATUS Status;
    ULONG SetIndex;  // checked when delivered
};

constexpr ULONG kP = sizeof(KSPROPERTY);  // 24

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

TEST_P(PropertyRouting, FollowsTheDriversTables) {
    const RouteCase& c = GetParam();
    KSPROPERTY property = {*c.Set, c.Id, c.Get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET};
    STREAM_PROPERTY_DESCRIPTOR request = {&property, 0, nullptr, c.PropertySize, c.DataSize};
    const host::PropertyRoute route =
        c.Table == Level::Device ? RouteProperty(DevicePropertySets, 1, request, c.Get)
                                 : RouteProperty(InputStreamPropertySets, 3, request, c.Get);
    EXPECT_EQ(route.Deliver, c.Deliver);
    if (c.Deliver) {
        EXPECT_EQ(route.SetIndex, c.SetIndex);
    } else {
        EXPECT_EQ(route.Status, c.Status);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, PropertyRouting, ::testing::ValuesIn(kRouteCases),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.Name); });

NTSTATUS NTAPI SomeHandler(PIRP, PKSPROPERTY, PVOID) { return STATUS_SUCCESS; }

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
    STREAM_PROPERTY_DESCRIPTOR request = {&property, 0, nullptr, 24, 0};
    EXPECT_TRUE(RouteProperty(sets, 1, request, true).Deliver);
    EXPECT_EQ(RouteProperty(sets, 1, request, false).Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(RouteProperty(sets, 0, request, true).Status, STATUS_NOT_FOUND);
}

}  // namespace
