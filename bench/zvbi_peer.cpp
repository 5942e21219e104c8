// libzvbi's raw decoder on our frames. libzvbi 0.2.41 decodes teletext from
// a single field only when that field is described as field 2 (its field-1
// teletext range starts at line 6, ours at 5), so the 18 lines go in as
// lines 318 to 335 behind one blank field-1 line, and `strict` is 0.
#include "bench/zvbi_peer.h"

#include <libzvbi.h>

#include <cstring>

namespace {

constexpr int kFirstField2Line = 318;  // line 5 of the second field, 625-line numbering
constexpr int kDummyField1Line = 5;

class Zvbi final : public ZvbiDecoder {
public:
    explicit Zvbi(const synth::SynthFrame& frame) {
        const KS_VBIINFOHEADER& vbi = frame.Info().VBIInfoHeader;
        lines_ = vbi.EndLine - vbi.StartLine + 1;
        stride_ = vbi.StrideInBytes;
        vbi_raw_decoder_init(&decoder_);
        decoder_.scanning = 625;
        decoder_.sampling_format = VBI_PIXFMT_YUV420;  // 8-bit luminance
        decoder_.sampling_rate = static_cast<int>(vbi.SamplingFrequency);
        decoder_.bytes_per_line = static_cast<int>(stride_);
        // Sample 0 sits 6 µs (35 MHz) or 9.6 µs (27 MHz) after 0H, so the
        // synthesiser's default run-in starts about 10.3 µs after 0H, as on air.
        decoder_.offset = vbi.SamplingFrequency == synth::kRate27MHz ? 258 : 215;
        decoder_.start[0] = kDummyField1Line;
        decoder_.count[0] = 1;
        decoder_.start[1] = kFirstField2Line;
        decoder_.count[1] = static_cast<int>(lines_);
        decoder_.interlaced = FALSE;
        decoder_.synchronous = TRUE;
        vbi_raw_decoder_add_services(&decoder_, VBI_SLICED_TELETEXT_B, 0);
        raw_.assign(size_t{stride_} * (lines_ + 1), 16);  // the blank line first
        sliced_.resize(2 * (lines_ + 1));
    }
    ~Zvbi() override { vbi_raw_decoder_destroy(&decoder_); }

    void Load(const synth::SynthFrame& frame) override {
        std::memcpy(raw_.data() + stride_, frame.Samples().data(), size_t{stride_} * lines_);
    }

    int Decode(std::vector<DecodedPacket>* packets) override {
        const int found = vbi_raw_decode(&decoder_, raw_.data(), sliced_.data());
        if (packets) {
            packets->clear();
            for (int n = 0; n < found; ++n) {
                DecodedPacket p{static_cast<ULONG>(sliced_[n].line - kFirstField2Line), {}};
                std::memcpy(p.packet.data(), sliced_[n].data, p.packet.size());
                packets->push_back(p);
            }
        }
        return found;
    }

private:
    vbi_raw_decoder decoder_{};
    ULONG lines_ = 0;
    ULONG stride_ = 0;
    std::vector<uint8_t> raw_;
    std::vector<vbi_sliced> sliced_;
};

}  // namespace

std::unique_ptr<ZvbiDecoder> ZvbiDecoder::Create(const synth::SynthFrame& frame) {
    return std::make_unique<Zvbi>(frame);
}

std::string ZvbiDecoder::Unavailable() { return {}; }
