// `teleslice synth`: packets of a T42 file drawn as a raw VBI capture with
// the synthesiser, one packet per teletext line, fields filled in order,
// through a clean channel or a tape's.
#include "synth/tape_channel.h"
#include "synth/vbi_synth.h"
#include "tools/commands/commands.h"
#include "tools/commands/line_list.h"
#include "tools/errors.h"
#include "tools/files/io.h"
#include "tools/files/t42.h"

#include <fmt/format.h>

#include <cmath>

namespace teleslice {

namespace {

// The tape channel of --channel vhs: the severity's, with each value given
// changed. Throws UsageError for a value outside what the channel means.
synth::TapeChannel TapeChannelOf(const SynthOptions& o) {
    const auto severity = synth::ParseTapeSeverity(o.severity);
    if (!severity) throw UsageError(fmt::format("--severity is mild, heavy or severe, not '{}'", o.severity));
    synth::TapeChannel c = synth::TapePreset(*severity);
    // Written so that NaN fails every range too.
    const auto set = [](double& field, const std::optional<double>& value, const char* name, double low, double high) {
        if (!value) return;
        if (!(*value >= low && *value <= high))
            throw UsageError(fmt::format("{} must be from {} to {}", name, low, high));
        field = *value;
    };
    set(c.bandwidthMHz, o.bandwidth, "--bandwidth", 0, 1000);
    set(c.peaking, o.sharpening, "--sharpening", 0, 4);
    set(c.peakingDelayNs, o.sharpeningDelay, "--sharpening-delay", 0, 2000);
    set(c.echo, o.echo, "--echo", 0, 1);
    set(c.echoDelayNs, o.echoDelay, "--echo-delay", 0, 2000);
    set(c.fallSlowdown, o.fallSlowdown, "--fall-slowdown", 0, 4);
    set(c.nonLinearity, o.nonLinearity, "--non-linearity", -1, 1);
    set(c.wanderSamples, o.wander, "--wander", 0, 100);
    set(c.wanderPeriodSamples, o.wanderPeriod, "--wander-period", 1, 1e6);
    set(c.startJitterSamples, o.startJitter, "--start-jitter", 0, 1000);
    set(c.gainDrift, o.gainDrift, "--gain-drift", 0, 1);
    set(c.offsetDriftLevels, o.offsetDrift, "--offset-drift", 0, 255);
    set(c.clipLevel, o.clip, "--clip", -255, 255);
    if (o.poles) {
        if (*o.poles < 1 || *o.poles > 8) throw UsageError("--poles must be from 1 to 8");
        c.poles = *o.poles;
    }
    if (o.noiseGiven) c.noiseLevels = o.noise;
    if (o.blackLevelGiven) c.blackLevel = o.blackLevel;
    if (o.whiteLevelGiven) c.whiteLevel = o.whiteLevel;
    return c;
}

}  // namespace

void RunSynth(const SynthOptions& o) {
    const CaptureGeometry g = ResolveGeometry(o.geometry);
    if (o.repeat == 0) throw UsageError("--repeat must be at least 1");
    const bool tape = o.channel == "vhs";
    if (!tape && o.channel != "clean")
        throw UsageError(fmt::format("--channel is clean or vhs, not '{}'", o.channel));
    if (!tape && g.sampleBits != 8)
        throw UsageError(fmt::format("the clean channel draws 8-bit samples, not {}-bit ones; --channel vhs draws both",
                                     g.sampleBits));
    if (tape && o.riseTimeGiven)
        throw UsageError("--rise-time shapes the clean channel's edges; the vhs channel's follow --bandwidth");
    // Written so that NaN fails every range too; a level, noise or edge
    // beyond these means nothing on an 8-bit line.
    const auto within = [](double value, double low, double high) { return value >= low && value <= high; };
    const auto line = static_cast<double>(g.samplesPerLine);
    if (!within(o.blackLevel, 0, 255) || !within(o.whiteLevel, 0, 255))
        throw UsageError("--black-level and --white-level must be levels from 0 to 255");
    if (!within(o.noise, 0, 255)) throw UsageError("--noise must be from 0 to 255 levels");
    if (!within(o.riseTime, 0, line))
        throw UsageError(fmt::format("--rise-time must be from 0 to {} samples (the line)", g.samplesPerLine));
    // A run-in may start before the line (only its end captured), not further.
    if (o.runInStart && !within(*o.runInStart, -line, line))
        throw UsageError(fmt::format("--run-in-start must be a sample from -{0} to {0}", g.samplesPerLine));
    const std::vector<uint32_t> teletextLines = ParseLineList(
        o.teletextLines.empty() ? fmt::format("{}-{}", g.TeletextFirstLine(), g.TeletextLastLine()) : o.teletextLines, g);
    std::vector<bool> video(g.lines);
    if (!o.videoLines.empty()) {
        if (!tape) throw UsageError("--video-lines draws through the vhs channel (--channel vhs)");
        for (uint32_t i : ParseLineList(o.videoLines, g)) video[i] = true;
        for (uint32_t i : teletextLines)
            if (video[i])
                throw UsageError(fmt::format("line {} is among both the teletext and the video lines", g.startLine + i));
    }
    const std::optional<synth::TapeChannel> channel = tape ? std::optional(TapeChannelOf(o)) : std::nullopt;
    const synth::TapeFormat format{.samplingRate = static_cast<double>(g.samplingRate),
                                   .samplesPerLine = g.samplesPerLine,
                                   .sampleBits = static_cast<int>(g.sampleBits)};
    const std::optional<synth::TapeLineDrawer> drawer =
        channel ? std::optional<synth::TapeLineDrawer>(std::in_place, *channel, format) : std::nullopt;
    RefuseBinaryOnTerminal(o.output, "a raw VBI capture");
    // A tail that is not a whole packet says the file is no T42 file (a
    // text file, say): drawn, it would be a capture of noise.
    const T42Contents t42 = ParseT42(ReadWholeFile(o.input));
    if (t42.packets.empty() && t42.tailBytes == 0)
        throw InputError(fmt::format("{} is empty: there is no packet to draw", InputName(o.input)));
    if (t42.tailBytes)
        throw InputError(fmt::format("{} is not a T42 file: its {} bytes are not a whole number of {}-byte packets",
                                     InputName(o.input), t42.packets.size() * kPacketBytes + t42.tailBytes,
                                     kPacketBytes));

    synth::LineSignal signal = synth::DefaultSignal(g.samplingRate);
    if (o.runInStart) signal.startSample = *o.runInStart;
    signal.blackLevel = o.blackLevel;
    signal.whiteLevel = o.whiteLevel;
    signal.noise = o.noise;
    signal.riseTime = o.riseTime;

    const uint64_t packets = t42.packets.size() * uint64_t{o.repeat};
    const uint64_t fields = (packets + teletextLines.size() - 1) / teletextLines.size();
    // Whole frames only: the last frame is filled up with blank fields.
    const uint64_t frames = (fields + g.fieldsPerFrame - 1) / g.fieldsPerFrame;
    const auto black = static_cast<uint8_t>(std::clamp(std::lround(o.blackLevel), 0L, 255L));
    // What the tape channel leaves between lines (a stride longer than a
    // line): its black, as a sample of the capture's size.
    std::vector<uint8_t> blank(drawer ? g.FrameBytes() : 0);
    for (size_t k = 0; k + g.SampleBytes() <= blank.size(); k += g.SampleBytes())
        for (uint32_t b = 0; b < g.SampleBytes(); ++b)
            blank[k + b] = static_cast<uint8_t>(drawer->BlackSample() >> (8 * b));  // little-endian
    const double tapeStart = drawer ? o.runInStart.value_or(synth::DefaultTapeRunInStart(format, *channel)) : 0.0;

    OutputFile out(o.output);
    std::vector<uint8_t> frame(g.FrameBytes());
    uint64_t next = 0;  // packet index into the repeated sequence
    for (uint64_t f = 0; f < frames; ++f) {
        if (drawer)
            frame = blank;
        else
            std::fill(frame.begin(), frame.end(), black);
        for (uint32_t k = 0; k < g.fieldsPerFrame; ++k) {
            uint8_t* field = frame.data() + k * g.FieldBytes();
            size_t slot = 0;  // next entry of teletextLines
            for (uint32_t i = 0; i < g.lines; ++i) {
                const auto line = std::span(field + size_t{i} * g.stride, g.LineBytes());
                synth::LineSignal lineSignal = signal;
                // Every line of the capture draws its own noise.
                lineSignal.seed = o.seed + (f * g.fieldsPerFrame + k) * g.lines + i;
                const bool carries = slot < teletextLines.size() && teletextLines[slot] == i;
                if (carries) ++slot;
                const Packet* packet = carries && next < packets ? &t42.packets[next++ % t42.packets.size()] : nullptr;
                if (drawer && packet)
                    drawer->DrawTeletextLine(line, tapeStart, *packet, lineSignal.seed);
                else if (drawer && video[i])
                    drawer->DrawVideoLine(line, lineSignal.seed);
                else if (drawer)
                    drawer->DrawBlankLine(line, lineSignal.seed);
                else if (packet)
                    synth::DrawTeletextLine(line, g.samplingRate, lineSignal, *packet);
                else
                    synth::DrawBlankLine(line, lineSignal);
            }
        }
        if (g.frameCounter) {
            uint8_t* counter = frame.data() + frame.size() - 4;
            for (int b = 0; b < 4; ++b) counter[b] = static_cast<uint8_t>(f >> (8 * b));
        }
        out.Write(frame.data(), frame.size());
    }
    out.Commit();
    fmt::print(stderr, "{} packets in {} fields ({} bytes)\n", packets, frames * g.fieldsPerFrame,
               frames * g.FrameBytes());
}

}  // namespace teleslice
