// The peer the benchmark measures the slicer against: libzvbi's raw
// decoder, set up for the same frames. Built from zvbi_peer.cpp where
// libzvbi is installed, from zvbi_peer_absent.cpp where it is not.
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
    // Takes in the samples of frame (laid out as at creation), outside the
    // timed loop: libzvbi wants the blank field-1 line in front of them.
    virtual void Load(const synth::SynthFrame& frame) = 0;
    // Decodes the loaded frame; returns the packets found and, when asked,
    // what they were.
    virtual int Decode(std::vector<DecodedPacket>* packets = nullptr) = 0;
};
