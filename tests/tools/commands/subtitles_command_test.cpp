// `teleslice subtitles` run as a user runs it, on T42 files and captures
// composed and synthesised here.
#include "tests/tools/program_runner.h"

#include "teletext/coding.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace teleslice::testing {
namespace {

// The driver decodes nothing in a stream's first 20 fields, so the service
// starts in field 25 (packet 450, 18 packets a field); each "filler 18" is
// one more field.
constexpr const char* kService =
    "page 100\n"
    "filler 449\n"
    "page 888\n"  // packet 450: field 25, 0.5 s
    "control erase subtitle suppress-header\n"
    "row 22 {double-height}{start-box}{start-box}{yellow}Hello{white}from 888{end-box}{end-box}\n"
    "filler 88\n"
    "page 888\n"  // packet 540: field 30
    "control erase subtitle suppress-header\n"
    "row 20 {start-box}{start-box}Second{end-box}{end-box}\n"
    "row 22 {start-box}{start-box}{magenta}subtitle{end-box}{end-box}\n"
    "filler 105\n"
    "page 888\n"  // packet 648: field 36
    "control erase subtitle suppress-header\n"
    "filler 35\n";  // then magazines 1 and 8 end: 686 packets, 39 fields

constexpr const char* kServiceSrt =
    "1\n00:00:00,500 --> 00:00:00,600\nHello from 888\n\n"
    "2\n00:00:00,600 --> 00:00:00,720\nSecond\nsubtitle\n\n";
constexpr const char* kServiceVtt =
    "WEBVTT\n\n"
    "00:00:00.500 --> 00:00:00.600\n<c.yellow>Hello </c>from 888\n\n"
    "00:00:00.600 --> 00:00:00.720\nSecond\n<c.magenta>subtitle</c>\n\n";

std::string Compose(const ScratchDirectory& dir, const std::string& text) { return ComposeIn(dir, text, "service"); }

TEST(SubtitlesCommand, T42ToSrtAndVttByExtension) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, kService);
    const auto srt = RunTeleslice({"subtitles", t42, "--page", "888", "-o", dir / "out.srt"});
    ASSERT_EQ(srt.status, 0) << srt.err;
    EXPECT_EQ(ReadFile(dir / "out.srt"), kServiceSrt);
    EXPECT_EQ(srt.err, "page 888: 2 cues written to " + dir / "out.srt" + "\n");
    const auto vtt = RunTeleslice({"subtitles", t42, "--page", "888", "-o", dir / "out.VTT"});
    ASSERT_EQ(vtt.status, 0) << vtt.err;
    EXPECT_EQ(ReadFile(dir / "out.VTT"), kServiceVtt);
    // --format wins over the name, and - is standard output.
    const auto out = RunTeleslice({"subtitles", t42, "-o", "-", "--format", "vtt"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, kServiceVtt);
    EXPECT_EQ(out.err, "subtitle page found: 888\npage 888: 2 cues\n");
}

TEST(SubtitlesCommand, SeveralInputsPlayOneAfterTheOther) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, kService);
    const auto result = RunTeleslice({"subtitles", t42, t42, "--page", "888", "-o", "-", "--format", "srt"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The second plays from field 39, where the first ended: 0.78 s on.
    EXPECT_EQ(result.out, std::string(kServiceSrt) +
                              "3\n00:00:01,280 --> 00:00:01,380\nHello from 888\n\n"
                              "4\n00:00:01,380 --> 00:00:01,500\nSecond\nsubtitle\n\n");
}

TEST(SubtitlesCommand, SquashVotesTheTextAtTheFirstInputsTimes) {
    ScratchDirectory dir;
    const std::string clean = ReadFile(Compose(dir, kService));
    // Three recordings, each with a character of a subtitle damaged (its
    // parity bit, or two bits that parity misses) where the others are whole.
    struct Damage {
        size_t packet, byte;
        uint8_t flip;
    };
    const Damage damage[] = {{451, 2 + 12, 0x80}, {541, 2 + 4, 0x06}, {451, 2 + 14, 0x80}};
    std::vector<std::string> inputs;
    for (size_t i = 0; i < std::size(damage); ++i) {
        std::string bytes = clean;
        bytes[damage[i].packet * kPacketBytes + damage[i].byte] ^= static_cast<char>(damage[i].flip);
        inputs.push_back(dir / ("r" + std::to_string(i) + ".t42"));
        WriteFile(inputs.back(), bytes);
        const auto alone = RunTeleslice({"subtitles", inputs.back(), "--page", "888", "-o", "-", "--format", "srt"});
        EXPECT_NE(alone.out, kServiceSrt) << i;
    }
    const auto result =
        RunTeleslice({"subtitles", "--squash", inputs[0], inputs[1], inputs[2], "--page", "888", "-o", "-", "--format", "srt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kServiceSrt);
}

// The one capture option T42 input takes: the standard, whose field rate
// its packets' fields are timed at.
TEST(SubtitlesCommand, T42TimedAtTheStandardsFieldRate) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, kService);
    const auto srt = RunTeleslice({"subtitles", t42, "--page", "888", "--standard", "ntsc-m", "-o", dir / "out.srt"});
    ASSERT_EQ(srt.status, 0) << srt.err;
    EXPECT_EQ(ReadFile(dir / "out.srt"),
              "1\n00:00:00,417 --> 00:00:00,501\nHello from 888\n\n"
              "2\n00:00:00,501 --> 00:00:00,601\nSecond\nsubtitle\n\n");
}

TEST(SubtitlesCommand, CaptureThroughTheDriverGivesTheSameCues) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, kService);
    const auto synth = RunTeleslice({"synth", t42, "-o", dir / "service.vbi", "--noise", "3", "--rise-time", "2"});
    ASSERT_EQ(synth.status, 0) << synth.err;
    const auto result = RunTeleslice({"subtitles", dir / "service.vbi", "--page", "888", "-o", dir / "out.srt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(dir / "out.srt"), kServiceSrt);
}

// A capture whose frame counter shows a frame lost keeps its clock: the
// cues after the gap come at the times they were sent.
TEST(SubtitlesCommand, FramesTheCaptureDroppedAreCountedIn) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, kService);
    // 2048x16: lines 7-22 of both fields in one 65536-byte frame, 16 packets a field.
    constexpr size_t kFrameBytes = 2 * 16 * 2048;
    ASSERT_EQ(RunTeleslice({"synth", t42, "--preset", "2048x16", "-o", dir / "whole.vbi"}).status, 0);
    const std::string whole = ReadFile(dir / "whole.vbi");
    // Frame 15 (fields 30 and 31) holds only filler, between the two subtitles.
    WriteFile(dir / "gap.vbi", whole.substr(0, 15 * kFrameBytes) + whole.substr(16 * kFrameBytes));
    const auto sent = RunTeleslice({"subtitles", t42, "--packets-per-field", "16", "-o", dir / "sent.srt"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const auto gap = RunTeleslice({"subtitles", dir / "gap.vbi", "--preset", "2048x16", "-o", dir / "gap.srt"});
    ASSERT_EQ(gap.status, 0) << gap.err;
    EXPECT_EQ(ReadFile(dir / "sent.srt"),
              "1\n00:00:00,560 --> 00:00:00,660\nHello from 888\n\n"
              "2\n00:00:00,660 --> 00:00:00,800\nSecond\nsubtitle\n\n");
    EXPECT_EQ(ReadFile(dir / "gap.srt"), ReadFile(dir / "sent.srt"));
}

TEST(SubtitlesCommand, AutoWritesEverySubtitlePageAndNamesThem) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, std::string(kService) +
                                             "page 777\ncontrol erase subtitle\n"
                                             "row 23 {start-box}{start-box}Sept\nfiller 17\n"
                                             "page 777\ncontrol erase subtitle\n");
    const auto result = RunTeleslice({"subtitles", t42, "-o", dir / "subs.srt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "subtitle pages found: 777, 888\n"
              "page 777: 1 cue written to " + dir / "subs-777.srt" + "\n"
              "page 888: 2 cues written to " + dir / "subs-888.srt" + "\n");
    EXPECT_EQ(ReadFile(dir / "subs-777.srt"), "1\n00:00:00,760 --> 00:00:00,780\nSept\n\n");
    EXPECT_EQ(ReadFile(dir / "subs-888.srt"), kServiceSrt);
    EXPECT_EQ(RunTeleslice({"subtitles", t42, "-o", "-", "--format", "srt"}).status, 2);
}

TEST(SubtitlesCommand, PageThatNeverClearsEndsWithTheInput) {
    ScratchDirectory dir;
    const std::string t42 = Compose(dir, "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}Stuck\nfiller 50\n");
    const auto result = RunTeleslice({"subtitles", t42, "-o", dir / "out.srt", "--packets-per-field", "4"});
    ASSERT_EQ(result.status, 0) << result.err;
    // 53 packets, 4 a field: 14 fields.
    EXPECT_EQ(ReadFile(dir / "out.srt"), "1\n00:00:00,000 --> 00:00:00,280\nStuck\n\n");
    EXPECT_NE(result.err.find("warning: page 888 still showed a subtitle when the input ended"), std::string::npos);
}

TEST(SubtitlesCommand, MistakesAreReported) {
    ScratchDirectory dir;
    ScratchDirectory other;
    const std::string t42 = Compose(dir, kService);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"subtitles", t42, "-o", dir / "out.txt"}, 2, "name it .srt or .vtt, or give --format"},
        {{"subtitles", t42, "-o", dir / "out.srt", "--page", "8888"}, 2, "not a page number"},
        {{"subtitles", t42, "-o", dir / "out.srt", "--page", "555"}, 1, "page 555 is not in"},
        {{"subtitles", t42, "-o", dir / "out.srt", "--format", "ass"}, 2, "--format"},
        {{"subtitles", t42, "-o", dir / "out.srt", "--packets-per-field", "0"}, 2, "--packets-per-field"},
        {{"subtitles", Compose(other, "page 100\nrow 1 x\n"), "-o", dir / "out.srt"}, 1, "no page in"},
    };
    for (const Case& c : cases) {
        const auto result = RunTeleslice(c.args);
        EXPECT_EQ(result.status, c.status) << c.message << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.srt"));
}

}  // namespace
}  // namespace teleslice::testing

namespace teleslice::testing {
namespace {

std::string SrtTime(int64_t field) {
    const int64_t ms = field * 20;
    char text[16];
    std::snprintf(text, sizeof text, "00:00:%02d,%03d", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
    return text;
}

// The demo's job: the sample's page 888 shows two subtitles and clears, in
// each of its transmissions, each subtitle for a second or more. Where its
// packets are in the sample's packets gives the fields (18 packets a field)
// and so the times; the driver skips the first 20 fields, and with them
// what they held.
TEST(SubtitlesCommand, SampleCaptureThroughTheDriver) {
    const std::string t42 = ReadFile(SamplePacketsPath());
    const int64_t perRepeat = static_cast<int64_t>(t42.size() / 42);
    std::vector<int64_t> headers;  // of page 888, within one repetition
    for (int64_t k = 0; k < perRepeat; ++k) {
        Packet packet;
        std::copy_n(t42.begin() + k * 42, 42, packet.begin());
        const auto address = DecodeAddress(packet);
        if (!address || address->row != 0) continue;
        const auto header = DecodePageHeader(packet, *address);
        if (header && header->magazine == 8 && header->page == 0x88) headers.push_back(k);
    }
    ASSERT_EQ(headers.size(), 3u);  // two subtitles, then the erase that clears them
    constexpr int64_t kSkipped = 20;
    std::string expected;
    int number = 0;
    for (int64_t r = 0; r < TELESLICE_SAMPLE_REPEAT; ++r) {
        const auto field = [&](int64_t packet) { return (r * perRepeat + packet) / 18; };
        for (int cue = 0; cue < 2; ++cue) {
            const int64_t start = field(headers[cue] + 1);  // its first row
            if (start < kSkipped) continue;
            EXPECT_GE(field(headers[cue + 1]) - start, 50) << "a subtitle on screen for less than a second";
            expected += std::to_string(++number) + "\n" + SrtTime(start) + " --> " + SrtTime(field(headers[cue + 1])) +
                        (cue == 0 ? "\nSubtitles, sliced out of\nthe sample capture\n\n"
                                  : "\nand written as SRT or WebVTT\n\n");
        }
    }
    ScratchDirectory dir;
    const auto result = RunTeleslice({"subtitles", SampleCapturePath(), "-o", dir / "sample.srt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "subtitle page found: 888\npage 888: " + std::to_string(number) + " cues written to " +
                              dir / "sample.srt" + "\n");
    EXPECT_EQ(ReadFile(dir / "sample.srt"), expected);
}

}  // namespace
}  // namespace teleslice::testing
