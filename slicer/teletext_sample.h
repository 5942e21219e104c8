// The teletext sample: the 872-byte unit the output stream hands to its
// consumer, a header copied from the input frame and one record per line
// on which a packet was decoded.
#pragma once

#include "platform/vbi_media.h"

constexpr ULONG kTeletextSampleSize = 872;         // bytes of one output buffer
constexpr ULONG kTeletextSampleHeaderSize = 40;    // header bytes before the first record
constexpr ULONG kTeletextLineRecordSize = 46;      // 2 + 2 + 42 bytes
constexpr ULONG kTeletextPacketSize = 42;          // bytes after the framing code
constexpr ULONG kTeletextMaxLines = 18;            // lines 5 to 22 of one field

// Layout only: records follow each other with no padding and the buffer may
// sit at any address, so the slicer stores every field byte by byte,
// little-endian.
struct TeletextLineRecord {
    USHORT FieldFlags;  // dwFrameFlags & 0x0F
    USHORT LineNumber;  // StartLine + line index, wrapping at 16 bits
    UCHAR Packet[kTeletextPacketSize];
};

struct TeletextSample {
    ULONG Channel;      // tuner channel when the frame flags a tuner change, else 0
    ULONG CountryCode;  // likewise
    ULONG VideoStandard;
    ULONG SamplingFrequency;  // Hz
    PLATFORM_ALIGN8 LONGLONG PictureNumber;
    PLATFORM_ALIGN8 LONGLONG DropCount;
    USHORT LineCount;  // records that follow
    UCHAR Reserved[6];  // never written
    TeletextLineRecord Records[kTeletextMaxLines];
};

static_assert(sizeof(TeletextLineRecord) == kTeletextLineRecordSize, "a line record is 46 bytes");
static_assert(offsetof(TeletextSample, LineCount) == 32, "line count at offset 32");
static_assert(offsetof(TeletextSample, Records) == kTeletextSampleHeaderSize, "records start at 40");
static_assert(sizeof(TeletextSample) == kTeletextSampleSize,
              "18 records (868 bytes) padded to the 872-byte sample");
