// What `decode --decoder tape` writes of the tape decoder's packets, in the
// formats of the codec's samples (sample_writers.h): T42 packets; samples
// built from the packets of each field as the driver lays them out; records
// ending in one mark a byte; text whose lines name the doubtful bytes.
#pragma once

#include "tools/decoding/sample_writers.h"
#include "tools/decoding/tape_decoding.h"

#include <memory>
#include <string>

namespace teleslice {

// Marks in records: one character a byte of the packet, in its order.
inline constexpr char kTrustedMark = '.';
inline constexpr char kDoubtfulMark = '?';

// RecordLine, then a space and the 42 marks.
std::string TapeRecordLine(const TapePacket& packet);
// PacketLine, then, when any byte is doubtful, "  doubtful bytes: " and
// their indexes in the packet (0 and 1 are the address; a row's column c is
// byte c + 2), runs written as "12-14".
std::string TapePacketLine(const TapePacket& packet);

// A consumer that must see the end of the packets (samples are written a
// field at a time) has Finish called.
class TapePacketWriter : public TapePacketConsumer {
public:
    virtual void Finish() {}
};

// Throws UsageError for samples when a field has more teletext lines than a
// sample holds records (kTeletextMaxLines).
std::unique_ptr<TapePacketWriter> MakeTapePacketWriter(OutputFormat format, OutputFile& out,
                                                       const CaptureGeometry& geometry);

}  // namespace teleslice
