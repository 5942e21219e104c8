// Input frames for the data path, drawn by the signal synthesiser, and
// readers for the teletext samples that come back.
#pragma once

#include "host/stream_class_host.h"
#include "synth/vbi_synth.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

// A synthesised frame as the host sends it: its frame information, samples,
// and the timing fields of its stream header.
host::InputFrame ToInputFrame(const synth::SynthFrame& frame);

// Range A's geometry (lines 5 to 22, 2000 samples at 35.46895 MHz, PAL B)
// with a test packet (seeded by seed + line index) on each listed line index.
host::InputFrame TeletextFrame(std::initializer_list<ULONG> lineIndices, uint32_t seed = 1);

// The same geometry without any teletext.
host::InputFrame BlankFrame();

// Packet a TeletextFrame with this seed carries on line index i.
synth::TeletextPacket FramePacket(ULONG lineIndex, uint32_t seed = 1);

// Fields of a teletext sample in an output buffer.
USHORT SampleLineCount(std::span<const uint8_t> sample);
USHORT SampleRecordLine(std::span<const uint8_t> sample, ULONG record);
synth::TeletextPacket SampleRecordPacket(std::span<const uint8_t> sample, ULONG record);
