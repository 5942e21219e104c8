// SubRip and WebVTT: cues numbered (SRT) or under the WebVTT signature,
// timestamps from field numbers, and WebVTT's colour classes and escapes.
#include "teletext/subtitle_writers.h"

#include <fmt/format.h>

#include <array>

namespace teleslice {

namespace {

std::string Timestamp(int64_t milliseconds, char separator) {
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", milliseconds / 3600000, milliseconds / 60000 % 60,
                       milliseconds / 1000 % 60, separator, milliseconds % 1000);
}

// WebVTT's predefined colour classes, teletext colours in order.
constexpr std::array<const char*, 8> kWebVttColours = {"black", "red", "lime", "yellow",
                                                       "blue",  "magenta", "cyan", "white"};

void AppendWebVttText(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
}

}  // namespace

FieldRate FieldRateOfStandard(uint32_t videoStandard) {
    // NTSC M, NTSC M (Japan), NTSC 4.43, PAL M and PAL 60: 525 lines at
    // 59.94 fields per second; every other standard has 625 lines at 50.
    constexpr uint32_t k525LineStandards = 0x1 | 0x2 | 0x4 | 0x200 | 0x800;
    if (videoStandard & k525LineStandards) return {60000, 1001};
    return {50, 1};
}

int64_t FieldMilliseconds(int64_t field, FieldRate rate) {
    return (field * 1000 * rate.denominator * 2 + rate.numerator) / (2 * rate.numerator);
}

std::string SubtitleText(const std::vector<SubtitleCue>& cues, FieldRate rate, SubtitleFormat format) {
    const bool vtt = format == SubtitleFormat::WebVtt;
    std::string out = vtt ? "WEBVTT\n\n" : "";
    size_t number = 0;
    for (const SubtitleCue& cue : cues) {
        const char separator = vtt ? '.' : ',';
        if (!vtt) out += fmt::format("{}\n", ++number);
        out += fmt::format("{} --> {}\n", Timestamp(FieldMilliseconds(cue.startField, rate), separator),
                           Timestamp(FieldMilliseconds(cue.endField, rate), separator));
        for (const SubtitleLine& line : cue.lines) {
            for (const SubtitleSpan& span : line) {
                if (!vtt) {
                    out += span.text;
                } else if (span.colour == Colour::White) {
                    AppendWebVttText(out, span.text);
                } else {
                    out += fmt::format("<c.{}>", kWebVttColours[static_cast<size_t>(span.colour)]);
                    AppendWebVttText(out, span.text);
                    out += "</c>";
                }
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace teleslice
