// Where libzvbi is not installed the benchmark measures the slicer alone.
#include "bench/zvbi_peer.h"

std::unique_ptr<ZvbiDecoder> ZvbiDecoder::Create(const synth::SynthFrame&) { return nullptr; }

std::string ZvbiDecoder::Unavailable() {
    return "libzvbi not found at build time (pkg-config zvbi-0.2; Debian: libzvbi-dev): no comparison";
}
