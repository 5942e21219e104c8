// Raw VBI captures: their geometry (sampling rate, samples and stride per
// line, lines per field, fields per frame, field flags, video standard), the
// common layouts as presets, and reading a capture field by field.
#pragma once

#include "streams/formats.h"
#include "tools/files/io.h"
#include "tools/files/read_ahead.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace teleslice {

struct CaptureGeometry {
    uint32_t samplingRate = kRate35MHz;  // Hz
    uint32_t samplesPerLine = kRangeASamplesPerLine;
    uint32_t sampleBits = 8;                  // 8, or 16 little-endian
    uint32_t stride = kRangeASamplesPerLine;  // bytes from one line to the next
    uint32_t startLine = kVbiFirstLine;       // line number of a field's first line
    uint32_t lines = kVbiLinesPerFrame;       // lines per field
    uint32_t videoStandard = 0x10;  // PAL B
    std::optional<uint32_t> fixedFieldFlags = std::nullopt;  // none: fields alternate 1, 2
    uint32_t fieldsPerFrame = 1;  // fields stored one after the other in a block
    int32_t shift = 0;            // samples padded (> 0) or cropped (< 0) at each line's start
    bool frameCounter = false;    // the last 4 bytes of each frame count frames
    // The lines that can carry teletext, as line numbers (a .tbc field holds
    // every line of the picture); 0: the field's first or last line.
    uint32_t teletextFirstLine = 0;
    uint32_t teletextLastLine = 0;

    uint32_t EndLine() const { return startLine + lines - 1; }
    uint32_t SampleBytes() const { return sampleBits == 16 ? 2 : 1; }
    uint32_t LineBytes() const { return samplesPerLine * SampleBytes(); }
    uint32_t TeletextFirstLine() const { return teletextFirstLine ? teletextFirstLine : startLine; }
    uint32_t TeletextLastLine() const { return teletextLastLine ? teletextLastLine : EndLine(); }
    uint64_t FieldBytes() const { return uint64_t{stride} * lines; }
    uint64_t FrameBytes() const { return FieldBytes() * fieldsPerFrame; }
    uint32_t FieldFlags(uint64_t fieldIndex) const {
        return fixedFieldFlags ? *fixedFieldFlags : (fieldIndex % 2 == 0 ? 1u : 2u);
    }
};

struct Preset {
    std::string_view name;
    std::string_view description;
    CaptureGeometry geometry;
};

std::span<const Preset> Presets();
const Preset* FindPreset(std::string_view name);
const Preset& DefaultPreset();

struct VideoStandardName {
    std::string_view name;
    uint32_t value;  // KS_AnalogVideo_* bit
};
std::span<const VideoStandardName> VideoStandards();
// "pal-b", "PAL_B", "0x10" or "16".
std::optional<uint32_t> ParseVideoStandard(std::string_view text);
std::string VideoStandardText(uint32_t value);

// "alternate" (flags stays empty) or a number such as 1, 2 or 0x13; false
// when the text is neither.
bool ParseFieldFlags(std::string_view text, std::optional<uint32_t>& flags);

// Geometry the tool itself cannot work with (nothing to do with the codec's
// limits): an empty reason when it can.
std::string GeometryProblem(const CaptureGeometry& g);

// Why the codec cannot read a capture's samples at all, whatever its
// format check says (16-bit samples); empty when it can.
std::string CodecSampleProblem(const CaptureGeometry& g);

// Why the driver refuses a geometry at open, in the terms of its format
// check, for example "samples per line 2400 is outside 1440..2270"; empty
// when none of its limits explains the refusal.
std::vector<std::string> DriverLimitsBroken(const CaptureGeometry& g);

// The capture as the codec should see it, after --shift and after making the
// line stride one the slicer can take.
struct FieldView {
    uint64_t index;      // field number in the capture, from 0
    const uint8_t* data; // lines × lineStride bytes
    uint32_t lineStride;
    uint32_t fieldFlags;
    int64_t framesDropped;  // so far, by the capture's frame counter
    // The field's own buffer, exactly its size, when the reader has one: a
    // consumer may take it over (data then goes with it). Null otherwise.
    std::vector<uint8_t>* bytes = nullptr;
};

class CaptureReader {
public:
    // wholeLines: every line handed out whole, at the capture's stride (for
    // the tape decoder); otherwise as the codec takes them (CodecLineStride).
    CaptureReader(InputFile& input, const CaptureGeometry& geometry, bool wholeLines = false);

    // The next whole field, or nothing at the end of the capture. The view
    // stays valid until the next call.
    std::optional<FieldView> Next();

    // Bytes of the capture handed out so far (whole fields and the tail).
    uint64_t BytesRead() const { return blockStart_ + position_; }
    // Bytes after the last whole field: a capture cut short.
    uint64_t TailBytes() const { return tailBytes_; }
    uint64_t FramesDropped() const { return framesDropped_; }
    // Frames whose counter did not move forward (the counter was reset or is
    // not there).
    uint64_t CounterJumps() const { return counterJumps_; }

private:
    bool Refill();
    void CountFrame(const uint8_t* frame);
    const uint8_t* Prepare(const uint8_t* field);

    InputFile& input_;
    CaptureGeometry geometry_;
    std::unique_ptr<ReadAhead> readAhead_;
    size_t blockCapacity_ = 0;         // bytes of a full block
    const uint8_t* block_ = nullptr;   // the block handed out by readAhead_
    size_t blockBytes_ = 0;            // valid bytes at block_
    size_t position_ = 0;              // next field's offset in block_
    bool ended_ = false;
    uint64_t fieldIndex_ = 0;
    uint64_t blockStart_ = 0;  // offset of block_ in the capture
    uint64_t tailBytes_ = 0;
    std::optional<uint32_t> lastCounter_;
    uint64_t framesDropped_ = 0;
    uint64_t counterJumps_ = 0;
    uint32_t lineStride_ = 0;     // stride of the fields handed out
    bool rewrite_ = false;        // lines are copied (shifted or restrided)
    bool pieces_ = false;         // each field is read into a buffer of its own
    std::vector<uint8_t> field_;  // a rewritten field
};

// The widest line stride the slicer accepts: its difference buffer.
uint32_t CodecLineStride(const CaptureGeometry& g);

}  // namespace teleslice
