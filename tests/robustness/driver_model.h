// The model of the driver for the sequence test: what it keeps (the
// streams' states, held requests, formats and filter sets, the device's
// filter sets, the line schedule), frames whose content it knows, and what
// each request does to what it keeps. driver_model_test.cpp runs it against
// the driver.
#pragma once

#include "host/stream_class_host.h"
#include "platform/vbi_media.h"
#include "slicer/line_slicer.h"
#include "streams/device_extension.h"
#include "streams/formats.h"
#include "synth/vbi_synth.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace model {

using host::BytesOf;
using host::CommandName;
using host::DataRequest;
using host::HostRequest;
using host::StreamClassHost;

// Input frames whose content the model knows: which line indices carry a
// clean teletext packet (and which), and what the description says.
struct ModelFrame {
    const char* name;
    KS_VBI_FRAME_INFO info;
    std::vector<uint8_t> samples;  // the buffer: FrameExtent
    ULONG dataUsed;                // what the header claims
    uint32_t teletextLines;        // bit i: line index i carries packets[i]
    std::array<synth::TeletextPacket, kLineScheduleLines> packets;
};

const std::vector<ModelFrame>& Frames();

struct StreamModel {
    bool open = false;
    ULONG state = KSSTATE_STOP;
    HostRequest* held = nullptr;
    std::vector<uint8_t> heldImage;  // what the held buffer must hold now
    HANDLE masterClock = nullptr;
    KSDATAFORMAT format{};
    FilterSets sets{};
};

// GUIDs equal, or one of them the wildcard.
bool HeadersMatch(const KSDATAFORMAT& a, const KSDATAFORMAT& b);
KSDATAFORMAT HeaderOf(const std::vector<uint8_t>& bytes);

// The GUIDs of the input stream's ranges and of the output stream's range.
inline constexpr KSDATAFORMAT kVbiGuids = {
    .FormatSize = 0,
    .Flags = 0,
    .SampleSize = 0,
    .Reserved = 0,
    .MajorFormat = KSDATAFORMAT_TYPE_VBI,
    .SubFormat = KSDATAFORMAT_SUBTYPE_RAW8,
    .Specifier = KSDATAFORMAT_SPECIFIER_VBI,
};
inline constexpr KSDATAFORMAT kTeletextGuids = {
    .FormatSize = 0,
    .Flags = 0,
    .SampleSize = 0,
    .Reserved = 0,
    .MajorFormat = TeletextFormatType,
    .SubFormat = KSDATAFORMAT_SUBTYPE_NONE,
    .Specifier = KSDATAFORMAT_SPECIFIER_NONE,
};

// Whether stream n accepts the format: the GUIDs of one of its ranges, and
// for the VBI ranges an info header within the limits.
bool Accepts(const std::vector<uint8_t>& bytes, ULONG n);

// What an intersection answers: its status, the bytes it writes into the
// client's buffer and how many it says it transferred.
struct Intersection {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG transferred = 0;
    std::vector<uint8_t> buffer;
};
Intersection Intersect(ULONG n, const std::vector<uint8_t>& range, ULONG bufferSize);

// What the driver keeps, as the model holds it, and how requests change it.
struct DriverModel {
    FilterSets device{};
    StreamModel streams[kStreamCount];
    std::array<LONG, kLineScheduleLines> schedule{};
    std::array<bool, kLineScheduleLines> rested{};  // the counter went through a whole rest

    // Every open and close, and every initialisation, resets the schedule.
    void ResetSchedule();
    // A successful initialisation: the device's default filter sets.
    void Initialized();
    // A successful open of stream n with the format given.
    void Opened(ULONG n, const std::vector<uint8_t>& format);
    // A frame reached the running input stream while a read is held: the
    // requested sets go to the input, the discovered ones to the output.
    void ExchangeFilterSets();

    // A frame sliced into the held read of outLength bytes: nothing when the
    // slicer does not look at it; otherwise the records written into image
    // (the held buffer's expected bytes) and the lines probed again after a
    // whole rest.
    struct Sliced {
        USHORT records = 0;
        uint64_t reprobes = 0;
    };
    std::optional<Sliced> Slice(const ModelFrame& frame, const KS_VBI_FRAME_INFO& info, const KSSTREAM_HEADER& in,
                                std::vector<uint8_t>& image);

    // A property delivered to the driver: expected (the data buffer sent)
    // becomes what the driver must leave in it; the bytes it must report
    // transferred, where it reports any.
    std::optional<ULONG> Property(bool toDevice, ULONG n, const KSPROPERTY& property, bool get,
                                  std::vector<uint8_t>& expected);

    // The driver's records against the model's: the first difference, if any.
    std::optional<std::string> Differences(std::span<const LONG> driverSchedule, const DeviceExtension& driverDevice,
                                           const std::function<bool(ULONG)>& streamOpen,
                                           const std::function<const StreamExtension*(ULONG)>& streamRecord) const;
};

}  // namespace model
