/*
 * Describes how raw VBI captures are laid out and reads them a field at a time. The tables and
 * parsers turn names and numbers into the parts of a CaptureGeometry; GeometryProblem must accept
 * it before a CaptureReader is built, as the reader divides by its sizes and offsets into lines by
 * its shift. In the reader, Next takes fields from the current block, Refill fetches the next
 * block from ReadAhead, CountFrame follows the frame counter and Prepare shifts or restrides lines
 * where needed. blockStart_, blockBytes_ and position_ tie these together and say how much of the
 * capture has been used.
 */
#include "tools/files/capture.h"

#include "platform/vbi_media.h"
#include "slicer/line_slicer.h"
#include "streams/formats.h"
#include "synth/tape_channel.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace teleslice {

namespace {

// The limits of the driver's format check at open: first line 5, last line
// 22, 1440 to 2270 samples per line, a standard of VideoStandardMask.
constexpr uint32_t kDriverFirstLine = kVbiFirstLine;
constexpr uint32_t kDriverLastLine = kVbiLastLine;
constexpr uint32_t kDriverMinSamples = kMinSamplesPerLine;
constexpr uint32_t kDriverMaxSamples = kMaxSamplesPerLine;

// Whole frames, at least one, read at a time, ahead on a thread of its own.
// Reads into a block that stays in the cache beat mapping the file: the
// slicer then finds its samples hot rather than behind page faults (measured
// on a 3.6 GB capture).
constexpr size_t kReadBlockBytes = 1 << 20;
constexpr uint32_t kFrameCounterBytes = 4;

// The layouts the cards' drivers deliver. Both fields of a frame come in one
// block; line numbers are those of the first field.
constexpr CaptureGeometry k2048x16 = {.samplingRate = kRate35MHz,
                                      .samplesPerLine = 2048,
                                      .stride = 2048,
                                      .startLine = 7,
                                      .lines = 16,
                                      .fieldsPerFrame = 2,
                                      .frameCounter = true};
constexpr CaptureGeometry k2048x18 = {.samplingRate = kRate35MHz,
                                      .samplesPerLine = 2048,
                                      .stride = 2048,
                                      .startLine = kVbiFirstLine,
                                      .lines = kVbiLinesPerFrame,
                                      .fieldsPerFrame = 2};
constexpr CaptureGeometry kSaa7134 = {.samplingRate = kRate27MHz,
                                      .samplesPerLine = kRangeBSamplesPerLine,
                                      .stride = kRangeBSamplesPerLine,
                                      .startLine = 7,
                                      .lines = 16,
                                      .fieldsPerFrame = 2};
// A .tbc of an RF capture holds whole fields, every line of the picture
// from its sync: 313 lines of 1135 samples (a PAL line at 4fsc is 1135.0064
// samples), one field to a block.
constexpr CaptureGeometry kTbc = {.samplingRate = synth::kRate4fscPal,
                                  .samplesPerLine = 1135,
                                  .sampleBits = 16,
                                  .stride = 1135 * 2,
                                  .startLine = 1,
                                  .lines = 313,
                                  .teletextFirstLine = 6,
                                  .teletextLastLine = 22};

// The first entry is the default, since DefaultPreset takes index 0. Keep the array's size in step
// with the entries: one too large compiles, and leaves a preset with an empty name at the end.
constexpr std::array<Preset, 10> kPresets = {{
    {
        .name = "range-a",
        .description = "the codec's own range A: 35,468,950 Hz, 2000 samples, lines 5-22, one field per block",
        .geometry = {.samplingRate = kRate35MHz,
                     .samplesPerLine = kRangeASamplesPerLine,
                     .stride = kRangeASamplesPerLine,
                     .startLine = kVbiFirstLine,
                     .lines = kVbiLinesPerFrame},
    },
    {
        .name = "27mhz",
        .description = "27 MHz, 1440 samples, lines 5-22, one field per block",
        .geometry = {.samplingRate = kRate27MHz,
                     .samplesPerLine = kRangeBSamplesPerLine,
                     .stride = kRangeBSamplesPerLine,
                     .startLine = kVbiFirstLine,
                     .lines = kVbiLinesPerFrame},
    },
    {
        .name = "2048x16",
        .description = "35,468,950 Hz, 2048 samples, lines 7-22 of both fields in one frame, "
                       "a frame counter in the last 4 bytes of each frame",
        .geometry = k2048x16,
    },
    {
        .name = "2048x18",
        .description = "35,468,950 Hz, 2048 samples, lines 5-22 of both fields in one frame",
        .geometry = k2048x18,
    },
    {.name = "bt8x8", .description = "bt848/bt878 cards: the same as 2048x16", .geometry = k2048x16},
    {.name = "cx88", .description = "cx2388x cards: the same as 2048x18", .geometry = k2048x18},
    {
        .name = "saa7134",
        .description = "saa7134 cards: 27 MHz, 1440 samples, lines 7-22 of both fields in one frame",
        .geometry = kSaa7134,
    },
    {.name = "saa7131", .description = "saa7131 cards: the same as saa7134", .geometry = kSaa7134},
    {.name = "cx23885", .description = "cx23885 cards: the same as saa7134", .geometry = kSaa7134},
    {
        .name = "tbc",
        .description = "the .tbc fields of ld-decode or vhs-decode: 16-bit little-endian samples at "
                       "17,734,475 Hz (4fsc PAL), 1135 a line, whole fields of 313 lines with teletext "
                       "on lines 6-22, one field per block",
        .geometry = kTbc,
    },
}};

// Names are matched against Normalised text, so they must be in lower case with hyphens or they
// are never found.
constexpr std::array<VideoStandardName, 20> kStandards = {{
    {"ntsc-m", KS_AnalogVideo_NTSC_M},
    {"ntsc-m-j", KS_AnalogVideo_NTSC_M_J},
    {"ntsc-443", KS_AnalogVideo_NTSC_433},  // 4.43 MHz colour, whatever the platform's name says
    {"pal-b", KS_AnalogVideo_PAL_B},
    {"pal-d", KS_AnalogVideo_PAL_D},
    {"pal-g", KS_AnalogVideo_PAL_G},
    {"pal-h", KS_AnalogVideo_PAL_H},
    {"pal-i", KS_AnalogVideo_PAL_I},
    {"pal-m", KS_AnalogVideo_PAL_M},
    {"pal-n", KS_AnalogVideo_PAL_N},
    {"pal-60", KS_AnalogVideo_PAL_60},
    {"secam-b", KS_AnalogVideo_SECAM_B},
    {"secam-d", KS_AnalogVideo_SECAM_D},
    {"secam-g", KS_AnalogVideo_SECAM_G},
    {"secam-h", KS_AnalogVideo_SECAM_H},
    {"secam-k", KS_AnalogVideo_SECAM_K},
    {"secam-k1", KS_AnalogVideo_SECAM_K1},
    {"secam-l", KS_AnalogVideo_SECAM_L},
    {"secam-l1", KS_AnalogVideo_SECAM_L1},
    {"pal-n-combo", KS_AnalogVideo_PAL_N_COMBO},
}};

// The whole text must be one number that fits in 32 bits: "0x13" gives 19, while "12a", "-1",
// "4294967296" and an empty text give nothing. A bare "0x" is too short for the hexadecimal branch
// and fails as decimal, at the x.
std::optional<uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string Normalised(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::span<const Preset> Presets() { return kPresets; }

// The match is exact, case included. The pointer is into the constant table and stays valid for
// the life of the program; null means no such preset.
const Preset* FindPreset(std::string_view name) {
    for (const auto& preset : kPresets)
        if (preset.name == name) return &preset;
    return nullptr;
}

const Preset& DefaultPreset() { return kPresets[0]; }

std::span<const VideoStandardName> VideoStandards() { return kStandards; }

// Names are tried first. A number is passed on without a check that it is a known standard;
// DriverLimitsBroken is where it is held against the codec's mask.
std::optional<uint32_t> ParseVideoStandard(std::string_view text) {
    const std::string name = Normalised(text);
    for (const auto& standard : kStandards)
        if (standard.name == name) return standard.value;
    return ParseNumber(text);
}

std::string VideoStandardText(uint32_t value) {
    for (const auto& standard : kStandards)
        if (standard.value == value) return fmt::format("{} (0x{:X})", standard.name, value);
    return fmt::format("0x{:X}", value);
}

// Empty flags mean either alternating fields or a failed parse, so the caller must go by the
// return value.
bool ParseFieldFlags(std::string_view text, std::optional<uint32_t>& flags) {
    flags.reset();
    if (Normalised(text) == "alternate") return true;
    flags = ParseNumber(text);
    return flags.has_value();
}

// The checks are ordered so that later ones can rely on earlier ones: sampleBits is settled before
// LineBytes uses it, and lines is known not to be 0 before the last line is worked out. The zero
// checks also matter to CaptureReader, which divides by the frame and field sizes and takes field
// numbers modulo fieldsPerFrame.
std::string GeometryProblem(const CaptureGeometry& g) {
    if (g.samplingRate == 0) return "the sampling rate must not be 0";
    if (g.samplesPerLine == 0) return "samples per line must not be 0";
    if (g.sampleBits != 8 && g.sampleBits != 16)
        return fmt::format("samples are of 8 or 16 bits, not {}", g.sampleBits);
    if (g.stride < g.LineBytes())
        return g.sampleBits == 8 ? fmt::format("the stride {} is less than the {} samples per line", g.stride,
                                               g.samplesPerLine)
                                 : fmt::format("the stride {} is less than the {} bytes of {} 16-bit samples",
                                               g.stride, g.LineBytes(), g.samplesPerLine);
    if (g.lines == 0) return "lines per field must not be 0";
    if (g.fieldsPerFrame == 0) return "fields per frame must not be 0";
    if (g.startLine + uint64_t{g.lines} - 1 > 0xFFFF) return "the last line number does not fit in 16 bits";
    if (g.FrameBytes() > (uint64_t{1} << 30)) return "a frame of more than 1 GiB is not a VBI capture";
    // Prepare copies from inside the line, so a shift either way must leave at least one sample:
    // 1999 of 2000 passes, 2000 does not. Negating in 64 bits keeps the lowest int32_t value from
    // overflowing.
    if (g.shift >= static_cast<int64_t>(g.samplesPerLine) || -int64_t{g.shift} >= g.samplesPerLine)
        return fmt::format("a shift of {} samples leaves nothing of {}-sample lines", g.shift, g.samplesPerLine);
    if (g.frameCounter && g.FrameBytes() < kFrameCounterBytes) return "a frame is too small to hold a frame counter";
    if (g.TeletextFirstLine() < g.startLine || g.TeletextLastLine() > g.EndLine() ||
        g.TeletextFirstLine() > g.TeletextLastLine())
        return fmt::format("the teletext lines {}-{} are not within the field's lines {}-{}", g.TeletextFirstLine(),
                           g.TeletextLastLine(), g.startLine, g.EndLine());
    return {};
}

std::string CodecSampleProblem(const CaptureGeometry& g) {
    if (g.sampleBits == 8) return {};
    return fmt::format("the codec reads 8-bit samples only, and this capture's are {}-bit; "
                       "the tape decoder (--decoder tape) reads them",
                       g.sampleBits);
}

std::vector<std::string> DriverLimitsBroken(const CaptureGeometry& g) {
    std::vector<std::string> broken;
    if ((g.videoStandard & VideoStandardMask) == 0)
        broken.push_back(fmt::format("video standard {} is not one the codec takes (0x{:X}: PAL, SECAM, NTSC 4.43)",
                                     VideoStandardText(g.videoStandard), VideoStandardMask));
    if (g.startLine < kDriverFirstLine)
        broken.push_back(fmt::format("start line {} is below {}", g.startLine, kDriverFirstLine));
    if (g.EndLine() > kDriverLastLine)
        broken.push_back(fmt::format("last line {} (start line {} + {} lines - 1) is above {}", g.EndLine(),
                                     g.startLine, g.lines, kDriverLastLine));
    if (g.samplesPerLine < kDriverMinSamples || g.samplesPerLine > kDriverMaxSamples)
        broken.push_back(fmt::format("samples per line {} is outside {}..{}", g.samplesPerLine, kDriverMinSamples,
                                     kDriverMaxSamples));
    return broken;
}

// A result other than g.stride makes CaptureReader copy each line.
uint32_t CodecLineStride(const CaptureGeometry& g) {
    // Samples the codec cannot read are handed out as they are.
    if (g.stride <= kDifferenceBufferEntries || !CodecSampleProblem(g).empty()) return g.stride;
    // The slicer reads no further into a line than its difference buffer.
    return std::min(g.samplesPerLine, kDifferenceBufferEntries);
}

CaptureReader::CaptureReader(InputFile& input, const CaptureGeometry& geometry, bool wholeLines)
    : input_(input), geometry_(geometry) {
    const uint64_t frame = geometry.FrameBytes();
    // Blocks are cut to whole frames: at 36,000 bytes a frame, 29 fit in 1 MiB, so the block is
    // 1,044,000 bytes. A frame larger than 1 MiB gets a block to itself.
    const uint64_t frames = std::max<uint64_t>(1, kReadBlockBytes / frame);
    blockCapacity_ = frames * frame;
    lineStride_ = wholeLines ? geometry.stride : CodecLineStride(geometry);
    rewrite_ = geometry.shift != 0 || lineStride_ != geometry.stride;
    // A field handed out as it was read, one to a block: read into a buffer
    // of its own, which the driver's input request can take over.
    pieces_ = !rewrite_ && geometry.FieldBytes() == frame;
    readAhead_ = std::make_unique<ReadAhead>(input, blockCapacity_, pieces_ ? frame : 0);
    if (rewrite_) field_.resize(uint64_t{lineStride_} * geometry.lines);
}

// Moves on to the next block; false means the capture has no more bytes. blockStart_ must advance
// by the old blockBytes_ before that is overwritten, or BytesRead would be wrong.
bool CaptureReader::Refill() {
    if (ended_) return false;
    // Reads fill the block unless the input ends, so a block holds whole
    // frames until the last one.
    blockStart_ += blockBytes_;
    position_ = 0;
    if (pieces_) {
        blockBytes_ = readAhead_->NextPieces();
    } else {
        const auto block = readAhead_->Next();
        block_ = block.data();
        blockBytes_ = block.size();
    }
    // A short block is the last. When the capture ends exactly on a block boundary, this shows
    // only at the following refill, which gets 0 bytes.
    if (blockBytes_ < blockCapacity_) ended_ = true;
    return blockBytes_ > 0;
}

// The counter is little-endian, in the frame's last 4 bytes. The first one only sets the starting
// point; after that a step of 1 is normal, and going from 10 to 13 adds 2 dropped frames.
void CaptureReader::CountFrame(const uint8_t* frame) {
    const uint8_t* c = frame + geometry_.FrameBytes() - kFrameCounterBytes;
    const uint32_t counter = uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    if (lastCounter_) {
        // Unsigned subtraction carries over the counter's wrap: 0xFFFFFFFF to 0 is a step of 1.
        // Going from 13 back to 10 gives a huge step and so counts as a jump.
        const uint32_t step = counter - *lastCounter_;
        // A step backwards or an absurd one is a counter reset, not drops.
        if (step == 0 || step > (1u << 20))
            ++counterJumps_;
        else
            framesDropped_ += step - 1;
    }
    lastCounter_ = counter;
}

// Returns the field as read, or the rewritten copy in field_, which the next call overwrites; this
// is one reason a view lasts only until then.
const uint8_t* CaptureReader::Prepare(const uint8_t* field) {
    if (!rewrite_) return field;
    const int64_t shift = geometry_.shift;
    const int64_t samples = geometry_.samplesPerLine;
    const size_t size = geometry_.SampleBytes();  // bytes of a sample
    // Copies of one sample, n times over.
    const auto fill = [size](uint8_t* to, const uint8_t* sample, int64_t n) {
        if (size == 1) std::memset(to, sample[0], static_cast<size_t>(n));
        for (int64_t i = 0; size > 1 && i < n; ++i) std::memcpy(to + i * size, sample, size);
    };
    for (uint32_t line = 0; line < geometry_.lines; ++line) {
        const uint8_t* src = field + uint64_t{line} * geometry_.stride;
        uint8_t* dst = field_.data() + uint64_t{line} * lineStride_;
        // dst[k] = src[k - shift] in samples, the line's first and last
        // samples standing in for what lies before and after it.
        const int64_t width = lineStride_ / size;
        // With 2000 samples in and out, a shift of 2 gives pad 2, from 0 and count 1998; a shift
        // of -3 gives pad 0, from 3 and count 1997, and the last sample fills the remaining 3.
        const int64_t pad = std::clamp<int64_t>(shift, 0, width);
        fill(dst, src, pad);
        const int64_t from = std::max<int64_t>(0, -shift);
        // Limited both by what the source line still holds and by the room left, as the stride
        // handed out may be wider or narrower than the line.
        const int64_t count = std::clamp<int64_t>(std::min(samples - from, width - pad), 0, width);
        std::memcpy(dst + pad * size, src + from * size, static_cast<size_t>(count) * size);
        fill(dst + (pad + count) * size, src + (samples - 1) * size, width - pad - count);
    }
    return field_.data();
}

std::optional<FieldView> CaptureReader::Next() {
    const uint64_t fieldBytes = geometry_.FieldBytes();
    if (position_ + fieldBytes > blockBytes_) {
        // Full blocks hold whole fields; only the last can end inside one.
        if (position_ < blockBytes_) {
            // The capture ends inside a field. Moving position_ to the end lets BytesRead include
            // the tail and sends a further call to Refill, which returns false because the short
            // block set ended_.
            tailBytes_ = blockBytes_ - position_;
            position_ = blockBytes_;
            return std::nullopt;
        }
        if (!Refill()) return std::nullopt;
        // The new block may hold less than one field: 29 whole fields of 36,000 bytes and 1,000
        // more bytes leave a last block of 1,000, which is all tail.
        if (fieldBytes > blockBytes_) {
            tailBytes_ = blockBytes_;
            position_ = blockBytes_;
            return std::nullopt;
        }
    }
    // With pieces_ set, each field is one piece, so the offset divides evenly into a piece number;
    // Refill leaves block_ unset then, and it must not be used.
    std::vector<uint8_t>* own = pieces_ ? &readAhead_->Piece(position_ / fieldBytes) : nullptr;
    const uint8_t* field = own != nullptr ? own->data() : block_ + position_;
    const bool firstOfFrame = fieldIndex_ % geometry_.fieldsPerFrame == 0;
    // The counter stands at the end of the frame, which may lie beyond its first field, so a frame
    // cut short after that field has none to read. Counting before the view is built gives the
    // fields of one frame the same framesDropped.
    if (geometry_.frameCounter && firstOfFrame && position_ + geometry_.FrameBytes() <= blockBytes_)
        CountFrame(field);
    position_ += fieldBytes;
    FieldView view{
        .index = fieldIndex_,
        .data = Prepare(field),
        .lineStride = lineStride_,
        .fieldFlags = geometry_.FieldFlags(fieldIndex_),
        .framesDropped = static_cast<int64_t>(framesDropped_),
        .bytes = own,
    };
    ++fieldIndex_;
    return view;
}

}  // namespace teleslice
