/*
 * Draws frames with the synthesiser and repackages them for the host, and reads teletext samples
 * back by byte offset. BlankFrame goes through TeletextFrame, which ends in ToInputFrame.
 * TeletextFrame takes its packets from FramePacket, so a test can compare FramePacket with what
 * SampleRecordPacket returns for the same line. The readers need a span that reaches past the
 * field they read.
 */
#include "tests/support/frames.h"

#include "slicer/teletext_sample.h"

#include <algorithm>
#include <cstring>

using host::InputFrame;

InputFrame ToInputFrame(const synth::SynthFrame& frame) {
    InputFrame input;
    input.info = frame.Info();
    input.samples = frame.Samples();
    input.presentationTime = frame.Header()->PresentationTime;
    input.duration = frame.Header()->Duration;
    input.optionsFlags = frame.Header()->OptionsFlags;
    return input;
}

// Seed and index are simply added, so index 4 with seed 1 and index 3 with seed 2 both give
// MakeTestPacket(5).
synth::TeletextPacket FramePacket(ULONG lineIndex, uint32_t seed) { return synth::MakeTestPacket(seed + lineIndex); }

InputFrame TeletextFrame(std::initializer_list<ULONG> lineIndices, uint32_t seed) {
    const synth::FrameLayout layout = synth::DefaultFrameLayout(kRate35MHz);
    std::vector<synth::LinePacket> packets;
    for (ULONG line : lineIndices) packets.push_back({line, FramePacket(line, seed)});
    return ToInputFrame(synth::MakeFrame(layout, synth::DefaultSignal(kRate35MHz), packets));
}

InputFrame BlankFrame() { return TeletextFrame({}); }

USHORT SampleLineCount(std::span<const uint8_t> sample) {
    USHORT count = 0;
    std::memcpy(&count, sample.data() + kSampleLineCountOffset, sizeof(count));
    return count;
}

USHORT SampleRecordLine(std::span<const uint8_t> sample, ULONG record) {
    USHORT line = 0;
    // Copied bytewise, since a field in a byte buffer need not be aligned for a USHORT.
    std::memcpy(&line, sample.data() + kTeletextSampleHeaderSize + record * kTeletextLineRecordSize + kRecordLineNumberOffset,
                sizeof(line));
    return line;
}

synth::TeletextPacket SampleRecordPacket(std::span<const uint8_t> sample, ULONG record) {
    synth::TeletextPacket packet{};
    const uint8_t* at = sample.data() + kTeletextSampleHeaderSize + record * kTeletextLineRecordSize + kRecordPacketOffset;
    std::copy(at, at + packet.size(), packet.begin());
    return packet;
}
