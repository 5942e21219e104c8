// `teleslice subtitles`: the cues of teletext subtitle pages, out of
// captures (through the driver) or T42 files, or their vote (--squash), as
// SubRip or WebVTT files.
#include "tools/commands/commands.h"
#include "tools/errors.h"
#include "tools/files/io.h"
#include "teletext/pages.h"
#include "teletext/squash.h"
#include "teletext/subtitle_display.h"
#include "teletext/subtitle_writers.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdio>

namespace teleslice {

namespace {

// Several inputs play one after the other: each one's fields count on from
// where the one before ended.
class SubtitleFeeder final : public PacketSink {
public:
    explicit SubtitleFeeder(SubtitleCollector& subtitles) : subtitles_(subtitles) {}
    // If the inputs before spanned 1500 fields, a packet in field 20 of this one is collected at
    // field 1520.
    void Add(const SourcePacket& packet) override { subtitles_.Add(packet.bytes, offset_ + packet.field); }
    // To be called before an input's packets are read; until then fields count from 0.
    void StartAt(int64_t field) { offset_ = field; }

private:
    SubtitleCollector& subtitles_;
    int64_t offset_ = 0;
};

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A format given wins over the file name, and any given value but srt means WebVTT. Standard
// output, "-", has no ending to go by, so it needs --format.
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
    // The dot must come after the last slash and not directly after it. In "a.b/subs" it belongs
    // to the directory, and in "out/.srt" it starts a hidden file's name, so both get the number
    // at the end.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string number = PageNumberText(track.magazine, track.page);
    if (!hasExtension) return output + "-" + number;
    return output.substr(0, dot) + "-" + number + output.substr(dot);
}

}  // namespace

// Settles page, format and field rate before reading, so that mistakes in them show at once. Then
// one collector takes the packets, voted or as they came, and each track it found becomes a file.
void RunSubtitles(const SubtitlesOptions& o) {
    std::optional<std::pair<int, int>> wanted;
    // With auto, wanted stays empty, and the collector looks for pages with the subtitle bit in
    // their header.
    if (Lower(o.page) != "auto") {
        wanted = ParsePageNumber(o.page);
        if (!wanted)
            throw UsageError(
                fmt::format("'{}' is not a page number, nor auto: a page number is {}, such as 888", o.page, kPageNumberRule));
    }
    if (o.packetsPerField == 0) throw UsageError("--packets-per-field must be at least 1");
    const SubtitleFormat format = FormatFor(o);
    // One rate serves all inputs, since their fields are counted on as a single sequence.
    const FieldRate rate = FieldRateOfStandard(ResolveGeometry(o.input.geometry).videoStandard);
    SubtitleCollector collector(wanted, o.render);
    std::string names;
    if (o.squash) {
        // The first input sent again in its order, each transmission with
        // the text its subpage was voted to.
        const SquashReading reading = SquashInputs(o.input, o.squashSettings, true, o.packetsPerField);
        // Only the first input is played; the others lend their votes. What replaces packet k is
        // collected at that packet's own field, so the cues keep the first input's times.
        for (size_t k = 0; k < reading.first.size(); ++k)
            for (const Packet& p : VotedInPlaceOf(reading.result, k, reading.first[k].bytes))
                collector.Add(p, reading.first[k].field);
        collector.Finish(reading.firstFields);
        for (const std::string& name : reading.names) names += (names.empty() ? "" : ", ") + name;
    } else {
        SubtitleFeeder feeder(collector);
        int64_t fields = 0;
        for (const std::string& input : PacketInputs(o.input)) {
            const auto source = OpenPacketSource(o.input, input, o.packetsPerField);
            // Set before the packets are read, while fields still holds the sum of the inputs
            // before: after inputs of 1500 and 1000 fields the third starts at 2500.
            feeder.StartAt(fields);
            fields += source->Packets(feeder);
            names += (names.empty() ? "" : ", ") + source->Name();
        }
        // The total length gives an end to a subtitle still showing when the packets run out.
        collector.Finish(fields);
    }

    const std::vector<SubtitleTrack> tracks = collector.Tracks();
    if (tracks.empty()) {
        if (wanted) throw InputError(fmt::format("page {} is not in {}", o.page, names));
        throw InputError(fmt::format("no page in {} has the subtitle bit in its header; name one with --page", names));
    }
    if (!wanted) {
        std::string found;
        for (const SubtitleTrack& track : tracks)
            found += (found.empty() ? "" : ", ") + PageNumberText(track.magazine, track.page);
        // Printed before the check below, so that a user told to choose one page has just seen
        // which there are.
        fmt::print(stderr, "subtitle page{} found: {}\n", tracks.size() == 1 ? "" : "s", found);
        if (tracks.size() > 1 && o.output == "-")
            throw UsageError("several subtitle pages cannot all go to standard output; choose one with --page");
    }
    for (const SubtitleTrack& track : tracks) {
        // A single track keeps the name as given; several get their page numbers, or they would
        // overwrite each other.
        const std::string output = tracks.size() == 1 ? o.output : OutputFor(o.output, track);
        OutputFile out(output);
        out.Write(SubtitleText(track.cues, rate, format));
        // Each track is committed by itself, so an error at a later one comes after the earlier
        // files are finished.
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
