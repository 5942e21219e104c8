// Where libzvbi is not installed the benchmark measures the slicer alone,
// on the project's own frames or on captures libzvbi drew elsewhere.
#include "bench/zvbi_peer.h"

std::unique_ptr<ZvbiDecoder> ZvbiDecoder::Create(const synth::SynthFrame&) { return nullptr; }

std::string ZvbiDecoder::Unavailable() {
    return "libzvbi not found at build time (pkg-config zvbi-0.2; Debian: libzvbi-dev): no comparison";
}

bool DrawWithZvbi(synth::SynthFrame&, const std::vector<DecodedPacket>&, unsigned, unsigned) { return false; }
