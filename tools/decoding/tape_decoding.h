// Reading a capture through the tape decoder (tape::TapeDecoder), for worn,
// band-limited recordings the codec cannot read: every teletext line of
// every field (no line schedule), 8- or 16-bit samples at any rate. Fields
// are decoded in groups of kFieldsPerDecoder, each by a decoder of its own
// (it learns the line's channel as it goes); groups go to worker threads
// and their packets are passed on in field order, so the output is the same
// bytes for any number of workers. The packet source is its user.
#pragma once

#include "tools/decoding/packet_source.h"
#include "tools/decoding/summary.h"
#include "tools/files/capture.h"
#include "tools/files/io.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tape {
struct LineFormat;
}

namespace teleslice {

// Fields a decoder reads before the next group starts with a fresh one: a
// fifth of a second of PAL. The decoder's channel model settles within a
// few lines, so a group loses little to its start (on the real VHS capture,
// groups of 5 fields change 3 of its 5040 bytes), and groups this small keep
// every worker busy on short captures. Fixed, whatever the workers, so that
// their number does not change a byte.
constexpr unsigned kFieldsPerDecoder = 10;

// A packet the tape decoder gave: a line it locked to.
struct TapePacket {
    uint64_t fieldIndex = 0;    // in the capture, from 0 (the picture number a sample would carry)
    int64_t framesDropped = 0;  // so far, by the capture's frame counter
    uint16_t lineNumber = 0;
    uint16_t fieldFlags = 0;    // the field 1 / field 2 bits, as a record carries them
    Packet bytes{};
    PacketMarks marks;
    uint32_t corrected = 0;     // bytes whose allowed value differs from the bits as detected
    uint32_t doubtful = 0;      // bytes marked doubtful
};

class TapePacketConsumer {
public:
    virtual ~TapePacketConsumer() = default;
    virtual void Consume(const TapePacket& packet) = 0;
};

struct TapeCounts {
    CaptureCounts capture;
    uint32_t linesPerField = 0;   // the teletext lines of a field, each decoded
    uint64_t lines = 0;           // lines decoded
    uint64_t linesLocked = 0;     // lines that gave a packet
    uint64_t bytesCorrected = 0;  // of those packets
    uint64_t bytesDoubtful = 0;
};

// The tape decoder's view of a capture's lines. Throws UsageError, naming
// the limit, when it cannot read them (the geometry comes from the command
// line).
tape::LineFormat TapeLineFormat(const CaptureGeometry& geometry);

class TapeDecoding {
public:
    // workers: threads the groups of fields are decoded in (1: this one);
    // fieldsPerDecoder: see kFieldsPerDecoder (tests make it smaller).
    TapeDecoding(const std::string& input, const CaptureGeometry& geometry, unsigned workers,
                 unsigned fieldsPerDecoder = kFieldsPerDecoder);
    ~TapeDecoding();
    // Every packet to consumer, in field and line order. Warns of a tail,
    // of an input that looks like a T42 file (see CaptureDecoding::Run),
    // and when no line locked.
    TapeCounts Run(TapePacketConsumer& consumer, bool commandReadsT42);

private:
    CaptureGeometry geometry_;
    unsigned workers_;
    unsigned fieldsPerDecoder_;
    std::unique_ptr<InputFile> input_;
};

}  // namespace teleslice
