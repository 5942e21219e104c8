// The commands of the tool, each a function of its options. They throw
// InputError or UsageError; main turns those into messages and exit statuses.
#pragma once

#include "tools/files/capture.h"
#include "tools/decoding/sample_writers.h"
#include "teletext/compose.h"
#include "teletext/pages.h"
#include "tools/commands/geometry_options.h"
#include "tools/commands/packet_options.h"
#include "tools/commands/squash_options.h"
#include "tools/decoding/samples.h"
#include "tools/decoding/summary.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

struct DecodeOptions {
    PacketInputOptions input;
    std::string output = "-";
    OutputFormat format = OutputFormat::T42;
};
void RunDecode(const DecodeOptions& options);

struct ScanOptions {
    PacketInputOptions input;
};
void RunScan(const ScanOptions& options);

struct SynthOptions {
    std::string input;
    std::string output;
    GeometryOptions geometry;
    std::optional<double> runInStart;  // default: where the codec decodes best at the rate
    double blackLevel = 16;
    double whiteLevel = 200;
    double noise = 0;
    double riseTime = 0;
    uint64_t seed = 1;
    unsigned repeat = 1;
    std::string teletextLines;  // "7-22,24"; empty: the geometry's teletext lines
    std::string channel = "clean";  // clean: ideal or raised cosine edges; vhs: synth::TapeChannel
    // The tape channel: a severity, then any of its values changed.
    std::string severity = "mild";
    std::optional<double> bandwidth;        // MHz
    std::optional<int> poles;
    std::optional<double> sharpening;       // fraction
    std::optional<double> sharpeningDelay;  // ns
    std::optional<double> echo;             // fraction
    std::optional<double> echoDelay;        // ns
    std::optional<double> fallSlowdown;     // fraction
    std::optional<double> nonLinearity;     // fraction of the swing
    std::optional<double> wander;           // samples
    std::optional<double> wanderPeriod;     // samples
    std::optional<double> startJitter;      // samples
    std::optional<double> gainDrift;        // fraction
    std::optional<double> offsetDrift;      // levels
    std::optional<double> clip;             // levels
    std::string videoLines;  // lines drawn with video-like content; empty: none
    // Whether these were given: on the tape channel they change the severity's.
    bool noiseGiven = false;
    bool blackLevelGiven = false;
    bool whiteLevelGiven = false;
    bool riseTimeGiven = false;
};
void RunSynth(const SynthOptions& options);

enum class PagesFormat { Text, Tti };

struct PagesOptions {
    PacketInputOptions input;
    std::string output = "-";  // a file of text, or with Tti a directory
    PagesFormat format = PagesFormat::Text;
    std::optional<std::string> page;
    std::optional<std::string> htmlDirectory;
    RenderOptions render;
    bool squash = false;  // the vote of squash before rendering
    SquashSettings squashSettings;
};
void RunPages(const PagesOptions& options);

struct SubtitlesOptions {
    PacketInputOptions input;
    bool squash = false;  // the text of the vote, the times of the first input
    SquashSettings squashSettings;
    std::string output;
    std::string page = "auto";
    std::optional<std::string> format;  // srt or vtt; none: by the output's extension
    unsigned packetsPerField = kSynthPacketsPerField;  // T42 input, which has no field numbers
    RenderOptions render;
};
void RunSubtitles(const SubtitlesOptions& options);

struct SquashCommandOptions {
    PacketInputOptions input;
    std::string output;
    SquashSettings squash;
};
void RunSquash(const SquashCommandOptions& options);

struct ComposeOptions {
    std::string input;
    std::string output;
};
void RunCompose(const ComposeOptions& options);

}  // namespace teleslice
