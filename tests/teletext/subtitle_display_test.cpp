// The display model followed through composed transmissions, each case
// written out as SubRip or WebVTT to show its cues.
#include "teletext/subtitle_display.h"

#include "teletext/compose.h"
#include "teletext/subtitle_writers.h"

#include <gtest/gtest.h>

#include <functional>

namespace teleslice {
namespace {

constexpr int64_t kPacketsPerField = 18;

// Packets in the order composed, packet k in field k / 18, as synth draws them.
std::vector<SubtitleTrack> Follow(const std::string& text, std::optional<std::pair<int, int>> only = std::pair{8, 0x88},
                                  const std::function<void(std::vector<Packet>&)>& damage = {}) {
    std::vector<Packet> packets = ComposePages(text, "t");
    if (damage) damage(packets);
    SubtitleCollector collector(only);
    for (size_t k = 0; k < packets.size(); ++k) collector.Add(packets[k], static_cast<int64_t>(k) / kPacketsPerField);
    collector.Finish((static_cast<int64_t>(packets.size()) + kPacketsPerField - 1) / kPacketsPerField);
    return collector.Tracks();
}

// Subtitle page 888 in its transmissions; each "filler 18" is one field of
// time-filling headers of magazine 8. Packet numbers (fields) in the margin.
constexpr const char* kService =
    "page 100\n"                                              // 0: an ordinary page, not followed
    "row 1 Index\n"                                           // 1
    "filler 16\n"                                             // 2-17
    "page 888\n"                                              // 18 (field 1)
    "control erase subtitle suppress-header\n"
    "row 22 {start-box}{start-box}{yellow}First words{end-box}{end-box}\n"  // 19
    "filler 35\n"                                             // 20-54
    "page 888\n"                                              // 55 (field 3): the same again
    "control erase subtitle suppress-header\n"
    "row 22 {start-box}{start-box}{yellow}First words{end-box}{end-box}\n"  // 56
    "filler 34\n"                                             // 57-90
    "page 888\n"                                              // 91 (field 5): replaced
    "control erase subtitle suppress-header\n"
    "row 20 {double-height}{start-box}{start-box}Two <rows>,  read{end-box}{end-box}\n"  // 92
    "row 22 {double-height}{green}{start-box}{start-box}top & bottom{end-box}{end-box}\n"  // 93
    "filler 50\n"                                             // 94-143
    "page 888\n"                                              // 144 (field 8): a row added, no erase
    "control subtitle suppress-header\n"
    "row 24 {start-box}{start-box}{cyan}and{white}more{end-box}  {start-box}{start-box}here{end-box}\n"  // 145
    "filler 33\n"                                             // 146-178
    "page 888\n"                                              // 179 (field 9): cleared
    "control erase subtitle suppress-header\n"
    "filler 100\n"                                            // 180-279
    "page 888\n"                                              // 280 (field 15): never cleared
    "control erase subtitle suppress-header\n"
    "row 21 {start-box}{start-box}Last{end-box}{end-box}\n";  // 281, then 282-283 time filling: 16 fields

constexpr const char* kServiceSrt =
    "1\n"
    "00:00:00,020 --> 00:00:00,100\n"
    "First words\n"
    "\n"
    "2\n"
    "00:00:00,100 --> 00:00:00,160\n"
    "Two <rows>, read\n"
    "top & bottom\n"
    "\n"
    "3\n"
    "00:00:00,160 --> 00:00:00,180\n"
    "Two <rows>, read\n"
    "top & bottom\n"
    "and more here\n"
    "\n"
    "4\n"
    "00:00:00,300 --> 00:00:00,320\n"
    "Last\n"
    "\n";

constexpr const char* kServiceVtt =
    "WEBVTT\n"
    "\n"
    "00:00:00.020 --> 00:00:00.100\n"
    "<c.yellow>First words</c>\n"
    "\n"
    "00:00:00.100 --> 00:00:00.160\n"
    "Two &lt;rows&gt;, read\n"
    "<c.lime>top &amp; bottom</c>\n"
    "\n"
    "00:00:00.160 --> 00:00:00.180\n"
    "Two &lt;rows&gt;, read\n"
    "<c.lime>top &amp; bottom</c>\n"
    "<c.cyan>and </c>more here\n"
    "\n"
    "00:00:00.300 --> 00:00:00.320\n"
    "Last\n"
    "\n";

TEST(Subtitles, ComposedServiceAsSrtAndWebVttByteForByte) {
    const auto tracks = Follow(kService);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].magazine, 8);
    EXPECT_EQ(tracks[0].page, 0x88);
    EXPECT_TRUE(tracks[0].subtitleBit);
    EXPECT_TRUE(tracks[0].endedShowing);
    EXPECT_EQ(SubtitleText(tracks[0].cues, {}, SubtitleFormat::Srt), kServiceSrt);
    EXPECT_EQ(SubtitleText(tracks[0].cues, {}, SubtitleFormat::WebVtt), kServiceVtt);
}

TEST(Subtitles, AutoFollowsOnlyPagesWithTheSubtitleBit) {
    const auto tracks = Follow(std::string(kService) + "page 777\ncontrol erase subtitle\nrow 2 {start-box}{start-box}Other\n",
                               std::nullopt);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].page, 0x77);
    EXPECT_EQ(tracks[1].page, 0x88);
    EXPECT_EQ(tracks[1].cues.size(), 4u);
}

TEST(Subtitles, OrdinaryPageNamedShowsEveryRowButTheHeader) {
    const auto tracks =
        Follow("page 150\nheader Not text\nrow 3 {red}Plain\nrow 5 rows\nfiller 20\npage 150\ncontrol erase\n",
               std::pair{1, 0x50});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_FALSE(tracks[0].subtitleBit);
    ASSERT_EQ(tracks[0].cues.size(), 1u);
    EXPECT_EQ(SubtitleText(tracks[0].cues, {}, SubtitleFormat::Srt), "1\n00:00:00,000 --> 00:00:00,020\nPlain\nrows\n\n");
}

TEST(Subtitles, TextIsInThePagesOwnLanguage) {
    // German by the header's national option, the Czech letters by X/26.
    const char* service =
        "page 801\nlanguage german\ncontrol erase subtitle\n"
        "row 22 {start-box}{start-box}Grüße aus Köln, Straße\n"
        "row 23 {start-box}{start-box}{yellow}čeština: Dvořák\n"
        "filler 20\npage 801\nlanguage german\ncontrol erase subtitle\n";
    const auto at = [&](Level level) {
        SubtitleCollector collector(std::pair{8, 0x01}, {.region = kDefaultRegion, .level = level});
        const auto packets = ComposePages(service, "t");
        for (size_t k = 0; k < packets.size(); ++k) collector.Add(packets[k], static_cast<int64_t>(k) / kPacketsPerField);
        collector.Finish(2);
        return SubtitleText(collector.Tracks().at(0).cues, {}, SubtitleFormat::WebVtt);
    };
    EXPECT_EQ(at(Level::OnePointFive),
              "WEBVTT\n\n00:00:00.000 --> 00:00:00.020\nGrüße aus Köln, Straße\n<c.yellow>čeština: Dvořák</c>\n\n");
    // Level 1 shows the rows alone: the letters without their marks.
    EXPECT_EQ(at(Level::One),
              "WEBVTT\n\n00:00:00.000 --> 00:00:00.020\nGrüße aus Köln, Straße\n<c.yellow>cestina: Dvorak</c>\n\n");
}

TEST(Subtitles, ConcealedTextIsLeftOut) {
    // Concealment lasts until the next colour or mosaic code.
    const struct {
        const char* row;
        const char* srt;
    } cases[] = {
        {"{conceal}hidden", ""},
        {"{conceal}hidden{yellow}shown", "shown\n"},
        {"shown {conceal}hidden", "shown\n"},
        {"{conceal}hidden{mosaic-red}{white}shown", "shown\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const auto tracks = Follow(std::string("page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}") +
                                   c.row + "{end-box}{end-box}\nfiller 20\npage 888\ncontrol erase subtitle\n");
        ASSERT_EQ(tracks.size(), 1u);
        const std::string text = SubtitleText(tracks[0].cues, {}, SubtitleFormat::Srt);
        EXPECT_EQ(text, *c.srt ? std::string("1\n00:00:00,000 --> 00:00:00,020\n") + c.srt + "\n" : "");
    }
}

TEST(Subtitles, CueKeepsTheDisplayModeItWasShownIn) {
    // Shown as an ordinary page, then the subtitle bit hides the unboxed row:
    // the cue ends there, with the text it showed.
    const auto tracks = Follow("page 150\nrow 3 Plain\nfiller 20\npage 150\ncontrol subtitle\nfiller 20\n",
                               std::pair{1, 0x50});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(SubtitleText(tracks[0].cues, {}, SubtitleFormat::Srt), "1\n00:00:00,000 --> 00:00:00,020\nPlain\n\n");
    EXPECT_FALSE(tracks[0].endedShowing);
}

TEST(Subtitles, DamageInventsNothing) {
    constexpr const char* kTwice =
        "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}Repeated\nfiller 17\n"  // 0-18
        "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}Repeated\nfiller 17\n"  // 19-37
        "page 888\ncontrol erase subtitle\nfiller 17\n";  // 38-55, then time filling: 4 fields
    const auto text = [](const std::vector<SubtitleTrack>& tracks) {
        return tracks.empty() ? std::string("none") : SubtitleText(tracks[0].cues, {}, SubtitleFormat::Srt);
    };
    const std::string clean = "1\n00:00:00,000 --> 00:00:00,040\nRepeated\n\n";
    EXPECT_EQ(text(Follow(kTwice)), clean);
    // A parity error in one transmission matches the other's character and is mended by it.
    EXPECT_EQ(text(Follow(kTwice, std::pair{8, 0x88}, [](auto& p) { p[1][2 + 4] ^= 0x80; })), clean);
    EXPECT_EQ(text(Follow(kTwice, std::pair{8, 0x88}, [](auto& p) { p[20][2 + 4] ^= 0x80; })), clean);
    // In both: the character is lost, and shown as lost.
    EXPECT_EQ(text(Follow(kTwice, std::pair{8, 0x88}, [](auto& p) { p[1][6] ^= 0x80, p[20][6] ^= 0x80; })),
              "1\n00:00:00,000 --> 00:00:00,040\nRe\uFFFDeated\n\n");
    // Damage alone, mended into a space by the repetition, was never a subtitle.
    const auto blank = Follow(
        "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}\nfiller 17\n"
        "page 888\ncontrol erase subtitle\nrow 22 {start-box}{start-box}\nfiller 17\n",
        std::pair{8, 0x88}, [](auto& p) { p[1][2 + 4] ^= 0x80; });
    EXPECT_TRUE(blank.at(0).cues.empty());
    // A clearing header that cannot be read clears nothing; the cue lasts to the end.
    EXPECT_EQ(text(Follow(kTwice, std::pair{8, 0x88}, [](auto& p) { p[38][2] ^= 0x03; })),
              "1\n00:00:00,000 --> 00:00:00,080\nRepeated\n\n");
    // A row whose address cannot be read is not shown.
    EXPECT_EQ(text(Follow(kTwice, std::pair{8, 0x88}, [](auto& p) { p[1][0] ^= 0x03, p[20][0] ^= 0x03; })), "");
}

TEST(Subtitles, SerialHeaderOfAnyMagazineEndsTheTransmission) {
    // A row of magazine 8 after the serial header of page 100 belongs to no
    // page: in serial transmission that header ended page 888.
    std::array<uint8_t, kRowColumns> stray;
    stray.fill(' ');
    stray[0] = stray[1] = 0x0B;  // start box
    stray[2] = 'X';
    const auto insertStray = [&stray](std::vector<Packet>& p) { p.insert(p.begin() + 3, EncodeRowPacket(8, 22, stray)); };
    const char* service =
        "page 888\ncontrol erase subtitle serial\nrow 20 {start-box}{start-box}Kept\n"
        "page 100\ncontrol serial\nfiller 20\npage 888\ncontrol erase subtitle serial\n";
    const auto tracks = Follow(service, std::pair{8, 0x88}, insertStray);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(SubtitleText(tracks[0].cues, {}, SubtitleFormat::Srt), "1\n00:00:00,000 --> 00:00:00,020\nKept\n\n");
    // Sent in parallel, the same row joins page 888.
    std::string parallel = service;
    for (size_t at; (at = parallel.find(" serial")) != std::string::npos;) parallel.erase(at, 7);
    const auto joined = Follow(parallel, std::pair{8, 0x88}, insertStray);
    EXPECT_EQ(SubtitleText(joined[0].cues, {}, SubtitleFormat::Srt), "1\n00:00:00,000 --> 00:00:00,020\nKept\nX\n\n");
}

}  // namespace
}  // namespace teleslice
