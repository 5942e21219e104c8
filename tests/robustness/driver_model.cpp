// The model: frames, format acceptance, and the effect of each request on
// what the driver keeps, as the driver's behaviour states it.
#include "tests/robustness/driver_model.h"

#include "tests/support/bytes.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace model {

namespace {

ModelFrame DrawFrame(const char* name, ULONG rate, std::initializer_list<ULONG> lines) {
    const synth::FrameLayout layout = synth::DefaultFrameLayout(rate);
    std::vector<synth::LinePacket> packets;
    ModelFrame frame{};
    frame.name = name;
    for (ULONG line : lines) {
        frame.packets[line] = synth::MakeTestPacket((rate == kRate27MHz ? 100 : 0) + line);
        packets.push_back({line, frame.packets[line]});
        frame.teletextLines |= 1u << line;
    }
    synth::SynthFrame drawn = synth::MakeFrame(layout, synth::DefaultSignal(rate), packets);
    frame.info = drawn.Info();
    frame.samples = drawn.Samples();
    frame.dataUsed = static_cast<ULONG>(frame.samples.size());
    return frame;
}

// The wildcard counts on either side, so a zeroed GUID in a client's header matches whatever it is
// compared with.
bool GuidsMatch(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL) || IsEqualGUID(a, b);
}

}  // namespace

const std::vector<ModelFrame>& Frames() {
    // Drawn once, on the first call, and kept for the life of the program, so references into the
    // list stay valid. The variants below are copies of f[0] and f[1], picked by position, which
    // ties them to the order of the first pushes.
    static const std::vector<ModelFrame> frames = [] {
        std::vector<ModelFrame> f;
        const std::initializer_list<ULONG> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
        f.push_back(DrawFrame("teletext on every line", kRate35MHz, all));
        f.push_back(DrawFrame("teletext on lines 2, 7, 9", kRate35MHz, {2, 7, 9}));
        f.push_back(DrawFrame("no teletext", kRate35MHz, {}));
        f.push_back(DrawFrame("27 MHz, teletext on lines 0, 4, 17", kRate27MHz, {0, 4, 17}));
        ModelFrame ntsc = f[0];
        ntsc.name = "NTSC M";
        ntsc.info.VBIInfoHeader.VideoStandard = KS_AnalogVideo_NTSC_M;
        f.push_back(ntsc);
        ModelFrame twelve = f[0];
        twelve.name = "12 lines described";
        // The buffer still holds the samples of the lines beyond the twelve and teletextLines
        // keeps their bits; the shorter description alone keeps Slice from looking at them.
        twelve.info.VBIInfoHeader.EndLine = twelve.info.VBIInfoHeader.StartLine + 11;
        f.push_back(twelve);
        ModelFrame cut = f[1];
        cut.name = "buffer cut inside line 9";
        cut.samples.resize(18500);
        // Buffer and claim are cut together, so the header stays truthful here, unlike in the next
        // frame.
        cut.dataUsed = 18500;
        f.push_back(cut);
        ModelFrame lying = f[0];
        lying.name = "DataUsed claims more than the buffer";
        // dataUsed keeps the full size while the buffer shrinks to 20000 bytes, so the smaller of
        // the two has to decide how far a line may be read.
        lying.samples.resize(20000);
        f.push_back(lying);
        ModelFrame none = f[0];
        none.name = "line count 0";
        none.info.VBIInfoHeader.EndLine = none.info.VBIInfoHeader.StartLine - 1;
        f.push_back(none);
        ModelFrame strideless = f[0];
        strideless.name = "stride 0";
        strideless.info.VBIInfoHeader.StrideInBytes = 0;
        f.push_back(strideless);
        return f;
    }();
    return frames;
}

bool HeadersMatch(const KSDATAFORMAT& a, const KSDATAFORMAT& b) {
    return GuidsMatch(a.MajorFormat, b.MajorFormat) && GuidsMatch(a.SubFormat, b.SubFormat) &&
           GuidsMatch(a.Specifier, b.Specifier);
}

KSDATAFORMAT HeaderOf(const std::vector<uint8_t>& bytes) {
    KSDATAFORMAT header{};
    // Input shorter than a header leaves the remaining fields zero, so a short buffer can be
    // examined without reading past its end.
    std::memcpy(&header, bytes.data(), std::min(bytes.size(), sizeof(header)));
    return header;
}

bool Accepts(const std::vector<uint8_t>& bytes, ULONG n) {
    const KSDATAFORMAT header = HeaderOf(bytes);
    if (header.FormatSize < sizeof(KSDATAFORMAT)) return false;
    // The output stream needs no more than the size and the GUIDs; the info header is looked at
    // for the VBI stream alone.
    if (n == kOutputStream) return HeadersMatch(header, kTeletextGuids);
    if (!HeadersMatch(header, kVbiGuids)) return false;
    if (header.FormatSize < sizeof(KSDATAFORMAT) + sizeof(KS_VBIINFOHEADER)) return false;
    KS_VBIINFOHEADER info;
    std::memcpy(&info, bytes.data() + sizeof(KSDATAFORMAT), sizeof(info));
    // One bit shared with the mask is enough for the video standard. The other limits are
    // inclusive: EndLine 22 passes and 23 does not, 1440 samples per line pass and 1439 do not.
    return (info.VideoStandard & 0x1FF5F4) != 0 && info.StartLine >= 5 && info.EndLine <= 22 &&
           info.SamplesPerLine >= 1440 && info.SamplesPerLine <= 2270;
}

// Answers in two steps: find the driver's range that the client's range fits, then let the buffer
// size decide how much is returned. The client's FormatSize must equal the size of the range
// structure exactly. Where nothing fits on an existing stream, the status stays STATUS_SUCCESS
// with 0 bytes transferred and a zeroed buffer.
Intersection Intersect(ULONG n, const std::vector<uint8_t>& range, ULONG bufferSize) {
    const KSDATAFORMAT header = HeaderOf(range);
    const KSDATARANGE* match = nullptr;
    if (n == kInputStream && header.FormatSize == sizeof(KS_DATARANGE_VIDEO_VBI) && HeadersMatch(header, kVbiGuids))
        match = &VbiRangeA.DataRange;
    if (n == kOutputStream && header.FormatSize == sizeof(KSDATARANGE) && HeadersMatch(header, kTeletextGuids))
        match = &TeletextRange;
    Intersection answer;
    answer.buffer.assign(bufferSize, 0);
    if (n >= kStreamCount) {
        answer.status = STATUS_NOT_IMPLEMENTED;
    } else if (match != nullptr && bufferSize == 4) {
        Put32(answer.buffer.data(), 112);
        answer.transferred = 4;
    } else if (match != nullptr && bufferSize < 112) {
        answer.status = STATUS_BUFFER_TOO_SMALL;
    } else if (match != nullptr) {
        KSDATAFORMAT built = *match;
        built.FormatSize = 112;
        std::memcpy(answer.buffer.data(), &built, sizeof(built));
        // The teletext range has no info header, so for it bytes 64 to 111 stay zero although 112
        // bytes are reported as transferred.
        if (match == &VbiRangeA.DataRange)
            std::memcpy(answer.buffer.data() + 64, &VbiRangeA.VBIInfoHeader, sizeof(KS_VBIINFOHEADER));
        answer.transferred = 112;
    }
    return answer;
}

void DriverModel::ResetSchedule() {
    schedule.fill(kScheduleAfterReset);
    // Cleared together with the counters: the first probe after a reset ends the reset's wait, not
    // a rest, and Slice must not count it as a reprobe.
    rested.fill(false);
}

// The defaults are OR-ed in, so bits that a property request has set on the device remain set when
// initialisation runs again. Word 64 starts at substream 64 × 32 = 2048.
void DriverModel::Initialized() {
    device.RequestedScanlines.DwordBitArray[0] |= 0x000FFC00;    // scan lines 10 to 19
    device.RequestedSubstreams.SubstreamMask[64] |= 0xFFFFFFFF;  // substreams 2048 to 2079
}

void DriverModel::Opened(ULONG n, const std::vector<uint8_t>& format) {
    StreamModel& stream = streams[n];
    // Starts from an empty record, so no held read, clock, state or discovered set survives from
    // an earlier open. The requested sets are copied from the device at this moment; later changes
    // to the device's sets do not reach the stream this way. The schedule is not touched here and
    // needs its own ResetSchedule call.
    stream = StreamModel{};
    stream.open = true;
    stream.format = HeaderOf(format);
    stream.sets.RequestedScanlines = device.RequestedScanlines;
    stream.sets.RequestedSubstreams = device.RequestedSubstreams;
}

// Bits are added in both directions and none is removed. The output learns of a discovery if it
// had asked for it: with 0110 discovered on the input and 0011 requested by the output, it gains
// 0010.
void DriverModel::ExchangeFilterSets() {
    StreamModel& in = streams[kInputStream];
    StreamModel& out = streams[kOutputStream];
    for (size_t i = 0; i < 32; ++i) {
        in.sets.RequestedScanlines.DwordBitArray[i] |= out.sets.RequestedScanlines.DwordBitArray[i];
        out.sets.DiscoveredScanlines.DwordBitArray[i] |=
            in.sets.DiscoveredScanlines.DwordBitArray[i] & out.sets.RequestedScanlines.DwordBitArray[i];
    }
    for (size_t i = 0; i < 128; ++i) {
        in.sets.RequestedSubstreams.SubstreamMask[i] |= out.sets.RequestedSubstreams.SubstreamMask[i];
        out.sets.DiscoveredSubstreams.SubstreamMask[i] |=
            in.sets.DiscoveredSubstreams.SubstreamMask[i] & out.sets.RequestedSubstreams.SubstreamMask[i];
    }
}

std::optional<DriverModel::Sliced> DriverModel::Slice(const ModelFrame& frame, const KS_VBI_FRAME_INFO& info,
                                                      const KSSTREAM_HEADER& in, std::vector<uint8_t>& image) {
    const KS_VBIINFOHEADER& vbi = info.VBIInfoHeader;
    const ULONG outLength = static_cast<ULONG>(image.size());
    const ULONG lineCount = static_cast<USHORT>(static_cast<USHORT>(vbi.EndLine - vbi.StartLine) + 1);
    const ULONG stride = vbi.StrideInBytes;
    // Leaves before anything is written, so the image and the counters stay as they were. The
    // checks also keep the division by stride and the unsigned subtraction from outLength below
    // valid.
    if (lineCount == 0 || stride == 0 || outLength < kTeletextSampleHeaderSize) return std::nullopt;

    // Lines looked at: those whose bytes lie in the buffer (DataUsed, cut
    // to FrameExtent), that have a counter, and whose record would fit.
    const ULONG readable = std::min(in.DataUsed, in.FrameExtent);
    const ULONG perLine = std::max<ULONG>(std::min<ULONG>(stride, kDifferenceBufferEntries), kThresholdSamples);
    ULONG lines = std::min<ULONG>(lineCount, kLineScheduleLines);
    // Room is reckoned for a record from each line looked at, whether or not it carries teletext.
    // A buffer for two records thus limits the search to line indices 0 and 1, and a packet on
    // index 7 is not found.
    lines = std::min(lines, (outLength - kTeletextSampleHeaderSize) / kTeletextLineRecordSize);
    // The last line needs perLine bytes, not a whole stride. With stride 2000, perLine 1500 and
    // 5400 readable bytes, (5400 - 1500) / 2000 + 1 gives 2 lines; a third would end at 5500. The
    // comparison first keeps the unsigned subtraction from wrapping.
    lines = std::min(lines, readable < perLine ? 0 : (readable - perLine) / stride + 1);

    const bool tuner = (info.dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE) != 0;
    // The header fields are written even if no line yields a record, so the held buffer's expected
    // bytes change while the read goes on waiting.
    Put32(&image[0], tuner ? info.TvTunerChangeInfo.dwChannel : 0);
    Put32(&image[4], tuner ? info.TvTunerChangeInfo.dwCountryCode : 0);
    Put32(&image[8], vbi.VideoStandard);
    Put32(&image[12], vbi.SamplingFrequency);
    Put64(&image[16], info.PictureNumber);
    Put64(&image[24], info.DropCount);
    Sliced sliced;
    for (ULONG i = 0; i < lines; ++i) {
        LONG& counter = schedule[i];
        // A counter of 3 skips three frames and the line is looked at in the fourth. A negative
        // counter passes this test and the next, so such a line is looked at in every frame.
        if (counter > 0) {
            --counter;
            continue;
        }
        if (counter == 0) {
            if (rested[i]) ++sliced.reprobes;
            // The rest is set before the line is examined, so a line without teletext keeps it and
            // one with teletext has it replaced below. Adding the index makes lines probed in the
            // same frame come due again in different ones.
            counter = kProbeInterval + static_cast<LONG>(i);
            rested[i] = true;
        }
        if ((frame.teletextLines & (1u << i)) == 0) continue;
        counter = kScheduleCarriesTeletext;
        // The place follows from the records written so far, not from the line index, which keeps
        // the records contiguous.
        uint8_t* record = &image[kTeletextSampleHeaderSize + sliced.records * kTeletextLineRecordSize];
        Put16(record, info.dwFrameFlags & 0x0F);
        Put16(record + 2, vbi.StartLine + i);
        std::copy(frame.packets[i].begin(), frame.packets[i].end(), record + 4);
        ++sliced.records;
    }
    Put16(&image[32], sliced.records);
    return sliced;
}

namespace {

// Picks the array an id addresses, as the model holds it.
uint8_t* ArrayOf(FilterSets& sets, ULONG id, ULONG* size, bool* readClears) {
    *readClears = id == 2 || id == 4;
    switch (id) {
    case 1: *size = 128; return reinterpret_cast<uint8_t*>(&sets.RequestedScanlines);
    case 2: *size = 128; return reinterpret_cast<uint8_t*>(&sets.DiscoveredScanlines);
    case 3: *size = 512; return reinterpret_cast<uint8_t*>(&sets.RequestedSubstreams);
    case 4: *size = 512; return reinterpret_cast<uint8_t*>(&sets.DiscoveredSubstreams);
    default: return nullptr;
    }
}

}  // namespace

// Only the filtering arrays and the framing can be delivered.
std::optional<ULONG> DriverModel::Property(bool toDevice, ULONG n, const KSPROPERTY& property, bool get,
                                           std::vector<uint8_t>& expected) {
    FilterSets& target = toDevice ? device : streams[n].sets;
    if (IsEqualGUID(property.Set, KSPROPSETID_VBICodecFiltering)) {
        ULONG size = 0;
        bool readClears = false;
        uint8_t* array = ArrayOf(target, property.Id, &size, &readClears);
        // The first 24 bytes of the buffer are the property itself and the array data follows. A
        // buffer of 88 bytes therefore moves 64 bytes of the array, and one shorter than 24 moves
        // none. An unknown id leaves size at 0, so the null array is not touched.
        const ULONG length = expected.size() < 24 ? 0 : std::min<ULONG>(size, static_cast<ULONG>(expected.size()) - 24);
        if (get) {
            std::copy(array, array + length, expected.begin() + 24);
            // Just the bytes handed out are cleared, and after the copy; discoveries beyond a
            // short buffer remain for a later read.
            if (readClears) std::fill(array, array + length, 0);
        } else {
            std::copy(expected.begin() + 24, expected.begin() + 24 + length, array);
        }
        return length;
    }
    if (IsEqualGUID(property.Set, KSPROPSETID_Connection)) {
        // These six values go to the start of the buffer, not behind the property. The fourth is
        // the SampleSize of the format the stream was opened with.
        const ULONG framing[6] = {0x80000003, 0, 1, streams[n].format.SampleSize, 0, 0};
        std::memcpy(expected.data(), framing, sizeof(framing));
        return 24;
    }
    return std::nullopt;
}

std::optional<std::string> DriverModel::Differences(std::span<const LONG> driverSchedule,
                                                    const DeviceExtension& driverDevice,
                                                    const std::function<bool(ULONG)>& streamOpen,
                                                    const std::function<const StreamExtension*(ULONG)>& streamRecord) const {
    // The driver's schedule must have at least as many entries as the model's, since the
    // comparison runs over the model's length.
    if (!std::equal(schedule.begin(), schedule.end(), driverSchedule.begin()))
        return "the line schedule differs from the model";
    if (std::memcmp(&driverDevice.Filters, &device, sizeof(FilterSets)) != 0)
        return "the device's filter sets differ from the model";
    for (ULONG n : {kInputStream, kOutputStream}) {
        const StreamModel& model = streams[n];
        const std::string name = "stream " + std::to_string(n);
        if (!model.open) {
            // For a closed stream the host and both device tables must agree that it is closed;
            // its remaining model fields are not compared.
            if (streamOpen(n) || driverDevice.InstanceTable[n] != nullptr || driverDevice.OpenCount[n] != 0)
                return name + " is open, the model has it closed";
            continue;
        }
        const StreamExtension* stream = streamRecord(n);
        // The null test comes first because the checks below read through the pointer. The
        // device's table must point to the very record the host hands out, not to an equal one.
        if (stream == nullptr || driverDevice.InstanceTable[n] != stream || driverDevice.OpenCount[n] != 1)
            return name + " is not open as the model has it";
        if (static_cast<ULONG>(stream->State) != model.state) return name + ": state differs from the model";
        // Requests are compared by address, so the driver must be holding the same request block
        // that the model recorded.
        if (stream->PendingRequest != (model.held == nullptr ? nullptr : &model.held->srb))
            return name + ": held request differs from the model";
        if (stream->MasterClock != model.masterClock) return name + ": master clock differs from the model";
        if (std::memcmp(&stream->StreamFormat, &model.format, sizeof(KSDATAFORMAT)) != 0)
            return name + ": format differs from the model";
        if (std::memcmp(&stream->Filters, &model.sets, sizeof(FilterSets)) != 0)
            return name + ": filter sets differ from the model";
    }
    return std::nullopt;
}

}  // namespace model
