// libzvbi's raw decoder on our frames, and its synthesiser drawing them.
// libzvbi 0.2.41 decodes teletext from a single field only when that field
// is described as field 2 (its field-1 teletext range starts at line 6,
// ours at 5), so the 18 lines go in as lines 318 to 335 behind one blank
// field-1 line, and `strict` is 0.
#include "bench/zvbi_peer.h"

#include <libzvbi.h>

#include <cstring>

namespace {

constexpr int kFirstField2Line = 318;  // line 5 of the second field, 625-line numbering
constexpr int kDummyField1Line = 5;

// The frame's geometry as libzvbi describes it. Sample 0 sits 6 µs
// (35 MHz) or 9.6 µs (27 MHz) after 0H, so a run-in about 10.3 µs after 0H,
// as on air, falls where the synthesiser's default one does.
void DescribeFrame(const synth::SynthFrame& frame, vbi_raw_decoder& par) {
    const KS_VBIINFOHEADER& vbi = frame.Info().VBIInfoHeader;
    par.scanning = 625;
    par.sampling_format = VBI_PIXFMT_YUV420;  // 8-bit luminance
    par.sampling_rate = static_cast<int>(vbi.SamplingFrequency);
    par.bytes_per_line = static_cast<int>(vbi.StrideInBytes);
    par.offset = vbi.SamplingFrequency == kRate27MHz ? 258 : 215;
    par.start[0] = kDummyField1Line;
    par.count[0] = 1;
    par.start[1] = kFirstField2Line;
    par.count[1] = static_cast<int>(vbi.EndLine - vbi.StartLine + 1);
    par.interlaced = FALSE;
    par.synchronous = TRUE;
}

class Zvbi final : public ZvbiDecoder {
public:
    explicit Zvbi(const synth::SynthFrame& frame) {
        const KS_VBIINFOHEADER& vbi = frame.Info().VBIInfoHeader;
        lines_ = vbi.EndLine - vbi.StartLine + 1;
        stride_ = vbi.StrideInBytes;
        vbi_raw_decoder_init(&decoder_);
        DescribeFrame(frame, decoder_);
        vbi_raw_decoder_add_services(&decoder_, VBI_SLICED_TELETEXT_B, 0);
        sliced_.resize(2 * (lines_ + 1));
    }
    ~Zvbi() override { vbi_raw_decoder_destroy(&decoder_); }

    void Load(const std::vector<synth::SynthFrame>& frames) override {
        raws_.clear();
        for (const synth::SynthFrame& frame : frames) {
            std::vector<uint8_t> raw(size_t{stride_} * (lines_ + 1), 16);  // the blank line first
            std::memcpy(raw.data() + stride_, frame.Samples().data(), size_t{stride_} * lines_);
            raws_.push_back(std::move(raw));
        }
    }

    int Decode(size_t index, std::vector<DecodedPacket>* packets) override {
        const int found = vbi_raw_decode(&decoder_, raws_[index].data(), sliced_.data());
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
    std::vector<std::vector<uint8_t>> raws_;
    std::vector<vbi_sliced> sliced_;
};

}  // namespace

std::unique_ptr<ZvbiDecoder> ZvbiDecoder::Create(const synth::SynthFrame& frame) {
    return std::make_unique<Zvbi>(frame);
}

std::string ZvbiDecoder::Unavailable() { return {}; }

bool DrawWithZvbi(synth::SynthFrame& frame, const std::vector<DecodedPacket>& packets, unsigned noiseAmplitude,
                  unsigned seed) {
    vbi_raw_decoder par;
    vbi_raw_decoder_init(&par);
    DescribeFrame(frame, par);
    const size_t stride = frame.Info().VBIInfoHeader.StrideInBytes;
    const size_t lines = static_cast<size_t>(par.count[1]);
    std::vector<vbi_sliced> sliced;
    for (const DecodedPacket& p : packets) {
        vbi_sliced s{};
        s.id = VBI_SLICED_TELETEXT_B;
        s.line = static_cast<unsigned>(kFirstField2Line) + p.lineIndex;
        std::memcpy(s.data, p.packet.data(), p.packet.size());
        sliced.push_back(s);
    }
    // Blank 16, white 235: 8-bit luminance as ITU-R BT.601 codes it.
    std::vector<uint8_t> raw(stride * (lines + 1));
    bool drawn = vbi_raw_vbi_image(raw.data(), raw.size(), &par, 16, 235, FALSE, sliced.data(),
                                   static_cast<unsigned>(sliced.size()));
    // Noise from 0 to 5 MHz, about the band of a video signal.
    if (drawn && noiseAmplitude > 0) drawn = vbi_raw_add_noise(raw.data(), &par, 0, 5000000, noiseAmplitude, seed);
    vbi_raw_decoder_destroy(&par);
    if (!drawn) return false;
    std::memcpy(frame.Samples().data(), raw.data() + stride, stride * lines);
    return true;
}
