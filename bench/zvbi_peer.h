// The peer the benchmark measures the slicer against: libzvbi's raw
// decoder, set up for the same frames, and libzvbi's own raw VBI
// synthesiser, which draws captures the way that library expects them.
// Built from zvbi_peer.cpp where libzvbi is installed, from
// zvbi_peer_absent.cpp where it is not.
#pragma once

#include "synth/vbi_synth.h"

#include <memory>
#include <string>
#include <vector>

struct DecodedPacket {
    ULONG lineIndex;  // within the frame
    synth::TeletextPacket packet;
};

class ZvbiDecoder {
public:
    // A decoder for frames laid out like frame; null where libzvbi is absent.
    static std::unique_ptr<ZvbiDecoder> Create(const synth::SynthFrame& frame);
    // Why there is no decoder, for the report.
    static std::string Unavailable();

    virtual ~ZvbiDecoder() = default;
    // Takes in the samples of frames (each laid out as at creation), outside
    // the timed loop: libzvbi wants the blank field-1 line in front of them.
    virtual void Load(const std::vector<synth::SynthFrame>& frames) = 0;
    // Decodes loaded frame `index`; returns the packets found and, when
    // asked, what they were.
    virtual int Decode(size_t index, std::vector<DecodedPacket>* packets = nullptr) = 0;
};

// Draws the samples of frame's lines with libzvbi's synthesiser
// (vbi_raw_vbi_image): the lines listed in packets carry them, the others
// are blank; with noiseAmplitude > 0, vbi_raw_add_noise adds band-limited
// noise of that amplitude drawn from seed. False where libzvbi is absent.
bool DrawWithZvbi(synth::SynthFrame& frame, const std::vector<DecodedPacket>& packets, unsigned noiseAmplitude,
                  unsigned seed);
