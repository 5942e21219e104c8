// The driver's static description of itself, checked against the numbers it
// must hold, and the three format operations: wildcard matching, accepting a
// format for a stream, and building a format by intersection.
#include "adapter/descriptors.h"

#include "host/stream_class_host.h"
#include "slicer/teletext_sample.h"
#include "streams/data_path.h"
#include "streams/stream_control.h"
#include "tests/support/client_formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using host::BytesOf;
using ::testing::Each;

// Gives a GUID as the registry writes it, braces and upper-case hex included. The text is 38
// characters long and needs 39 with its terminator, so the 40-byte buffer holds it. The first two
// bytes of Data4 form the fourth group and the other six the last one.
std::string RegistryForm(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// ---------------------------------------------------------------------------
// Constants and tables

struct GuidCase {
    const char* name;
    const GUID* guid;
    const char* registryForm;
};

const GuidCase kGuids[] = {
    {"KSDATAFORMAT_TYPE_VBI", &KSDATAFORMAT_TYPE_VBI, "{F72A76E1-EB0A-11D0-ACE4-0000C0CC16BA}"},
    {"KSDATAFORMAT_SUBTYPE_RAW8", &KSDATAFORMAT_SUBTYPE_RAW8, "{CA20D9A0-3E3E-11D1-9BF9-00C04FBBDEBF}"},
    {"KSDATAFORMAT_SPECIFIER_VBI", &KSDATAFORMAT_SPECIFIER_VBI, "{F72A76E0-EB0A-11D0-ACE4-0000C0CC16BA}"},
    {"TeletextFormatType", &TeletextFormatType, "{FDE8F923-0127-496E-B0DE-ADFE93CF49E2}"},
    {"KSDATAFORMAT_SUBTYPE_NONE", &KSDATAFORMAT_SUBTYPE_NONE, "{E436EB8E-524F-11CE-9F53-0020AF0BA770}"},
    {"KSDATAFORMAT_SPECIFIER_NONE", &KSDATAFORMAT_SPECIFIER_NONE, "{0F6417D6-C318-11D0-A43F-00A0C9223196}"},
    {"KSDATAFORMAT_TYPE_WILDCARD", &KSDATAFORMAT_TYPE_WILDCARD, "{00000000-0000-0000-0000-000000000000}"},
    {"KSPROPSETID_Connection", &KSPROPSETID_Connection, "{1D58C920-AC9B-11CF-A5D6-28DB04C10000}"},
    {"KSPROPSETID_Stream", &KSPROPSETID_Stream, "{65AABA60-98AE-11CF-A10D-0020AFD156E4}"},
    {"KSPROPSETID_VBICodecFiltering", &KSPROPSETID_VBICodecFiltering, "{CAFEB0CA-8715-11D0-BD6A-0035C0EDBABE}"},
    {"KSCATEGORY_VBICODEC", &KSCATEGORY_VBICODEC, "{07DAD660-22F1-11D1-A9F4-00C04FBBDE8F}"},
    {"PINNAME_VIDEO_VBI", &PINNAME_VIDEO_VBI, "{FB6C4284-0353-11D1-905F-0000C0CC16BA}"},
    {"PINNAME_VIDEO_TELETEXT", &PINNAME_VIDEO_TELETEXT, "{FB6C4288-0353-11D1-905F-0000C0CC16BA}"},
};

TEST(Descriptors, GuidsHaveTheirRegistryValues) {
    // RegistryForm returns a std::string, so this compares characters with the literal rather than
    // two pointers. The name is streamed because the loop would otherwise not say which constant
    // differs.
    for (const GuidCase& c : kGuids) EXPECT_EQ(RegistryForm(*c.guid), c.registryForm) << c.name;
}

TEST(Descriptors, VideoStandardMaskHoldsPalSecamAndNtsc443ButNoSixtyHertzStandard) {
    const ULONG accepted = KS_AnalogVideo_NTSC_433 | KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_D |
                           KS_AnalogVideo_PAL_G | KS_AnalogVideo_PAL_H | KS_AnalogVideo_PAL_I | KS_AnalogVideo_PAL_N |
                           KS_AnalogVideo_SECAM_B | KS_AnalogVideo_SECAM_D | KS_AnalogVideo_SECAM_G |
                           KS_AnalogVideo_SECAM_H | KS_AnalogVideo_SECAM_K | KS_AnalogVideo_SECAM_K1 |
                           KS_AnalogVideo_SECAM_L | KS_AnalogVideo_SECAM_L1 | KS_AnalogVideo_PAL_N_COMBO;
    EXPECT_EQ(VideoStandardMask, accepted);
    // The equality above already excludes these four. Testing them one by one states the exclusion
    // outright, and a failure prints the bit that slipped in.
    for (ULONG refused : {KS_AnalogVideo_NTSC_M, KS_AnalogVideo_NTSC_M_J, KS_AnalogVideo_PAL_M, KS_AnalogVideo_PAL_60})
        EXPECT_EQ(VideoStandardMask & refused, 0u) << refused;
}

TEST(Descriptors, StreamHeaderDescribesTwoStreamsOneDeviceSetAndTheCodecCategory) {
    EXPECT_EQ(StreamHeader.NumberOfStreams, 2u);
    EXPECT_EQ(StreamHeader.SizeOfHwStreamInformation, sizeof(HW_STREAM_INFORMATION));
    EXPECT_EQ(StreamHeader.NumDevPropArrayEntries, 1u);
    // Compares addresses, so the header has to refer to this very table; an identical copy
    // elsewhere would fail.
    EXPECT_EQ(StreamHeader.DevicePropertiesArray, DevicePropertySets);
    EXPECT_EQ(StreamHeader.NumDevEventArrayEntries, 0u);
    EXPECT_EQ(StreamHeader.DeviceEventsArray, nullptr);
    EXPECT_EQ(StreamHeader.DeviceEventRoutine, nullptr);
    EXPECT_EQ(StreamHeader.NumDevMethodArrayEntries, 0);
    EXPECT_EQ(StreamHeader.DeviceMethodsArray, nullptr);
    // An assertion that stops the test, because the next line dereferences the pointer. The
    // category count below is asserted for the same reason, before Categories[0] is read.
    ASSERT_NE(StreamHeader.Topology, nullptr);
    const KSTOPOLOGY& topology = *StreamHeader.Topology;
    ASSERT_EQ(topology.CategoriesCount, 1u);
    EXPECT_TRUE(IsEqualGUID(topology.Categories[0], KSCATEGORY_VBICODEC));
    EXPECT_EQ(topology.TopologyNodesCount, 0u);
    EXPECT_EQ(topology.TopologyNodes, nullptr);
    EXPECT_EQ(topology.TopologyConnectionsCount, 0u);
    EXPECT_EQ(topology.TopologyConnections, nullptr);
    EXPECT_EQ(topology.TopologyNodesNames, nullptr);
}

TEST(Descriptors, StreamDescriptorIsTheHeaderAndTwoStreamInformations) {
    // The sizes are static_asserted where they are declared; the stream
    // informations follow the header directly.
    EXPECT_EQ(offsetof(HW_STREAM_DESCRIPTOR, StreamInfo), sizeof(HW_STREAM_HEADER));
}

// The expected settings of one entry in StreamTemplates, with stream as its index. Formats,
// properties, category and name are compared by address, so they must name the driver's own
// objects and not equal copies.
struct TemplateCase {
    ULONG stream;
    KSPIN_DATAFLOW flow;
    std::vector<const KSDATAFORMAT*> formats;
    ULONG propertySets;
    const KSPROPERTY_SET* properties;
    const GUID* category;
    const GUID* name;
    ULONG mediaSpecific;
    BOOLEAN allocator;
};

TEST(Descriptors, StreamTemplatesAnnounceTheirFormatsAndTheSettingsInstalledAtOpen) {
    // Stream 0 takes VBI in and uses one GUID for both category and name; stream 1 gives teletext
    // out and has a name but a null category. The order of the two VBI ranges counts too, since
    // the intersection cases further down expect range A to answer even for range B.
    const TemplateCase cases[] = {
        {0, KSPIN_DATAFLOW_IN, {&VbiRangeA.DataRange, &VbiRangeB.DataRange}, 3, InputStreamPropertySets,
         &PINNAME_VIDEO_VBI, &PINNAME_VIDEO_VBI, 88, FALSE},
        {1, KSPIN_DATAFLOW_OUT, {&TeletextRange}, 0, nullptr, nullptr, &PINNAME_VIDEO_TELETEXT, 0, TRUE},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.stream);
        const HW_STREAM_INFORMATION& info = StreamTemplates[c.stream].StreamInfo;
        EXPECT_EQ(info.NumberOfPossibleInstances, 1u);
        EXPECT_EQ(info.DataFlow, c.flow);
        EXPECT_EQ(info.DataAccessible, TRUE);
        // Has to stop the test on a mismatch, since the loop below indexes StreamFormatsArray up
        // to the expected count and would read past a shorter table.
        ASSERT_EQ(info.NumberOfFormatArrayEntries, c.formats.size());
        for (size_t i = 0; i < c.formats.size(); ++i) EXPECT_EQ(info.StreamFormatsArray[i], c.formats[i]) << i;
        EXPECT_EQ(info.NumStreamPropArrayEntries, c.propertySets);
        EXPECT_EQ(info.StreamPropertiesArray, c.properties);
        EXPECT_EQ(info.Category, c.category);
        EXPECT_EQ(info.Name, c.name);

        // Everything not listed is zero: no events, mediums or bridge.
        HW_STREAM_INFORMATION rest;
        std::memcpy(&rest, &info, sizeof(rest));  // padding included
        rest.NumberOfPossibleInstances = 0;
        rest.DataFlow = KSPIN_DATAFLOW{};
        rest.DataAccessible = 0;
        rest.NumberOfFormatArrayEntries = 0;
        rest.StreamFormatsArray = nullptr;
        rest.NumStreamPropArrayEntries = 0;
        rest.StreamPropertiesArray = nullptr;
        rest.Category = nullptr;
        rest.Name = nullptr;
        EXPECT_THAT(BytesOf(rest), Each(0));

        const HW_STREAM_OBJECT& object = StreamTemplates[c.stream].StreamObject;
        EXPECT_EQ(object.ReceiveDataPacket, ReceiveDataPacket);
        EXPECT_EQ(object.ReceiveControlPacket, ReceiveControlPacket);
        EXPECT_THAT(BytesOf(object.HWClockObject), Each(0));
        EXPECT_EQ(object.Dma, FALSE);
        EXPECT_EQ(object.Pio, TRUE);
        EXPECT_EQ(object.StreamHeaderMediaSpecific, c.mediaSpecific);
        EXPECT_EQ(object.StreamHeaderWorkspace, 0u);
        EXPECT_EQ(object.Allocator, c.allocator);
        // The same technique for the stream object. The clock object, Dma and
        // StreamHeaderWorkspace need no reset, because they are expected to be zero already.
        HW_STREAM_OBJECT objectRest;
        std::memcpy(&objectRest, &object, sizeof(objectRest));
        objectRest.ReceiveDataPacket = nullptr;
        objectRest.ReceiveControlPacket = nullptr;
        objectRest.Pio = 0;
        objectRest.StreamHeaderMediaSpecific = 0;
        objectRest.Allocator = 0;
        EXPECT_THAT(BytesOf(objectRest), Each(0));
    }
    // Ties the literal 88 in the table to the structure it measures, so a change in the
    // structure's size shows up here and not just as a wrong number.
    EXPECT_EQ(StreamTemplates[0].StreamObject.StreamHeaderMediaSpecific, sizeof(KS_VBI_FRAME_INFO));
}

// Holds what differs between the two VBI ranges: samples per line and line timing. The test
// derives sample size, stride and bit rate from samplesPerLine and expects the remaining fields to
// be the same in both ranges.
struct RangeCase {
    const char* name;
    const KS_DATARANGE_VIDEO_VBI* range;
    LONG samplesPerLine;
    ULONG minLineStart, maxLineStart, actualLineStart, actualLineEnd;
};

TEST(Descriptors, VbiRangesDescribeEighteenLinesOfOneFieldFiftyTimesASecond) {
    const RangeCase cases[] = {
        {"A", &VbiRangeA, 2000, 732, 732, 732, 0},
        {"B", &VbiRangeB, 1440, 1094, 6423, 1094, 6423},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const KS_DATARANGE_VIDEO_VBI& r = *c.range;
        const ULONG sampleSize = static_cast<ULONG>(c.samplesPerLine) * 18;
        EXPECT_EQ(r.DataRange.FormatSize, 256u);
        EXPECT_EQ(r.DataRange.Flags, 0u);
        EXPECT_EQ(r.DataRange.SampleSize, sampleSize);
        EXPECT_EQ(r.DataRange.Reserved, 0u);
        EXPECT_TRUE(IsEqualGUID(r.DataRange.MajorFormat, KSDATAFORMAT_TYPE_VBI));
        EXPECT_TRUE(IsEqualGUID(r.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_RAW8));
        EXPECT_TRUE(IsEqualGUID(r.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_VBI));
        EXPECT_EQ(r.bFixedSizeSamples, TRUE);
        EXPECT_EQ(r.bTemporalCompression, TRUE);
        EXPECT_EQ(r.StreamDescriptionFlags, 0x10u);
        EXPECT_EQ(r.MemoryAllocationFlags, 0u);

        const KS_VIDEO_STREAM_CONFIG_CAPS& caps = r.ConfigCaps;
        EXPECT_TRUE(IsEqualGUID(caps.guid, KSDATAFORMAT_SPECIFIER_VBI));
        EXPECT_EQ(caps.VideoStandard, 0x1FF5F4u);
        // The five sizes must be equal, so the range offers one fixed picture size with no room
        // for cropping or scaling.
        for (const SIZE& size : {caps.InputSize, caps.MinCroppingSize, caps.MaxCroppingSize, caps.MinOutputSize,
                                 caps.MaxOutputSize}) {
            EXPECT_EQ(size.cx, c.samplesPerLine);
            EXPECT_EQ(size.cy, 18);
        }
        EXPECT_EQ(caps.CropGranularityX, 1);
        EXPECT_EQ(caps.CropGranularityY, 1);
        EXPECT_EQ(caps.CropAlignX, 1);
        EXPECT_EQ(caps.CropAlignY, 1);
        EXPECT_EQ(caps.OutputGranularityX, 1);
        EXPECT_EQ(caps.OutputGranularityY, 2);
        EXPECT_EQ(caps.StretchTapsX, 0);
        EXPECT_EQ(caps.StretchTapsY, 0);
        EXPECT_EQ(caps.ShrinkTapsX, 0);
        EXPECT_EQ(caps.ShrinkTapsY, 0);
        // One frame every 20 ms, in 100 ns units; every sample byte 8 bits.
        EXPECT_EQ(caps.MinFrameInterval, 200000);
        EXPECT_EQ(caps.MaxFrameInterval, 200000);
        // 10000000 / 200000 gives 50 samples a second, so range A needs 36000 * 8 * 50 = 14400000
        // bits per second and range B 25920 * 8 * 50 = 10368000. The frame interval is read from
        // the range itself, so the rate has to stay consistent with it.
        const LONG bitsPerSecond = static_cast<LONG>(sampleSize * 8 * (10000000 / caps.MinFrameInterval));
        EXPECT_EQ(caps.MinBitsPerSecond, bitsPerSecond);
        EXPECT_EQ(caps.MaxBitsPerSecond, bitsPerSecond);

        const KS_VBIINFOHEADER& info = r.VBIInfoHeader;
        EXPECT_EQ(info.StartLine, 5u);
        EXPECT_EQ(info.EndLine, 22u);
        EXPECT_EQ(info.SamplingFrequency, 35468950u);
        EXPECT_EQ(info.MinLineStartTime, c.minLineStart);
        EXPECT_EQ(info.MaxLineStartTime, c.maxLineStart);
        EXPECT_EQ(info.ActualLineStartTime, c.actualLineStart);
        EXPECT_EQ(info.ActualLineEndTime, c.actualLineEnd);
        EXPECT_EQ(info.VideoStandard, VideoStandardMask);
        EXPECT_EQ(info.SamplesPerLine, static_cast<ULONG>(c.samplesPerLine));
        EXPECT_EQ(info.StrideInBytes, static_cast<ULONG>(c.samplesPerLine));
        EXPECT_EQ(info.BufferSize, sampleSize);
    }
    // Literal results for both ranges, independent of the formula in the loop, so an error in that
    // formula cannot hide behind a matching error in the table.
    EXPECT_EQ(VbiRangeA.ConfigCaps.MinBitsPerSecond, 14400000);
    EXPECT_EQ(VbiRangeB.ConfigCaps.MinBitsPerSecond, 10368000);
}

TEST(Descriptors, TeletextRangeAnnouncesOneSampleOfTheCodecsOwnType) {
    // 64 bytes is a bare KSDATAFORMAT: unlike the VBI ranges, this one has no capabilities or info
    // header behind it. BuiltFromTeletextRange relies on that when it fills the rest with zeros.
    EXPECT_EQ(TeletextRange.FormatSize, 64u);
    EXPECT_EQ(TeletextRange.Flags, 0u);
    // Checked twice on purpose: against the constant, so the range follows the sample's
    // definition, and against 872, so a change of that definition does not go unnoticed.
    EXPECT_EQ(TeletextRange.SampleSize, kTeletextSampleSize);
    EXPECT_EQ(TeletextRange.SampleSize, 872u);
    EXPECT_EQ(TeletextRange.Reserved, 0u);
    EXPECT_TRUE(IsEqualGUID(TeletextRange.MajorFormat, TeletextFormatType));
    EXPECT_TRUE(IsEqualGUID(TeletextRange.SubFormat, KSDATAFORMAT_SUBTYPE_NONE));
    EXPECT_TRUE(IsEqualGUID(TeletextRange.Specifier, KSDATAFORMAT_SPECIFIER_NONE));
}

// One expected property item together with the table to look it up in. The field set is the GUID
// of the property set, while set_ tells whether the property can be written.
struct PropertyRow {
    const KSPROPERTY_SET* sets;
    ULONG setCount;
    const GUID* set;
    ULONG id;
    bool get;
    bool set_;
    ULONG minProperty;
    ULONG minData;
    ULONG serializedSize;
};

// Returns the first item with this set GUID and id, or null when there is none. It keeps looking
// after a set that matches but lacks the id, and it cannot notice surplus items, which is why the
// caller also counts them.
const KSPROPERTY_ITEM* FindItem(const KSPROPERTY_SET* sets, ULONG count, const GUID& set, ULONG id) {
    for (ULONG s = 0; s < count; ++s) {
        if (!IsEqualGUID(*sets[s].Set, set)) continue;
        for (ULONG i = 0; i < sets[s].PropertiesCount; ++i)
            if (sets[s].PropertyItem[i].PropertyId == id) return &sets[s].PropertyItem[i];
    }
    return nullptr;
}

TEST(Descriptors, PropertyTablesHoldExactlyTheirItems) {
    const KSPROPERTY_SET* in = InputStreamPropertySets;
    const KSPROPERTY_SET* dev = DevicePropertySets;
    // On the stream, the minimum property size is 24 bytes, the size of a plain KSPROPERTY. For
    // the device's filtering properties it equals the data size, 128 or 512 bytes. Ids 1 and 3 can
    // be read and written, ids 2 and 4 only read.
    const PropertyRow rows[] = {
        {in, 3, &KSPROPSETID_Connection, 3, true, false, 24, 24, 4},
        {in, 3, &KSPROPSETID_Stream, 0, false, true, 24, 4, 0},
        {in, 3, &KSPROPSETID_VBICodecFiltering, 1, true, true, 24, 128, 128},
        {in, 3, &KSPROPSETID_VBICodecFiltering, 2, true, false, 24, 128, 128},
        {in, 3, &KSPROPSETID_VBICodecFiltering, 3, true, true, 24, 512, 512},
        {in, 3, &KSPROPSETID_VBICodecFiltering, 4, true, false, 24, 512, 512},
        {dev, 1, &KSPROPSETID_VBICodecFiltering, 1, true, true, 128, 128, 128},
        {dev, 1, &KSPROPSETID_VBICodecFiltering, 2, true, false, 128, 128, 128},
        {dev, 1, &KSPROPSETID_VBICodecFiltering, 3, true, true, 512, 512, 512},
        {dev, 1, &KSPROPSETID_VBICodecFiltering, 4, true, false, 512, 512, 512},
    };
    for (const PropertyRow& row : rows) {
        SCOPED_TRACE(RegistryForm(*row.set) + " id " + std::to_string(row.id) + (row.sets == dev ? " device" : " stream"));
        const KSPROPERTY_ITEM* item = FindItem(row.sets, row.setCount, *row.set, row.id);
        // A missing item ends the test here, before the lines below dereference it; rows after it
        // are then not checked.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetSupported != 0, row.get);
        EXPECT_EQ(item->SetSupported != 0, row.set_);
        EXPECT_EQ(item->MinProperty, row.minProperty);
        EXPECT_EQ(item->MinData, row.minData);
        EXPECT_EQ(item->SerializedSize, row.serializedSize);
        EXPECT_EQ(item->Values, nullptr);
        EXPECT_EQ(item->RelationsCount, 0u);
        EXPECT_EQ(item->Relations, nullptr);
        EXPECT_EQ(item->SupportHandler, nullptr);
    }
    // No item beyond the rows above, and no fast I/O tables.
    ULONG inputItems = 0;
    for (ULONG s = 0; s < 3; ++s) {
        inputItems += in[s].PropertiesCount;
        EXPECT_EQ(in[s].FastIoCount, 0u);
        EXPECT_EQ(in[s].FastIoTable, nullptr);
    }
    // The loop above found six different items in the stream tables, so a total of six leaves no
    // room for another. The device table is closed the same way by its count of four.
    EXPECT_EQ(inputItems, 6u);
    EXPECT_EQ(dev[0].PropertiesCount, 4u);
    EXPECT_EQ(dev[0].FastIoCount, 0u);
    // FindItem would accept the sets in any order, so their positions are fixed separately here.
    EXPECT_TRUE(IsEqualGUID(*in[0].Set, KSPROPSETID_Connection));
    EXPECT_TRUE(IsEqualGUID(*in[1].Set, KSPROPSETID_Stream));
    EXPECT_TRUE(IsEqualGUID(*in[2].Set, KSPROPSETID_VBICodecFiltering));
}

// ---------------------------------------------------------------------------
// FormatsMatch

KSDATAFORMAT Header(const GUID& major, const GUID& sub, const GUID& specifier, ULONG size = 64) {
    // The braces zero what is not assigned below, SampleSize included, so two headers from this
    // helper differ only in their GUIDs and FormatSize.
    KSDATAFORMAT format{};
    format.FormatSize = size;
    format.MajorFormat = major;
    format.SubFormat = sub;
    format.Specifier = specifier;
    return format;
}

// Two formats, whether their sizes take part in the comparison, and the expected answer. The
// formats are held by value so that the table can be built from temporaries.
struct MatchCase {
    const char* name;
    KSDATAFORMAT a;
    KSDATAFORMAT b;
    bool compareSize;
    bool expected;
};

TEST(FormatsMatch, GuidNullOnEitherSideMatchesAndTheFirstMismatchDecides) {
    const GUID& vbi = KSDATAFORMAT_TYPE_VBI;
    const GUID& raw = KSDATAFORMAT_SUBTYPE_RAW8;
    const GUID& vbiSpecifier = KSDATAFORMAT_SPECIFIER_VBI;
    const GUID& none = GUID_NULL;
    // Each GUID pair is judged on its own: a null GUID on one side settles that pair only, so a
    // wildcard major type does not excuse a different subtype. With compareSize set, FormatSize
    // must also agree, and wildcards do not lift that: 64 against 256 fails even when the three
    // GUIDs are null.
    const MatchCase cases[] = {
        {"equal", Header(vbi, raw, vbiSpecifier), Header(vbi, raw, vbiSpecifier), true, true},
        {"all wildcards on a", Header(none, none, none, 1), Header(vbi, raw, vbiSpecifier), false, true},
        {"all wildcards on b", Header(vbi, raw, vbiSpecifier), Header(none, none, none), false, true},
        {"wildcards split between sides", Header(none, raw, none), Header(vbi, none, vbiSpecifier), false, true},
        {"major differs", Header(TeletextFormatType, raw, vbiSpecifier), Header(vbi, raw, vbiSpecifier), false, false},
        {"sub differs", Header(vbi, KSDATAFORMAT_SUBTYPE_NONE, vbiSpecifier), Header(vbi, raw, vbiSpecifier), false, false},
        {"specifier differs", Header(vbi, raw, KSDATAFORMAT_SPECIFIER_NONE), Header(vbi, raw, vbiSpecifier), false, false},
        {"wildcard major, sub differs", Header(none, KSDATAFORMAT_SUBTYPE_NONE, vbiSpecifier), Header(vbi, raw, vbiSpecifier), false,
         false},
        {"sizes differ, not compared", Header(vbi, raw, vbiSpecifier, 112), Header(vbi, raw, vbiSpecifier, 256), false, true},
        {"sizes differ, compared", Header(vbi, raw, vbiSpecifier, 112), Header(vbi, raw, vbiSpecifier, 256), true, false},
        {"sizes differ, wildcards, compared", Header(none, none, none, 64), Header(vbi, raw, vbiSpecifier, 256), true, false},
    };
    for (const MatchCase& c : cases) EXPECT_EQ(FormatsMatch(&c.a, &c.b, c.compareSize), c.expected) << c.name;
}

TEST(FormatsMatch, FormatsBuiltByIntersectionNeverMatchAcrossTheStreams) {
    KS_DATAFORMAT_VBIINFOHEADER input = VbiFormatFrom(VbiRangeA);
    KSDATAFORMAT output = TeletextRange;
    // Gives the range the size of a built format, as an intersection would. Sizes are not compared
    // below, so the mismatch has to come from the GUIDs, where the major types already differ.
    output.FormatSize = kBuiltFormatSize;
    // Asked in both orders, because the answer must not depend on which stream's format is passed
    // first.
    EXPECT_FALSE(FormatsMatch(&input.DataFormat, &output, false));
    EXPECT_FALSE(FormatsMatch(&output, &input.DataFormat, false));
    // A wildcard in every pair on one side is what lets frames pass through.
    const KSDATAFORMAT wildcard = WildcardFormat();
    EXPECT_TRUE(FormatsMatch(&input.DataFormat, &wildcard, false));
}

// ---------------------------------------------------------------------------
// VerifyFormat

struct VerifyCase {
    const char* name;
    ULONG stream;
    std::vector<uint8_t> format;  // allocated at exactly its size
    bool accepted;
};

// Builds the format of range A and lets the caller alter its info header only, so header GUIDs and
// sizes stay valid and the outcome depends on the altered field. The parameter is a plain function
// pointer, so a lambda passed here must not capture anything.
std::vector<uint8_t> RangeAFormatWith(void (*change)(KS_VBIINFOHEADER&)) {
    KS_DATAFORMAT_VBIINFOHEADER format = VbiFormatFrom(VbiRangeA);
    change(format.VBIInfoHeader);
    return BytesOf(format);
}

std::vector<VerifyCase> VerifyCases() {
    const std::vector<uint8_t> rangeA = BytesOf(VbiFormatFrom(VbiRangeA));
    KSDATAFORMAT teletext = TeletextRange;
    KSDATAFORMAT teletextRaw = TeletextRange;
    // Only the subtype departs from the teletext range, which makes this the case where the major
    // type and specifier match and the format must still be refused.
    teletextRaw.SubFormat = KSDATAFORMAT_SUBTYPE_RAW8;
    return {
        {"RangeAFormatOnInput", 0, rangeA, true},
        {"RangeBFormatOnInput", 0, BytesOf(VbiFormatFrom(VbiRangeB)), true},
        {"FewestSamplesPerLine", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.SamplesPerLine = 1440; }), true},
        {"MostSamplesPerLine", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.SamplesPerLine = 2270; }), true},
        {"TooManySamplesPerLine", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.SamplesPerLine = 2271; }), false},
        {"TooFewSamplesPerLine", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.SamplesPerLine = 1439; }), false},
        {"StartLine4", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.StartLine = 4; }), false},
        {"StartLine10", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.StartLine = 10; }), true},
        {"EndLine23", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.EndLine = 23; }), false},
        {"EndLine20", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.EndLine = 20; }), true},
        {"NtscM", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.VideoStandard = KS_AnalogVideo_NTSC_M; }), false},
        {"PalM", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.VideoStandard = KS_AnalogVideo_PAL_M; }), false},
        {"NoStandard", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.VideoStandard = 0; }), false},
        {"SecamL", 0, RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.VideoStandard = KS_AnalogVideo_SECAM_L; }), true},
        {"NtscMAndPalB", 0,
         RangeAFormatWith([](KS_VBIINFOHEADER& i) { i.VideoStandard = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_PAL_B; }),
         true},
        {"FormatEndingWithItsInfoHeader", 0, CutFormat(rangeA, 108), true},
        {"FormatEndingInsideItsInfoHeader", 0, CutFormat(rangeA, 107), false},
        {"FormatEndingInsideItsHeader", 0, CutFormat(rangeA, 40), false},
        {"WildcardVbiFormatOnInput", 0, BytesOf(WildcardVbiFormat()), true},
        {"WildcardHeaderAloneOnInput", 0, BytesOf(WildcardFormat()), false},
        {"TeletextFormatOnInput", 0, BytesOf(teletext), false},
        {"WildcardOnOutput", 1, BytesOf(WildcardFormat()), true},
        {"TeletextFormatOnOutput", 1, BytesOf(teletext), true},
        {"TeletextFormatWithAnotherSubtypeOnOutput", 1, BytesOf(teletextRaw), false},
        {"VbiFormatOnOutput", 1, rangeA, false},
        {"StreamTwo", 2, rangeA, false},
        {"NegativeStream", static_cast<ULONG>(-1), rangeA, false},
    };
}

TEST(VerifyFormat, AcceptsWhatARangeOfTheStreamAccepts) {
    for (const VerifyCase& c : VerifyCases()) {
        const auto* format = reinterpret_cast<const KSDATAFORMAT*>(c.format.data());
        EXPECT_EQ(VerifyFormat(format, c.stream), c.accepted) << c.name;
    }
}

// ---------------------------------------------------------------------------
// GetDataIntersection

constexpr uint8_t kPoison = 0xC7;

// One request and its full outcome: status, reported byte count and buffer contents. An empty
// written vector means that the buffer must come back untouched.
struct IntersectionCase {
    const char* name;
    ULONG stream;
    std::vector<uint8_t> range;  // allocated at exactly its size
    ULONG bufferSize;
    NTSTATUS status;
    ULONG transferred;
    std::vector<uint8_t> written;  // the bytes expected at the start of the buffer
};

// Copies the value in host byte order, which is low byte first on the machines Windows runs on:
// 112 becomes 70 00 00 00 in hex.
std::vector<uint8_t> LittleEndian(ULONG value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The first 108 bytes an intersection writes (108 to 111 are padding it
// leaves alone).
std::vector<uint8_t> BuiltFrom(const KS_DATARANGE_VIDEO_VBI& range) {
    std::vector<uint8_t> bytes = BytesOf(VbiFormatFrom(range));
    // Shortens the 112-byte structure to its 64-byte header and 44-byte info header, so the four
    // trailing bytes are not part of what the test expects to be written.
    bytes.resize(108);
    return bytes;
}

std::vector<uint8_t> BuiltFromTeletextRange() {
    KSDATAFORMAT header = TeletextRange;
    // The built format reports 112 bytes although the range it comes from says 64, so this field
    // must be changed before the header is turned into bytes.
    header.FormatSize = 112;
    std::vector<uint8_t> bytes = BytesOf(header);
    bytes.resize(108, 0);  // no info header behind the teletext range: zeros
    return bytes;
}

std::vector<IntersectionCase> IntersectionCases() {
    const std::vector<uint8_t> rangeA = BytesOf(VbiRangeA);
    // A copy of range A whose three GUIDs are replaced by wildcards. Its size fields stay as they
    // were, so the request is still a full VBI range.
    KS_DATARANGE_VIDEO_VBI wildcard = VbiRangeA;
    wildcard.DataRange.MajorFormat = GUID_NULL;
    wildcard.DataRange.SubFormat = GUID_NULL;
    wildcard.DataRange.Specifier = GUID_NULL;
    wildcard.VBIInfoHeader.SamplesPerLine = 1;  // never read: the answer comes from the driver's range
    const std::vector<uint8_t> teletext = BytesOf(TeletextRange);
    // A buffer of exactly 4 bytes asks for the size and gets 112. Other sizes below 112, such as
    // 5, 100 and 111, are refused as too small. A range that matches nothing is no error: the
    // status is success with zero bytes. Only an unknown stream gives STATUS_NOT_IMPLEMENTED.
    // Range B is answered with range A's format, so a client cannot assume that the result has the
    // samples per line it asked for.
    return {
        {"SizeQuery", 0, rangeA, 4, STATUS_SUCCESS, 4, LittleEndian(112)},
        {"SizeQueryOnOutput", 1, teletext, 4, STATUS_SUCCESS, 4, LittleEndian(112)},
        {"BufferOf100", 0, rangeA, 100, STATUS_BUFFER_TOO_SMALL, 0, {}},
        {"BufferOf111", 0, rangeA, 111, STATUS_BUFFER_TOO_SMALL, 0, {}},
        {"BufferOf5", 0, rangeA, 5, STATUS_BUFFER_TOO_SMALL, 0, {}},
        {"BuildsFromRangeA", 0, rangeA, 112, STATUS_SUCCESS, 112, BuiltFrom(VbiRangeA)},
        {"LargerBufferKeepsWhatFollows", 0, rangeA, 200, STATUS_SUCCESS, 112, BuiltFrom(VbiRangeA)},
        {"RangeBIsAnsweredFromRangeA", 0, BytesOf(VbiRangeB), 112, STATUS_SUCCESS, 112, BuiltFrom(VbiRangeA)},
        {"WildcardRangeIsAnsweredFromRangeA", 0, BytesOf(wildcard), 112, STATUS_SUCCESS, 112, BuiltFrom(VbiRangeA)},
        {"RangeOf255BytesMatchesNothing", 0, WithFormatSize(rangeA, 255), 112, STATUS_SUCCESS, 0, {}},
        {"RangeShorterThanItsHeaderMatchesNothing", 0, CutFormat(rangeA, 12), 112, STATUS_SUCCESS, 0, {}},
        {"TeletextRangeOnOutput", 1, teletext, 112, STATUS_SUCCESS, 112, BuiltFromTeletextRange()},
        {"WildcardHeaderOnOutput", 1, BytesOf(WildcardFormat()), 112, STATUS_SUCCESS, 112, BuiltFromTeletextRange()},
        {"TeletextRangeOnInput", 0, teletext, 112, STATUS_SUCCESS, 0, {}},
        {"VbiRangeOnOutput", 1, rangeA, 112, STATUS_SUCCESS, 0, {}},
        {"StreamTwo", 2, rangeA, 112, STATUS_NOT_IMPLEMENTED, 0, {}},
    };
}

TEST(GetDataIntersection, AnswersSizeFormatOrNothingAndWritesOnlyWhatItReports) {
    for (const IntersectionCase& c : IntersectionCases()) {
        SCOPED_TRACE(c.name);
        // The request takes a pointer to non-const data, so the routine gets a copy, and the
        // comparison with c.range at the end shows that it was left unchanged.
        std::vector<uint8_t> range = c.range;
        std::vector<uint8_t> buffer(c.bufferSize, kPoison);
        STREAM_DATA_INTERSECT_INFO intersect{};
        intersect.StreamNumber = c.stream;
        intersect.DataRange = reinterpret_cast<PKSDATARANGE>(range.data());
        intersect.DataFormatBuffer = buffer.data();
        intersect.SizeOfDataFormatBuffer = c.bufferSize;
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.Command = SRB_GET_DATA_INTERSECTION;
        srb.Status = STATUS_SUCCESS;
        // A value no case expects, so the routine must store the count itself, also when that
        // count is zero.
        srb.ActualBytesTransferred = 0xDEAD;
        srb.CommandData.IntersectInfo = &intersect;

        GetDataIntersection(&srb);

        EXPECT_EQ(srb.Status, c.status);
        EXPECT_EQ(srb.ActualBytesTransferred, c.transferred);
        // Starts as untouched poison and receives only the expected bytes. With the 200-byte
        // buffer, 108 bytes are replaced and the remaining 92 must still be poison, although the
        // reported count is 112. The copy requires that no case lists more written bytes than its
        // buffer holds.
        std::vector<uint8_t> expected(c.bufferSize, kPoison);
        std::copy(c.written.begin(), c.written.end(), expected.begin());
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(range, c.range);
    }
}

// Links the two operations: a client that takes the format offered by GetDataIntersection must
// have it accepted by VerifyFormat for the same stream.
TEST(GetDataIntersection, FormatBuiltFromRangeAIsAcceptedForTheInputStream) {
    std::vector<uint8_t> range = BytesOf(VbiRangeA);
    std::vector<uint8_t> buffer(112, 0);
    // Filled by position: stream number, requested range, output buffer and its size. The vectors
    // own the memory and have to outlive the call.
    STREAM_DATA_INTERSECT_INFO intersect{0, reinterpret_cast<PKSDATARANGE>(range.data()), buffer.data(), 112};
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.IntersectInfo = &intersect;
    GetDataIntersection(&srb);
    // Stops here if nothing was built; otherwise the checks below would read a zero-filled buffer
    // as a format.
    ASSERT_EQ(srb.ActualBytesTransferred, 112u);
    const auto* format = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(buffer.data());
    EXPECT_EQ(format->DataFormat.FormatSize, 112u);
    // Range A's 2000 samples times 18 lines, carried over into the built format.
    EXPECT_EQ(format->DataFormat.SampleSize, 36000u);
    EXPECT_TRUE(VerifyFormat(&format->DataFormat, 0));
}

// ---------------------------------------------------------------------------
// GetStreamInfo

TEST(GetStreamInfo, WritesTheHeaderThenBothStreamInformationsAndNothingBeyond) {
    // Spare poisoned bytes after the descriptor, so that a write beyond its end lands inside the
    // vector and is detected by the comparison below.
    constexpr size_t kTail = 32;
    std::vector<uint8_t> buffer(kStreamDescriptorSize + kTail, kPoison);
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.Status = STATUS_SUCCESS;
    srb.CommandData.StreamBuffer = reinterpret_cast<PHW_STREAM_DESCRIPTOR>(buffer.data());

    GetStreamInfo(&srb);

    EXPECT_EQ(srb.Status, STATUS_SUCCESS);
    // The expected image is assembled from the driver's own tables: the header, then the stream
    // information of each template in index order, without gaps.
    std::vector<uint8_t> expected = BytesOf(StreamHeader);
    for (const StreamTemplate& t : StreamTemplates) {
        const std::vector<uint8_t> info = BytesOf(t.StreamInfo);
        expected.insert(expected.end(), info.begin(), info.end());
    }
    // Extends the image with poison up to the buffer's length, so one comparison covers both the
    // contents and the untouched tail.
    expected.resize(buffer.size(), kPoison);
    EXPECT_EQ(buffer, expected);
}

}  // namespace
