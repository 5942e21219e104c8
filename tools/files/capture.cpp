#include "tools/files/capture.h"

#include "platform/vbi_media.h"
#include "slicer/line_slicer.h"
#include "streams/formats.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace teleslice {

namespace {

constexpr uint32_t kPalRate = kVbiSamplingFrequency;  // Hz, the rate the codec's ranges announce
constexpr uint32_t k27MHzRate = kRate27MHz;           // Hz, ITU-R BT.601 sampling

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

constexpr std::array<Preset, 4> kPresets = {{
    {
        .name = "range-a",
        .description = "the codec's own range A: 35,468,950 Hz, 2000 samples, lines 5-22, one field per block",
        .geometry = {.samplingRate = kPalRate,
                     .samplesPerLine = kRangeASamplesPerLine,
                     .stride = kRangeASamplesPerLine,
                     .startLine = kVbiFirstLine,
                     .lines = kVbiLinesPerFrame},
    },
    {
        .name = "27mhz",
        .description = "27 MHz, 1440 samples, lines 5-22, one field per block",
        .geometry = {.samplingRate = k27MHzRate,
                     .samplesPerLine = kRangeBSamplesPerLine,
                     .stride = kRangeBSamplesPerLine,
                     .startLine = kVbiFirstLine,
                     .lines = kVbiLinesPerFrame},
    },
    {
        .name = "2048x16",
        .description = "35,468,950 Hz, 2048 samples, lines 7-22 of both fields in one frame, "
                       "a frame counter in the last 4 bytes of each frame",
        .geometry = {.samplingRate = kPalRate,
                     .samplesPerLine = 2048,
                     .stride = 2048,
                     .startLine = 7,
                     .lines = 16,
                     .fieldsPerFrame = 2,
                     .frameCounter = true},
    },
    {
        .name = "2048x18",
        .description = "35,468,950 Hz, 2048 samples, lines 5-22 of both fields in one frame",
        .geometry = {.samplingRate = kPalRate,
                     .samplesPerLine = 2048,
                     .stride = 2048,
                     .startLine = kVbiFirstLine,
                     .lines = kVbiLinesPerFrame,
                     .fieldsPerFrame = 2},
    },
}};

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

const Preset* FindPreset(std::string_view name) {
    for (const auto& preset : kPresets)
        if (preset.name == name) return &preset;
    return nullptr;
}

const Preset& DefaultPreset() { return kPresets[0]; }

std::span<const VideoStandardName> VideoStandards() { return kStandards; }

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

bool ParseFieldFlags(std::string_view text, std::optional<uint32_t>& flags) {
    flags.reset();
    if (Normalised(text) == "alternate") return true;
    flags = ParseNumber(text);
    return flags.has_value();
}

std::string GeometryProblem(const CaptureGeometry& g) {
    if (g.samplingRate == 0) return "the sampling rate must not be 0";
    if (g.samplesPerLine == 0) return "samples per line must not be 0";
    if (g.stride < g.samplesPerLine)
        return fmt::format("the stride {} is less than the {} samples per line", g.stride, g.samplesPerLine);
    if (g.lines == 0) return "lines per field must not be 0";
    if (g.fieldsPerFrame == 0) return "fields per frame must not be 0";
    if (g.startLine + uint64_t{g.lines} - 1 > 0xFFFF) return "the last line number does not fit in 16 bits";
    if (g.FrameBytes() > (uint64_t{1} << 30)) return "a frame of more than 1 GiB is not a VBI capture";
    if (g.shift >= static_cast<int64_t>(g.samplesPerLine) || -int64_t{g.shift} >= g.samplesPerLine)
        return fmt::format("a shift of {} samples leaves nothing of {}-sample lines", g.shift, g.samplesPerLine);
    if (g.frameCounter && g.FrameBytes() < kFrameCounterBytes) return "a frame is too small to hold a frame counter";
    return {};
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

uint32_t CodecLineStride(const CaptureGeometry& g) {
    if (g.stride <= kDifferenceBufferEntries) return g.stride;
    // The slicer reads no further into a line than its difference buffer.
    return std::min(g.samplesPerLine, kDifferenceBufferEntries);
}

CaptureReader::CaptureReader(InputFile& input, const CaptureGeometry& geometry)
    : input_(input), geometry_(geometry) {
    const uint64_t frame = geometry.FrameBytes();
    const uint64_t frames = std::max<uint64_t>(1, kReadBlockBytes / frame);
    blockCapacity_ = frames * frame;
    lineStride_ = CodecLineStride(geometry);
    rewrite_ = geometry.shift != 0 || lineStride_ != geometry.stride;
    // A field handed out as it was read, one to a block: read into a buffer
    // of its own, which the driver's input request can take over.
    pieces_ = !rewrite_ && geometry.FieldBytes() == frame;
    readAhead_ = std::make_unique<ReadAhead>(input, blockCapacity_, pieces_ ? frame : 0);
    if (rewrite_) field_.resize(uint64_t{lineStride_} * geometry.lines);
}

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
    if (blockBytes_ < blockCapacity_) ended_ = true;
    return blockBytes_ > 0;
}

void CaptureReader::CountFrame(const uint8_t* frame) {
    const uint8_t* c = frame + geometry_.FrameBytes() - kFrameCounterBytes;
    const uint32_t counter = uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    if (lastCounter_) {
        const uint32_t step = counter - *lastCounter_;
        // A step backwards or an absurd one is a counter reset, not drops.
        if (step == 0 || step > (1u << 20))
            ++counterJumps_;
        else
            framesDropped_ += step - 1;
    }
    lastCounter_ = counter;
}

const uint8_t* CaptureReader::Prepare(const uint8_t* field) {
    if (!rewrite_) return field;
    const int64_t shift = geometry_.shift;
    const int64_t samples = geometry_.samplesPerLine;
    for (uint32_t line = 0; line < geometry_.lines; ++line) {
        const uint8_t* src = field + uint64_t{line} * geometry_.stride;
        uint8_t* dst = field_.data() + uint64_t{line} * lineStride_;
        // dst[k] = src[k - shift], the line's first and last samples standing
        // in for what lies before and after it.
        const int64_t width = lineStride_;
        const int64_t pad = std::clamp<int64_t>(shift, 0, width);
        std::memset(dst, src[0], static_cast<size_t>(pad));
        const int64_t from = std::max<int64_t>(0, -shift);
        const int64_t count = std::clamp<int64_t>(std::min(samples - from, width - pad), 0, width);
        std::memcpy(dst + pad, src + from, static_cast<size_t>(count));
        std::memset(dst + pad + count, src[samples - 1], static_cast<size_t>(width - pad - count));
    }
    return field_.data();
}

std::optional<FieldView> CaptureReader::Next() {
    const uint64_t fieldBytes = geometry_.FieldBytes();
    if (position_ + fieldBytes > blockBytes_) {
        // Full blocks hold whole fields; only the last can end inside one.
        if (position_ < blockBytes_) {
            tailBytes_ = blockBytes_ - position_;
            position_ = blockBytes_;
            return std::nullopt;
        }
        if (!Refill()) return std::nullopt;
        if (fieldBytes > blockBytes_) {
            tailBytes_ = blockBytes_;
            position_ = blockBytes_;
            return std::nullopt;
        }
    }
    std::vector<uint8_t>* own = pieces_ ? &readAhead_->Piece(position_ / fieldBytes) : nullptr;
    const uint8_t* field = own != nullptr ? own->data() : block_ + position_;
    const bool firstOfFrame = fieldIndex_ % geometry_.fieldsPerFrame == 0;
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
