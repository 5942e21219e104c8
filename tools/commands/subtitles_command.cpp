// `teleslice subtitles`: the cues of teletext subtitle pages, out of a
// capture (through the driver) or a T42 file, as SubRip or WebVTT files.
#include "tools/commands/commands.h"
#include "tools/errors.h"
#include "tools/capture/io.h"
#include "teletext/pages.h"
#include "teletext/subtitle_display.h"
#include "teletext/subtitle_writers.h"
#include "tools/capture/t42.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdio>

namespace teleslice {

namespace {

// A capture's packets come with the number of the field they were sliced
// from; fields the capture dropped (its frame counter says how many) are
// counted in, so cues stay on the capture's clock.
class SubtitleFeeder final : public SampleConsumer {
public:
    SubtitleFeeder(SubtitleCollector& subtitles, uint32_t fieldsPerFrame)
        : subtitles_(subtitles), fieldsPerFrame_(fieldsPerFrame) {}
    void Consume(SampleBytes sample) override {
        const int64_t dropped = SampleDropCount(sample) * fieldsPerFrame_;
        ForEachRecord(sample, [&](const SampleRecord& record) {
            Packet packet;
            std::copy(record.packet.begin(), record.packet.end(), packet.begin());
            subtitles_.Add(packet, record.field + dropped);
        });
    }

private:
    SubtitleCollector& subtitles_;
    int64_t fieldsPerFrame_;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

SubtitleFormat FormatFor(const SubtitlesOptions& o) {
    if (o.format) return Lower(*o.format) == "srt" ? SubtitleFormat::Srt : SubtitleFormat::WebVtt;
    const std::string name = Lower(o.output);
    if (name.ends_with(".srt")) return SubtitleFormat::Srt;
    if (name.ends_with(".vtt")) return SubtitleFormat::WebVtt;
    throw UsageError(fmt::format("cannot tell the format from '{}': name it .srt or .vtt, or give --format", o.output));
}

// "subs.srt" for page 888 becomes "subs-888.srt".
std::string OutputFor(const std::string& output, const SubtitleTrack& track) {
    const auto slash = output.rfind('/');
    const auto dot = output.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string number = PageNumberText(track.magazine, track.page);
    if (!hasExtension) return output + "-" + number;
    return output.substr(0, dot) + "-" + number + output.substr(dot);
}

std::string InputName(const std::string& input) { return input == "-" ? "standard input" : input; }

}  // namespace

void RunSubtitles(const SubtitlesOptions& o) {
    std::optional<std::pair<int, int>> wanted;
    if (Lower(o.page) != "auto") {
        wanted = ParsePageNumber(o.page);
        if (!wanted)
            throw UsageError(
                fmt::format("'{}' is not a page number, nor auto: a page number is {}, such as 888", o.page, kPageNumberRule));
    }
    if (o.packetsPerField == 0) throw UsageError("--packets-per-field must be at least 1");
    const SubtitleFormat format = FormatFor(o);
    const bool t42 = o.kind == PagesInput::T42 || (o.kind == PagesInput::Auto && LooksLikeT42Name(o.input));

    SubtitleCollector collector(wanted, o.render);
    const CaptureGeometry geometry = ResolveGeometry(o.geometry);
    const FieldRate rate = FieldRateOfStandard(geometry.videoStandard);
    if (t42) {
        const T42Contents contents = ReadT42(o.input);
        if (contents.tailBytes)
            Warn(fmt::format("{} ends with {} bytes that are not a whole packet; they are left out",
                             InputName(o.input), contents.tailBytes));
        // A T42 file holds packets alone: packet k is taken to have come in
        // field k / packetsPerField, as synth draws them.
        const int64_t perField = o.packetsPerField;
        for (size_t k = 0; k < contents.packets.size(); ++k)
            collector.Add(contents.packets[k], static_cast<int64_t>(k) / perField);
        collector.Finish((static_cast<int64_t>(contents.packets.size()) + perField - 1) / perField);
    } else {
        CaptureDecoding decoding(o.input, geometry, o.allLines, o.driverImage);
        SubtitleFeeder feeder(collector, geometry.fieldsPerFrame);
        const CaptureCounts counts = decoding.Run(feeder, true);
        collector.Finish(static_cast<int64_t>(counts.fields + counts.framesDropped * geometry.fieldsPerFrame));
    }

    const std::vector<SubtitleTrack> tracks = collector.Tracks();
    if (tracks.empty()) {
        if (wanted) throw InputError(fmt::format("page {} is not in {}", o.page, InputName(o.input)));
        throw InputError(fmt::format("no page in {} has the subtitle bit in its header; name one with --page",
                                     InputName(o.input)));
    }
    if (!wanted) {
        std::string found;
        for (const SubtitleTrack& track : tracks)
            found += (found.empty() ? "" : ", ") + PageNumberText(track.magazine, track.page);
        fmt::print(stderr, "subtitle page{} found: {}\n", tracks.size() == 1 ? "" : "s", found);
        if (tracks.size() > 1 && o.output == "-")
            throw UsageError("several subtitle pages cannot all go to standard output; choose one with --page");
    }
    for (const SubtitleTrack& track : tracks) {
        const std::string output = tracks.size() == 1 ? o.output : OutputFor(o.output, track);
        OutputFile out(output);
        out.Write(SubtitleText(track.cues, rate, format));
        out.Commit();
        const std::string number = PageNumberText(track.magazine, track.page);
        fmt::print(stderr, "page {}: {} cue{}{}\n", number, track.cues.size(), track.cues.size() == 1 ? "" : "s",
                   output == "-" ? "" : " written to " + output);
        if (track.endedShowing)
            Warn(fmt::format("page {} still showed a subtitle when the input ended; its last cue ends there",
                             number));
    }
}

}  // namespace teleslice
