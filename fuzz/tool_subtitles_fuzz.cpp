// The tool's reading of broadcast service data (8/30), links (X/27/0) and
// subtitles, as `pages` and `subtitles` read a T42 file: packets of any
// content, malformed ones above all, and subtitle pages that never clear.
// The first byte picks how many packets count as one field (1 to 32); the
// rest is T42.
#include "fuzz/fuzz_input.h"
#include "teletext/broadcast_data.h"
#include "teletext/html_page.h"
#include "teletext/pages.h"
#include "teletext/subtitle_display.h"
#include "teletext/subtitle_writers.h"
#include "tools/files/t42.h"

#include <string>

using fuzzing::Check;
using namespace teleslice;

namespace {

// Feeds one fuzzed packet stream through the teletext decoders and collectors and checks what they
// give back. A first pass over the packets finds a page to follow by number. A second pass checks
// every packet alone and hands it to the service, page and subtitle collectors, the last with a
// field number derived from its position. Both subtitle collectors are finished before their
// tracks are read, then cues, subtitle texts, links and sometimes HTML are produced from the
// result.
void CheckAddress(const PageAddress& address) {
    Check(address.magazine >= 1 && address.magazine <= 8, "a link or initial page outside magazines 1 to 8");
    Check(address.page >= 0 && address.page <= 0xFF, "a page number outside 00 to FF");
    // The mask leaves out bit 7 and everything from bit 14 up: 0x3F7F passes, 0x0080 does not.
    Check((address.subcode & ~0x3F7F) == 0, "a subcode with bits the packet cannot carry");
}

// Broadcast data is tried before the address, so a packet whose address fails to decode still
// exercises that decoder.
void CheckPacket(const Packet& packet) {
    if (const auto data = DecodeBroadcastData(packet)) {
        Check(data->format == 1 || data->format == 2, "8/30 of a format other than 1 and 2");
        if (data->initialPage) CheckAddress(*data->initialPage);
        if (data->time) {
            Check(data->format == 1, "a time out of format 2");
            const BroadcastTime& t = *data->time;
            Check(t.modifiedJulianDate >= 0 && t.modifiedJulianDate <= 99999, "a date beyond five digits");
            Check(t.hour < 24 && t.minute < 60 && t.second < 60, "a time of day that is none");
            Check(t.offsetHalfHours >= -31 && t.offsetHalfHours <= 31, "an offset beyond five bits");
            (void)BroadcastTimeText(t);
        }
    }
    const auto address = DecodeAddress(packet);
    if (!address) return;
    if (const auto links = DecodeEditorialLinks(packet, *address)) {
        for (const auto& slot : links->slots)
            if (slot) {
                CheckAddress(*slot);
                // A slot that names no page must be empty, so callers need only test whether it is
                // set.
                Check(!IsNoPage(*slot), "a link to no page kept");
            }
        (void)LinksText(*links);
    }
}

// Cues must be in time order. One may start in the very field where the previous one ended, and
// the last may end exactly at endField.
void CheckCues(const SubtitleTrack& track, int64_t endField) {
    int64_t previousEnd = 0;
    for (const SubtitleCue& cue : track.cues) {
        Check(cue.startField < cue.endField, "a cue that ends before it starts");
        Check(cue.startField >= previousEnd, "cues of one page overlap");
        Check(cue.endField <= endField, "a cue past the end of the input");
        Check(!cue.lines.empty(), "a cue with no text");
        for (const SubtitleLine& line : cue.lines) Check(!line.empty(), "an empty line in a cue");
        previousEnd = cue.endField;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Only the low five bits count: 0x21 gives 2 packets per field, 0xFF gives 32.
    const int64_t perField = (data[0] & 31) + 1;
    const T42Contents contents = ParseT42({data + 1, size - 1});
    // Rounded up so that a partly filled last field counts: 65 packets at 32 per field give 3, one
    // past field 2, which holds the last packet. No packets give 0.
    const int64_t endField = (static_cast<int64_t>(contents.packets.size()) + perField - 1) / perField;

    BroadcastDataCollector service;
    PageCollector pages;
    SubtitleCollector automatic(std::nullopt);
    // The page of the first header seen, followed by name as --page does.
    std::optional<std::pair<int, int>> named;
    // A pass of its own, because the second collector needs its page when constructed, yet must
    // still receive the stream from packet 0.
    for (const Packet& packet : contents.packets) {
        const auto address = DecodeAddress(packet);
        if (!address || address->row != 0) continue;
        if (const auto header = DecodePageHeader(packet, *address); header && header->page != kTimeFillingPage) {
            named = std::pair{header->magazine, header->page};
            break;
        }
    }
    // Without a usable header it follows page 0x88 of magazine 8.
    SubtitleCollector chosen(named.value_or(std::pair{8, 0x88}));
    for (size_t k = 0; k < contents.packets.size(); ++k) {
        const Packet& packet = contents.packets[k];
        CheckPacket(packet);
        service.Add(packet);
        pages.Add(packet);
        automatic.Add(packet, static_cast<int64_t>(k) / perField);
        chosen.Add(packet, static_cast<int64_t>(k) / perField);
    }
    automatic.Finish(endField);
    chosen.Finish(endField);
    (void)service.Text();

    for (const SubtitleCollector* collector : {&automatic, &chosen})
        for (const SubtitleTrack& track : collector->Tracks()) {
            CheckCues(track, endField);
            const std::string srt = SubtitleText(track.cues, {}, SubtitleFormat::Srt);
            const std::string vtt = SubtitleText(track.cues, FieldRateOfStandard(0x1), SubtitleFormat::WebVtt);
            Check(vtt.starts_with("WEBVTT\n\n"), "WebVTT without its signature");
        }
    // Only the automatic collector is held to this; the other's page was picked by number without
    // looking at C6.
    for (const SubtitleTrack& track : automatic.Tracks()) Check(track.subtitleBit, "auto followed a page without C6");

    // Links of the first pages, as text and as HTML among the others.
    const std::vector<const TeletextPage*> written = pages.Pages();
    for (size_t i = 0; i < written.size() && i < 4; ++i) {
        (void)LinksText(written[i]->links);
        for (const auto& slot : written[i]->links.slots)
            if (slot) (void)LinkTarget(*slot, written);
    }
    // Limits HTML output to one input length in eight, for example 337 bytes: the first byte and
    // eight 42-byte packets.
    if (size % 8 == 1 && !written.empty()) (void)PageHtml(*written.front(), {}, written);
    return 0;
}
