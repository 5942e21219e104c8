/*
 * Declares the capture-geometry options on a command, and later turns what was given into one
 * CaptureGeometry. AddGeometryOptions ties each option to a field of a GeometryOptions, which the
 * parser fills; ResolveGeometry starts from the named preset and lays the given values over it. An
 * empty field means that the preset's value stands. Values that follow from others are worked out
 * before an explicit one may replace them, and the result is checked as a whole at the end.
 */
#include "tools/commands/geometry_options.h"

#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

// "ntsc-m, ntsc-m-j, ..., pal-n-combo": every name --standard takes, on
// lines of at most lineWidth characters.
std::string VideoStandardNamesText(size_t lineWidth = std::string::npos) {
    std::string text;
    size_t lineStart = 0;
    for (const auto& standard : VideoStandards()) {
        if (!text.empty()) {
            text += ',';
            // The line so far already ends in its comma; the 2 is the space before the name and
            // the comma that may follow it. At a width of 80, a line of 70 takes a name of 8 (70 +
            // 2 + 8 = 80), while one of 9 starts a new line. With the default width nothing wraps.
            if (text.size() - lineStart + 2 + standard.name.size() > lineWidth) {
                text += '\n';
                lineStart = text.size();
            } else {
                text += ' ';
            }
        }
        text += standard.name;
    }
    return text;
}

std::string PresetHelp() {
    std::string help = "capture layout to start from:";
    for (const auto& preset : Presets()) help += fmt::format("\n  {}: {}", preset.name, preset.description);
    return help;
}

// The options and the flag callbacks hold references to o, so it has to outlive the parsing of the
// command line.
void AddGeometryOptions(CLI::App& command, GeometryOptions& o, bool withShift) {
    const std::string group = kGeometryGroup;
    std::vector<std::string> names;
    for (const auto& preset : Presets()) names.emplace_back(preset.name);
    command.add_option("--preset", o.preset, PresetHelp())->check(CLI::IsMember(names))->group(group)
        ->capture_default_str();
    command.add_option("--rate", o.rate, "sampling rate in Hz (27000000 selects the codec's 27 MHz timing)")
        ->group(group);
    command.add_option("--samples-per-line", o.samplesPerLine, "samples of each line")->group(group);
    command.add_option("--sample-bits", o.sampleBits,
                       "bits of each sample: 8, or 16 (little-endian, two bytes); the codec reads 8")
        ->check(CLI::IsMember({8u, 16u}))
        ->group(group);
    command.add_option("--stride", o.stride,
                       "bytes from one line to the next (default: samples per line × bytes per sample)")
        ->group(group);
    command.add_option("--start-line", o.startLine, "line number of each field's first line")->group(group);
    command.add_option("--lines", o.lines, "lines per field")->group(group);
    command.add_option("--standard", o.standard, "video standard (default pal-b), a number or one of:\n" + VideoStandardNamesText(80))
        ->group(group);
    command.add_option("--field-flags", o.fieldFlags,
                       "frame flags of each field: 'alternate' (1, 2, 1, ...; default) or a fixed number")
        ->group(group);
    command.add_option("--fields-per-frame", o.fieldsPerFrame,
                       "fields stored one after the other in each block of the capture")
        ->group(group);
    // Two callbacks rather than one negatable flag: left out, the preset decides.
    command.add_flag_callback("--frame-counter", [&o] { o.frameCounter = true; },
                              "the last 4 bytes of each frame hold the capture driver's frame counter")
        ->group(group);
    command.add_flag_callback("--no-frame-counter", [&o] { o.frameCounter = false; },
                              "they are samples like the others")
        ->group(group);
    // Without the option o.shift stays empty, and ResolveGeometry leaves the preset's shift as it
    // is.
    if (withShift)
        command.add_option("--shift", o.shift,
                           "pad (positive) or crop (negative) every line's start by this many samples, "
                           "to bring its clock run-in where the codec looks for it (see 'scan')")
            ->group(group);
}

CaptureGeometry ResolveGeometry(const GeometryOptions& o) {
    const Preset* preset = FindPreset(o.preset);
    // The option's own check refuses an unknown name on the command line; this covers a
    // GeometryOptions filled in any other way.
    if (!preset) throw UsageError(fmt::format("there is no preset '{}'", o.preset));
    CaptureGeometry g = preset->geometry;
    if (o.rate) g.samplingRate = *o.rate;
    if (o.sampleBits) g.sampleBits = *o.sampleBits;
    if (o.samplesPerLine) g.samplesPerLine = *o.samplesPerLine;
    // A new line size makes the preset's stride stale, so lines are taken as packed again: 2000
    // samples of 16 bits give 4000 bytes. Has to come after both sizes are set and before
    // --stride, which wins over it. With neither size given, the preset's stride stays.
    if (o.samplesPerLine || o.sampleBits) g.stride = g.LineBytes();
    if (o.stride) g.stride = *o.stride;
    if (o.startLine) g.startLine = *o.startLine;
    if (o.lines) g.lines = *o.lines;
    if (o.startLine || o.lines) {
        // The preset's teletext lines, as far as the field still has them.
        const uint32_t first = std::max(g.TeletextFirstLine(), g.startLine);
        const uint32_t last = std::min(g.TeletextLastLine(), g.EndLine());
        g.teletextFirstLine = first <= last ? first : 0;
        g.teletextLastLine = first <= last ? last : 0;
    }
    if (o.standard) {
        const auto standard = ParseVideoStandard(*o.standard);
        if (!standard)
            throw UsageError(fmt::format("'{}' is not a video standard: give one of {}, or a number",
                                         *o.standard, VideoStandardNamesText()));
        g.videoStandard = *standard;
    }
    if (o.fieldFlags) {
        if (!ParseFieldFlags(*o.fieldFlags, g.fixedFieldFlags))
            throw UsageError(fmt::format("--field-flags takes 'alternate' or a number, not '{}'", *o.fieldFlags));
    }
    if (o.fieldsPerFrame) g.fieldsPerFrame = *o.fieldsPerFrame;
    if (o.shift) g.shift = *o.shift;
    // Tests whether either flag was given, not its value: --no-frame-counter holds false and still
    // overrides a preset that has the counter.
    if (o.frameCounter) g.frameCounter = *o.frameCounter;
    // Checked last, since values that are fine alone may not fit together once all of them are
    // laid over the preset.
    if (const std::string problem = GeometryProblem(g); !problem.empty()) throw UsageError(problem);
    return g;
}

}  // namespace teleslice
