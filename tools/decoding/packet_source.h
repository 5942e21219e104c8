// Where every command that reads teletext gets its packets: a T42 file or a
// raw VBI capture decoded through the codec (the driver, or the slicer alone
// for --all-lines). The source decides which the input is, refuses options
// that do not apply to it, names standard input, warns of a tail that is not
// a whole field or packet, and hands each packet on with the field it came
// in. What reads packets (pages, subtitles) sees one kind of input; what
// needs the samples themselves (decode) or the raw fields (scan) reads a
// capture through the same source.
//
// The producers of a capture's packets are the codec's two ways (the driver,
// the slicer on every line), both of which complete teletext samples that
// Packets() takes apart, and the tape decoder (--decoder tape), which gives
// packets rather than samples, each byte with how much it trusts it: its
// packets go to the sink as they are, their marks with them.
#pragma once

#include "teletext/coding.h"
#include "tools/files/capture.h"
#include "tools/decoding/samples.h"
#include "tools/decoding/scan.h"
#include "tools/decoding/summary.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

// How much a decoder trusts a packet it gives, byte by byte, and where on
// its line it found it. The driver and the slicer give none; a decoder that
// weighs its bit decisions (such as one for worn tape) does, and whatever
// reads the packets may use it.
struct PacketMarks {
    std::array<float, kPacketBytes> reliability{};  // nats: margin of the value chosen over the next best
    std::array<bool, kPacketBytes> doubtful{};       // reliability under the decoder's threshold
    double lockStart = 0;   // samples: where the run-in's first bit begins
    double confidence = 0;  // 0 to 1: how sure the decoder is that the line holds a packet
};

// One packet as a source hands it on.
struct SourcePacket {
    // On the capture's clock: the field index, with the fields of frames the
    // capture dropped counted in. A T42 file has no fields: packet k counts
    // as sent in field k / packetsPerField.
    int64_t field = 0;
    uint16_t lineNumber = 0;  // 0 from a T42 file
    uint16_t fieldFlags = 0;  // 0 from a T42 file
    Packet bytes{};
    const PacketMarks* marks = nullptr;  // null: the decoder gives none
};

class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual void Add(const SourcePacket& packet) = 0;
};

enum class InputKind { Auto, T42, Capture };

// What decodes a capture: the codec, or the tape decoder (tools/decoding/tape_decoding.h).
enum class Decoder { Codec, Tape };

// What the command line says about the input.
struct PacketSourceSettings {
    std::string input;           // a path; "-" is standard input
    InputKind kind = InputKind::Auto;
    bool readsT42 = true;        // the command reads T42 files (pages, subtitles), or captures only
    bool decodes = true;         // a capture goes through the codec (all but scan)
    bool allLines = false;       // archival mode: the slicer on every line, no driver
    std::optional<std::string> driverImage;  // a kernel image of the driver instead of the linked one
    Decoder decoder = Decoder::Codec;
    unsigned workers = 1;        // processes --all-lines slices in, or the tape decoder's threads
    unsigned packetsPerField = 18;  // T42 input: packets counted as one field
    // The options given that only a capture uses, as named on the command
    // line: refused with T42 input.
    std::vector<std::string> captureOptionsGiven;
};

// True when the settings make the input a T42 file: asked for, or (auto) a
// name ending in .t42 from a command that reads T42. Throws UsageError when
// an option given applies only to a capture: silently ignored, it would
// leave the user believing the packets came out of a driver image, every
// line or a geometry they chose. Bad usage rather than a warning, since the
// command line alone is at fault.
bool ResolveT42(const PacketSourceSettings& settings);

class CaptureDecoding;
class TapeDecoding;
class TapePacketConsumer;
struct TapeCounts;
struct TapeScanReport;

class PacketSource {
public:
    // Resolves the kind (see ResolveT42), then opens a capture and loads the
    // codec (or the tape decoder) for its geometry when it decodes one (a
    // T42 file, or a capture scanned, is read when asked for). --driver-image
    // with --all-lines, or on a build that cannot run an image, is a
    // UsageError; so are --all-lines and --driver-image with the tape
    // decoder, and a geometry it cannot read.
    PacketSource(const PacketSourceSettings& settings, const CaptureGeometry& geometry);
    ~PacketSource();
    PacketSource(const PacketSource&) = delete;
    PacketSource& operator=(const PacketSource&) = delete;

    bool IsT42() const { return t42_; }
    // A capture that goes through the tape decoder: its packets come from
    // TapePackets() (and Packets()), not as samples.
    bool DecodesTape() const { return !t42_ && settings_.decoder == Decoder::Tape; }
    const std::string& Name() const { return name_; }
    const CaptureGeometry& Geometry() const { return geometry_; }

    // Every packet to sink, in order. Returns the fields the input spans on
    // its clock (a T42 file: its packets over packetsPerField, rounded up).
    int64_t Packets(PacketSink& sink);

    // A capture only: every sample the codec completes, as it completes it,
    // and the counts for the summary.
    CaptureCounts Samples(SampleConsumer& consumer);

    // A capture only, without the codec: where each line's run-in starts.
    ScanReport Scan();

    // A capture through the tape decoder only: every packet it gives, with
    // its marks, in field and line order, and the counts for the summary.
    TapeCounts TapePackets(TapePacketConsumer& consumer);
    // The same, summed up line by line: where packets start and how sure
    // the decoder is of them.
    TapeScanReport TapeScan();

private:
    PacketSourceSettings settings_;
    CaptureGeometry geometry_;
    bool t42_ = false;
    std::string name_;
    std::unique_ptr<CaptureDecoding> decoding_;
    std::unique_ptr<TapeDecoding> tape_;
};

}  // namespace teleslice
