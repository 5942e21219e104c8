// Subtitles out of teletext, the display model: a page followed through its
// transmissions as a television shows it, each change of what it displays
// one cue (teletext/subtitle_writers.h writes them out).
//
// A header of the page starts a transmission at its
// field; with the erase bit (C4) the screen is cleared there, without it the
// rows sent replace rows of what is shown. The next header of the magazine
// (any header at all when it is sent serially) ends the transmission, and
// what the page then shows is compared with what it showed: the same text
// (a byte whose parity failed matches anything) continues the cue on screen,
// which is mended from the repetition; other text ends that cue, at the
// field of the erasing header or else of the first row that changed it, and
// starts the next at the field of its first row. A transmission that shows
// nothing (an erase with no rows) only ends a cue. On a subtitle or
// newsflash page (C6 or C5) only boxed text shows; on other pages every row
// but the header does. The characters are the page's own set, with what its
// X/26, X/28 and its magazine's M/29 packets add (as `pages` renders them).
// A cue still showing when the input ends ends there.
#pragma once

#include "teletext/coding.h"
#include "teletext/display_row.h"
#include "teletext/pages.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace teleslice {

struct SubtitleSpan {
    Colour colour;
    std::string text;  // UTF-8
};
using SubtitleLine = std::vector<SubtitleSpan>;

struct SubtitleCue {
    int64_t startField;
    int64_t endField;  // after startField
    std::vector<SubtitleLine> lines;  // top to bottom, none empty
};

struct SubtitleTrack {
    int magazine = 0;
    int page = 0;
    bool subtitleBit = false;  // a header of the page had C6
    std::vector<SubtitleCue> cues;
    bool endedShowing = false;  // the last cue was still on screen when the input ended
};

class SubtitleCollector {
public:
    // only: follow this page (magazine, page); none: every page whose
    // header has the subtitle bit.
    explicit SubtitleCollector(std::optional<std::pair<int, int>> only, const RenderOptions& options = {});

    // field: the field the packet came in, never less than the one before.
    void Add(const Packet& packet, int64_t field);
    // The input ended before endField: transmissions in progress end, and a
    // cue on screen ends at endField.
    void Finish(int64_t endField);

    // The pages followed, in page order.
    std::vector<SubtitleTrack> Tracks() const;

private:
    struct PageState {
        SubtitleTrack track;
        bool boxedOnly = false;
        // The transmission being received.
        bool receiving = false;
        bool erase = false;
        int64_t headerField = 0;
        std::optional<int64_t> firstRowField;
        TeletextPage incoming;
        std::array<bool, kPageRows> rowSent{};
        // What the page shows.
        TeletextPage shown;
        bool shownBoxedOnly = false;  // as the header of what is shown had it
        bool showing = false;
        int64_t shownSince = 0;
    };

    void EndTransmission(PageState& state);
    void EndCue(PageState& state, int64_t field);

    std::optional<std::pair<int, int>> only_;
    RenderOptions options_;
    std::map<std::pair<int, int>, PageState> pages_;
    std::array<std::optional<std::pair<int, int>>, 9> open_{};  // per magazine (1 to 8): page receiving rows
    // Per magazine its latest M/29/0 and M/29/4, taken by a transmission
    // when its header comes.
    std::array<std::optional<Designations>, 9> magazine0_{};
    std::array<std::optional<Designations>, 9> magazine4_{};
};

}  // namespace teleslice
