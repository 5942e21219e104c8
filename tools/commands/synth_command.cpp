// `teleslice synth`: packets of a T42 file drawn as a raw VBI capture with
// the synthesiser, one packet per teletext line, fields filled in order.
#include "synth/vbi_synth.h"
#include "tools/commands/commands.h"
#include "tools/commands/line_list.h"
#include "tools/errors.h"
#include "tools/files/io.h"
#include "tools/files/t42.h"

#include <fmt/format.h>

#include <cmath>

namespace teleslice {

void RunSynth(const SynthOptions& o) {
    const CaptureGeometry g = ResolveGeometry(o.geometry);
    if (o.repeat == 0) throw UsageError("--repeat must be at least 1");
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
    const std::vector<uint32_t> teletextLines = ParseLineList(o.teletextLines, g);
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

    OutputFile out(o.output);
    std::vector<uint8_t> frame(g.FrameBytes());
    uint64_t next = 0;  // packet index into the repeated sequence
    for (uint64_t f = 0; f < frames; ++f) {
        std::fill(frame.begin(), frame.end(), black);
        for (uint32_t k = 0; k < g.fieldsPerFrame; ++k) {
            uint8_t* field = frame.data() + k * g.FieldBytes();
            size_t slot = 0;  // next entry of teletextLines
            for (uint32_t i = 0; i < g.lines; ++i) {
                const auto line = std::span(field + size_t{i} * g.stride, g.samplesPerLine);
                synth::LineSignal lineSignal = signal;
                // Every line of the capture draws its own noise.
                lineSignal.seed = o.seed + (f * g.fieldsPerFrame + k) * g.lines + i;
                const bool carries = slot < teletextLines.size() && teletextLines[slot] == i;
                if (carries) ++slot;
                if (carries && next < packets) {
                    const Packet& packet = t42.packets[next % t42.packets.size()];
                    ++next;
                    synth::DrawTeletextLine(line, g.samplingRate, lineSignal, packet);
                } else {
                    synth::DrawBlankLine(line, lineSignal);
                }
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
