// Writing the teletext sample: header and line records, stored byte by byte
// in little-endian order because records sit at unaligned offsets (40 + 46 n)
// and the buffer's alignment is the consumer's.
#include "slicer/teletext_sample.h"

namespace {

void Store16(UCHAR* at, USHORT value) {
    at[0] = static_cast<UCHAR>(value);
    at[1] = static_cast<UCHAR>(value >> 8);
}

void Store32(UCHAR* at, ULONG value) {
    for (ULONG b = 0; b < 4; ++b) at[b] = static_cast<UCHAR>(value >> (8 * b));
}

void Store64(UCHAR* at, LONGLONG value) {
    ULONGLONG bits = static_cast<ULONGLONG>(value);
    for (ULONG b = 0; b < 8; ++b) at[b] = static_cast<UCHAR>(bits >> (8 * b));
}

}  // namespace

void WriteTeletextSampleHeader(UCHAR* output, const KS_VBI_FRAME_INFO& info) {
    // Tuner information is only meaningful in a frame that announces a change.
    const bool tunerChanged = (info.dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE) != 0;
    Store32(output + kSampleChannelOffset, tunerChanged ? info.TvTunerChangeInfo.dwChannel : 0);
    Store32(output + kSampleCountryCodeOffset, tunerChanged ? info.TvTunerChangeInfo.dwCountryCode : 0);
    Store32(output + kSampleVideoStandardOffset, info.VBIInfoHeader.VideoStandard);
    Store32(output + kSampleSamplingFrequencyOffset, info.VBIInfoHeader.SamplingFrequency);
    Store64(output + kSamplePictureNumberOffset, info.PictureNumber);
    Store64(output + kSampleDropCountOffset, info.DropCount);
    WriteTeletextLineCount(output, 0);
}

void WriteTeletextLineCount(UCHAR* output, USHORT lineCount) {
    Store16(output + kSampleLineCountOffset, lineCount);
}

void WriteTeletextLineRecord(UCHAR* record, USHORT fieldFlags, USHORT lineNumber,
                             const UCHAR packet[kTeletextPacketSize]) {
    Store16(record + kRecordFieldFlagsOffset, fieldFlags);
    Store16(record + kRecordLineNumberOffset, lineNumber);
    for (ULONG b = 0; b < kTeletextPacketSize; ++b) record[kRecordPacketOffset + b] = packet[b];
}
