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

// Byte offsets within the sample and within one record.
constexpr ULONG kSampleChannelOffset = 0;
constexpr ULONG kSampleCountryCodeOffset = 4;
constexpr ULONG kSampleVideoStandardOffset = 8;
constexpr ULONG kSampleSamplingFrequencyOffset = 12;
constexpr ULONG kSamplePictureNumberOffset = 16;
constexpr ULONG kSampleDropCountOffset = 24;
constexpr ULONG kSampleLineCountOffset = 32;
constexpr ULONG kRecordFieldFlagsOffset = 0;
constexpr ULONG kRecordLineNumberOffset = 2;
constexpr ULONG kRecordPacketOffset = 4;

// Frame flags copied into every record: the field 1 / field 2 bits.
constexpr DWORD kRecordFieldFlagsMask = 0x0F;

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
static_assert(offsetof(TeletextSample, LineCount) == kSampleLineCountOffset, "line count at offset 32");
static_assert(offsetof(TeletextSample, Records) == kTeletextSampleHeaderSize, "records start at 40");
static_assert(offsetof(TeletextSample, PictureNumber) == kSamplePictureNumberOffset,
              "picture number at offset 16");
static_assert(offsetof(TeletextSample, DropCount) == kSampleDropCountOffset, "drop count at offset 24");
static_assert(offsetof(TeletextLineRecord, Packet) == kRecordPacketOffset, "packet at record offset 4");
static_assert(sizeof(TeletextSample) == kTeletextSampleSize,
              "18 records (868 bytes) padded to the 872-byte sample");

// Writes bytes 0 to 33 of the sample at output: the frame's tuner, standard,
// rate, picture and drop counts, and a line count of 0. Bytes 34 to 39 are
// left as they were.
void WriteTeletextSampleHeader(UCHAR* output, const KS_VBI_FRAME_INFO& info);

// Stores the line count at offset 32.
void WriteTeletextLineCount(UCHAR* output, USHORT lineCount);

// Writes one 46-byte record at record (any alignment).
void WriteTeletextLineRecord(UCHAR* record, USHORT fieldFlags, USHORT lineNumber,
                             const UCHAR packet[kTeletextPacketSize]);
