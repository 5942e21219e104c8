/*
 * Checks how a capture file becomes fields, and the geometry that controls it. CaptureReader::Next
 * hands out one field at a time until less than a field is left, rewriting lines when a shift or a
 * wide stride calls for it, and its counters then tell of the tail, lost frames and counter
 * resets. The remaining tests cover the named presets, the two levels of geometry checking (what
 * no capture can be, and what the driver will not take), and the parsing of video standards and
 * field flags.
 */
#include "tools/files/capture.h"

#include "tests/tools/program_runner.h"
#include "tools/errors.h"

#include <gtest/gtest.h>

#include <tuple>

namespace teleslice {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// A capture whose byte at offset i is i * 7 + 3 (mod 256).
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // As 7 is odd, the values repeat only every 256 bytes, so a field read from a slightly wrong
    // offset does not match.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// Each line is 8 samples and 2 bytes of padding, 30 bytes a field. That is far below the driver's
// limits, which the reader does not enforce.
CaptureGeometry Small() {
    CaptureGeometry g;
    g.samplesPerLine = 8;
    g.stride = 10;
    g.lines = 3;
    return g;
}

TEST(CaptureReader, HandsOutWholeFieldsAndCountsTheTail) {
    ScratchDirectory dir;
    const CaptureGeometry g = Small();  // 30-byte fields
    const std::string bytes = Pattern(30 * 5 + 7);
    WriteFile(dir / "c", bytes);
    InputFile in(dir / "c");
    CaptureReader reader(in, g);
    for (uint64_t i = 0; i < 5; ++i) {
        const auto field = reader.Next();
        ASSERT_TRUE(field);
        EXPECT_EQ(field->index, i);
        EXPECT_EQ(field->lineStride, 10u);
        // With no fixed flags set, they alternate 1, 2, 1, 2 by field index, starting from 1.
        EXPECT_EQ(field->fieldFlags, i % 2 ? 2u : 1u);
        // All 30 bytes are compared, so the padding between lines must come through unchanged too.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(field->data), 30), bytes.substr(i * 30, 30));
    }
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.TailBytes(), 7u);
    // The count includes the tail: 5 × 30 + 7 = 157.
    EXPECT_EQ(reader.BytesRead(), bytes.size());
}

// A field read as it is comes in a buffer of its own, exactly its size, which
// a consumer may take over; a rewritten one (shifted) has none.
TEST(CaptureReader, FieldReadAsItIsComesInABufferOfItsOwn) {
    ScratchDirectory dir;
    const std::string bytes = Pattern(30 * 3);
    WriteFile(dir / "c", bytes);
    InputFile in(dir / "c");
    CaptureReader reader(in, Small());
    for (uint64_t i = 0; i < 3; ++i) {
        const auto field = reader.Next();
        ASSERT_TRUE(field);
        ASSERT_NE(field->bytes, nullptr);
        EXPECT_EQ(field->bytes->data(), field->data);
        EXPECT_EQ(field->bytes->size(), 30u);
        // Moving the buffer out leaves the reader without it, so the next pass of the loop also
        // proves that Next supplies a fresh whole buffer.
        const std::vector<uint8_t> taken = std::move(*field->bytes);
        EXPECT_EQ(std::string(taken.begin(), taken.end()), bytes.substr(i * 30, 30));
    }
    EXPECT_FALSE(reader.Next());

    CaptureGeometry shifted = Small();
    shifted.shift = 1;
    InputFile again(dir / "c");
    CaptureReader rewriting(again, shifted);
    EXPECT_EQ(rewriting.Next()->bytes, nullptr);
}

TEST(CaptureReader, CaptureShorterThanAFieldIsAllTail) {
    ScratchDirectory dir;
    // One byte short of the 30 a field needs.
    WriteFile(dir / "c", Pattern(29));
    InputFile in(dir / "c");
    CaptureReader reader(in, Small());
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.TailBytes(), 29u);
}

TEST(CaptureReader, FixedFieldFlagsStayFixed) {
    ScratchDirectory dir;
    WriteFile(dir / "c", Pattern(60));
    CaptureGeometry g = Small();
    // An arbitrary value that alternation would not give, asked for twice because the second field
    // is where alternation would show.
    g.fixedFieldFlags = 0x13;
    InputFile in(dir / "c");
    CaptureReader reader(in, g);
    EXPECT_EQ(reader.Next()->fieldFlags, 0x13u);
    EXPECT_EQ(reader.Next()->fieldFlags, 0x13u);
}

TEST(CaptureReader, ShiftPadsOrCropsEveryLineStart) {
    struct Case {
        int32_t shift;  // samples
        uint32_t sampleBits;
        std::string line;  // of the first line "ABCDEFGH" + two bytes of padding
    };
    // A positive shift moves the samples right and a negative one left, in samples and not bytes.
    // Vacated places repeat the nearest edge sample, so a 16-bit shift repeats the pair AB or GH
    // rather than a single byte.
    const std::array<Case, 5> cases = {{
        {2, 8, "AAABCDEFGH"},   // padded with the first sample; the stride's padding gets the rest
        {-3, 8, "DEFGHHHHHH"},  // cropped; the end repeats the last sample
        {7, 8, "AAAAAAAABC"},
        {1, 16, "ABABCDEFGH"},  // four samples of two bytes: AB CD EF GH
        {-1, 16, "CDEFGHGHGH"},
    }};
    for (const Case& c : cases) {
        ScratchDirectory dir;
        std::string field;
        // The asterisks are the stride's padding. None appears in an expected line, so one in the
        // result would mean padding had been taken for picture.
        for (int line = 0; line < 3; ++line) field += "ABCDEFGH**";
        WriteFile(dir / "c", field);
        CaptureGeometry g = Small();
        g.sampleBits = c.sampleBits;
        // Keeps the data at 8 bytes a line for both sizes: 8 samples of one byte or 4 of two.
        g.samplesPerLine = 8 / (c.sampleBits / 8);
        g.shift = c.shift;
        InputFile in(dir / "c");
        CaptureReader reader(in, g);
        const auto view = reader.Next();
        ASSERT_TRUE(view);
        for (int line = 0; line < 3; ++line)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->data) + line * 10, 10), c.line) << c.shift;
    }
}

// The small geometry's slightly wide stride is passed on as it is, but 4096 bytes for 2000 samples
// is not. Consumers must therefore step by the view's lineStride and not by the geometry's stride.
TEST(CaptureReader, WideStrideIsNarrowedToWhatTheSlicerReads) {
    ScratchDirectory dir;
    CaptureGeometry g;
    g.samplesPerLine = 2000;
    g.stride = 4096;
    g.lines = 2;
    WriteFile(dir / "c", Pattern(2 * 4096));
    InputFile in(dir / "c");
    CaptureReader reader(in, g);
    const auto view = reader.Next();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->lineStride, 2000u);
    const std::string bytes = Pattern(2 * 4096);
    // The second line begins at 4096 in the file but at 2000 in the view.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->data) + 2000, 2000), bytes.substr(4096, 2000));
}

// The counter overwrites the last four bytes of the frame, low byte first. In a 60-byte frame, 11
// becomes 0B 00 00 00 at offsets 56 to 59.
std::string FrameWithCounter(const CaptureGeometry& g, uint32_t counter) {
    std::string frame(g.FrameBytes(), '\x10');
    for (int b = 0; b < 4; ++b) frame[frame.size() - 4 + b] = static_cast<char>(counter >> (8 * b));
    return frame;
}

TEST(CaptureReader, FrameCounterGapsAreDroppedFrames) {
    ScratchDirectory dir;
    CaptureGeometry g = Small();
    g.fieldsPerFrame = 2;
    g.frameCounter = true;
    // Frames 7, 8, 11 (two dropped), 12, then a reset to 0.
    std::string bytes;
    for (const uint32_t counter : {7u, 8u, 11u, 12u, 0u}) bytes += FrameWithCounter(g, counter);
    WriteFile(dir / "c", bytes);
    InputFile in(dir / "c");
    CaptureReader reader(in, g);
    std::vector<int64_t> dropped;
    while (const auto field = reader.Next()) dropped.push_back(field->framesDropped);
    // Two entries a frame, each a running total and not the gap just before that field. Going from
    // 8 to 11 loses 11 - 8 - 1 = 2 frames, and 12 adds none. The fall to 0 counts as a jump, so
    // the total stays at 2.
    EXPECT_EQ(dropped, (std::vector<int64_t>{0, 0, 0, 0, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(reader.FramesDropped(), 2u);
    EXPECT_EQ(reader.CounterJumps(), 1u);
}

TEST(CaptureReader, FieldOfAPartFrameIsStillRead) {
    ScratchDirectory dir;
    CaptureGeometry g = Small();
    g.fieldsPerFrame = 2;
    // The 95 bytes hold three 30-byte fields. The third is read although its frame lacks a second
    // field, and only the last 5 bytes are tail.
    WriteFile(dir / "c", Pattern(60 + 30 + 5));  // one frame, then one field and 5 bytes
    InputFile in(dir / "c");
    CaptureReader reader(in, g);
    int fields = 0;
    while (reader.Next()) ++fields;
    EXPECT_EQ(fields, 3);
    EXPECT_EQ(reader.TailBytes(), 5u);
}

TEST(Presets, LayoutsAreWhatTheirNamesSay) {
    const CaptureGeometry& a = FindPreset("range-a")->geometry;
    EXPECT_EQ(a.FieldBytes(), 36000u);  // 2000 samples × 18 lines
    EXPECT_EQ(a.samplingRate, 35468950u);
    const CaptureGeometry& b = FindPreset("27mhz")->geometry;
    EXPECT_EQ(b.samplingRate, 27000000u);
    EXPECT_EQ(b.FieldBytes(), 1440u * 18);
    const CaptureGeometry& c = FindPreset("2048x16")->geometry;
    EXPECT_EQ(c.FrameBytes(), 65536u);  // 2048 × 16 × 2 fields
    EXPECT_TRUE(c.frameCounter);
    // The last line is counted in: 7 + 16 - 1.
    EXPECT_EQ(c.EndLine(), 22u);
    const CaptureGeometry& d = FindPreset("2048x18")->geometry;
    EXPECT_EQ(d.FrameBytes(), 2048u * 18 * 2);
    EXPECT_FALSE(d.frameCounter);
    // Compares addresses, so the default has to be the very entry the lookup finds and not an
    // equal copy.
    EXPECT_EQ(&DefaultPreset(), FindPreset("range-a"));
    EXPECT_EQ(FindPreset("nonsense"), nullptr);
    // The cards' names: the same layouts as the sizes, or their own.
    const auto same = [](const char* name, const char* as) {
        const CaptureGeometry& x = FindPreset(name)->geometry;
        const CaptureGeometry& y = FindPreset(as)->geometry;
        // Only these layout members are compared; two presets may differ in others and still pass.
        EXPECT_EQ(std::tie(x.samplingRate, x.samplesPerLine, x.stride, x.startLine, x.lines, x.fieldsPerFrame, x.frameCounter),
                  std::tie(y.samplingRate, y.samplesPerLine, y.stride, y.startLine, y.lines, y.fieldsPerFrame, y.frameCounter))
            << name;
    };
    same("bt8x8", "2048x16");
    same("cx88", "2048x18");
    same("saa7131", "saa7134");
    same("cx23885", "saa7134");
    const CaptureGeometry& saa = FindPreset("saa7134")->geometry;
    EXPECT_EQ(saa.samplingRate, 27000000u);
    EXPECT_EQ(saa.FrameBytes(), 1440u * 16 * 2);
    const CaptureGeometry& tbc = FindPreset("tbc")->geometry;
    EXPECT_EQ(tbc.samplingRate, 17734475u);  // 4 × 4,433,618.75 Hz
    EXPECT_EQ(tbc.sampleBits, 16u);
    EXPECT_EQ(tbc.FrameBytes(), 313u * 1135 * 2);  // a whole field, two bytes a sample
    // The teletext lines are a small part of the 313 in the field, so this preset has to name them
    // itself.
    EXPECT_EQ(tbc.TeletextFirstLine(), 6u);
    EXPECT_EQ(tbc.TeletextLastLine(), 22u);
    EXPECT_EQ(saa.TeletextFirstLine(), 7u);  // the field's own lines, when a preset names none
    // Every preset is a capture; those of 8-bit samples are ones the driver takes.
    for (const Preset& preset : Presets()) {
        // An empty string means that no problem was found.
        EXPECT_EQ(GeometryProblem(preset.geometry), "") << preset.name;
        const bool codec = preset.geometry.sampleBits == 8;
        // The check has to go both ways: 8-bit presets give no complaint, and a 16-bit one such as
        // tbc must give one. The driver's limits are then asked only of the former, as tbc's 1135
        // samples a line are below the 1440 minimum.
        EXPECT_EQ(CodecSampleProblem(preset.geometry).empty(), codec) << preset.name;
        if (codec) {
            EXPECT_TRUE(DriverLimitsBroken(preset.geometry).empty()) << preset.name;
        }
    }
}

TEST(DriverLimitsBroken, NamesEachLimitTheGeometryBreaks) {
    struct Case {
        void (*change)(CaptureGeometry&);
        const char* message;
    };
    const std::array<Case, 5> cases = {{
        {[](CaptureGeometry& g) { g.samplesPerLine = g.stride = 2400; }, "samples per line 2400 is outside 1440..2270"},
        {[](CaptureGeometry& g) { g.samplesPerLine = g.stride = 1439; }, "samples per line 1439 is outside 1440..2270"},
        {[](CaptureGeometry& g) { g.startLine = 4; g.lines = 18; }, "start line 4 is below 5"},
        {[](CaptureGeometry& g) { g.startLine = 6; }, "last line 23 (start line 6 + 18 lines - 1) is above 22"},
        {[](CaptureGeometry& g) { g.videoStandard = 0x1; },
         "video standard ntsc-m (0x1) is not one the codec takes (0x1FF5F4: PAL, SECAM, NTSC 4.43)"},
    }};
    for (const Case& c : cases) {
        CaptureGeometry g;
        c.change(g);
        EXPECT_EQ(DriverLimitsBroken(g), std::vector<std::string>{c.message});
    }
}

TEST(GeometryProblem, RefusesWhatNoCaptureCanBe) {
    const std::array<std::pair<void (*)(CaptureGeometry&), const char*>, 7> cases = {{
        {[](CaptureGeometry& g) { g.stride = 100; }, "the stride 100 is less than the 2000 samples per line"},
        {[](CaptureGeometry& g) { g.sampleBits = 16; }, "the stride 2000 is less than the 4000 bytes of 2000 16-bit samples"},
        {[](CaptureGeometry& g) { g.sampleBits = 12; }, "samples are of 8 or 16 bits, not 12"},
        {[](CaptureGeometry& g) { g.teletextLastLine = 23; }, "the teletext lines 5-23 are not within the field's lines 5-22"},
        {[](CaptureGeometry& g) { g.lines = 0; }, "lines per field must not be 0"},
        {[](CaptureGeometry& g) { g.shift = -2000; }, "a shift of -2000 samples leaves nothing of 2000-sample lines"},
        {[](CaptureGeometry& g) { g.fieldsPerFrame = 0; }, "fields per frame must not be 0"},
    }};
    for (const auto& [change, message] : cases) {
        CaptureGeometry g;
        change(g);
        EXPECT_EQ(GeometryProblem(g), message);
    }
}

TEST(VideoStandards, NamesAndNumbers) {
    EXPECT_EQ(ParseVideoStandard("pal-b"), 0x10u);
    EXPECT_EQ(ParseVideoStandard("ntsc-443"), 0x4u);  // 4.43 MHz
    // Upper case and an underscore are accepted in place of lower case and a hyphen.
    EXPECT_EQ(ParseVideoStandard("SECAM_L"), 0x40000u);
    EXPECT_EQ(ParseVideoStandard("0x100"), 0x100u);
    // Without the 0x prefix the number is decimal, so 16 is the same standard as pal-b's 0x10.
    EXPECT_EQ(ParseVideoStandard("16"), 16u);
    EXPECT_EQ(ParseVideoStandard("pal-z"), std::nullopt);
    EXPECT_EQ(VideoStandardText(0x100), "pal-i (0x100)");
    // Starts with a value so that the next call has to clear it: no value is how alternating flags
    // are expressed, while the returned bool tells whether the text was understood.
    std::optional<uint32_t> flags = 5;
    EXPECT_TRUE(ParseFieldFlags("alternate", flags));
    EXPECT_EQ(flags, std::nullopt);
    EXPECT_TRUE(ParseFieldFlags("0x13", flags));
    EXPECT_EQ(flags, 0x13u);
    EXPECT_FALSE(ParseFieldFlags("sometimes", flags));
}

}  // namespace
}  // namespace teleslice
