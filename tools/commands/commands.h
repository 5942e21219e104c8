// The commands of the tool, each a function of its options. They throw
// InputError or UsageError; main turns those into messages and exit statuses.
#pragma once

#include "tools/capture/capture.h"
#include "tools/decoding/formats.h"
#include "teletext/compose.h"
#include "teletext/pages.h"
#include "tools/commands/geometry_options.h"
#include "tools/decoding/samples.h"
#include "tools/decoding/summary.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

struct DecodeOptions {
    std::string input;
    std::string output = "-";
    OutputFormat format = OutputFormat::T42;
    bool allLines = false;
    unsigned threads = 0;  // slicing workers of --all-lines; 0: DefaultSlicingWorkers()
    std::optional<std::string> driverImage;  // a kernel image file instead of the linked driver
    GeometryOptions geometry;
};
void RunDecode(const DecodeOptions& options);

struct ScanOptions {
    std::string input;
    GeometryOptions geometry;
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
    std::string teletextLines;  // "7-22,24"; empty: every line of the field
};
void RunSynth(const SynthOptions& options);

enum class PagesInput { Auto, T42, Capture };

struct PagesOptions {
    std::string input;
    std::string output = "-";
    PagesInput kind = PagesInput::Auto;
    std::optional<std::string> page;
    std::optional<std::string> htmlDirectory;
    bool allLines = false;
    std::optional<std::string> driverImage;
    GeometryOptions geometry;
    RenderOptions render;
    // The options given that only a capture uses (--all-lines,
    // --driver-image, the geometry), as named on the command line.
    std::vector<std::string> captureOptionsGiven;
};
void RunPages(const PagesOptions& options);

struct SubtitlesOptions {
    std::string input;
    std::string output;
    PagesInput kind = PagesInput::Auto;
    std::string page = "auto";
    std::optional<std::string> format;  // srt or vtt; none: by the output's extension
    unsigned packetsPerField = kSynthPacketsPerField;  // T42 input, which has no field numbers
    bool allLines = false;
    RenderOptions render;
    std::optional<std::string> driverImage;
    GeometryOptions geometry;
};
void RunSubtitles(const SubtitlesOptions& options);

struct ComposeOptions {
    std::string input;
    std::string output;
};
void RunCompose(const ComposeOptions& options);

// Reading a capture through the codec, shared by decode and pages: opens the
// input, then loads the driver (or the slicer, for --all-lines) for its
// geometry, then hands every whole field to it. With driverImage the driver
// is that kernel image, run in the stand-in (32-bit x86 builds only; others
// refuse it with a UsageError, as does --all-lines, which has no driver).
class CaptureDecoding {
public:
    // workers: processes --all-lines slices in (1: this one).
    CaptureDecoding(const std::string& input, const CaptureGeometry& geometry, bool allLines,
                    const std::optional<std::string>& driverImage = std::nullopt, unsigned workers = 1);
    ~CaptureDecoding();
    // Every sample the codec completes goes to consumer. Warns, with a
    // hint, when the input looks like a T42 file (commandReadsT42: the
    // command reads one with --input-format t42) or yields no packet.
    CaptureCounts Run(SampleConsumer& consumer, bool commandReadsT42);

private:
    CaptureGeometry geometry_;
    bool allLines_;
    std::unique_ptr<InputFile> input_;
    std::unique_ptr<class FieldDecoder> decoder_;
};

// "warning: ..." and "teleslice: ..." lines on standard error.
void Warn(const std::string& message);

// Line numbers "7-22,24" of a geometry as line indices of its fields.
std::vector<uint32_t> ParseLineList(const std::string& text, const CaptureGeometry& geometry);

}  // namespace teleslice
