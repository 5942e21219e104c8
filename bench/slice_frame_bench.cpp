// SliceFrame's cost per frame (18 lines of 2000 samples at 35.46895 MHz or
// 1440 at 27 MHz) against the number of lines carrying teletext, beside
// libzvbi's raw decoder on the same frames; then the ratio of frames per
// second, ours to libzvbi's, and the packets each decoded.
//
//   teleslice_bench [benchmark options]     the measurements and the report
//   teleslice_bench --profile=ours|zvbi,35|27,LINES[,FRAMES]
//                                            decodes FRAMES frames in a plain
//                                            loop, for valgrind --tool=callgrind
#include "bench/zvbi_peer.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "synth/vbi_synth.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr ULONG kRates[] = {synth::kRate35MHz, synth::kRate27MHz};
constexpr ULONG kLines = 18;
// Frames run before measuring: 20 blind frames after the reset, then the
// probe that finds the teletext lines; from then on the schedule is steady.
constexpr int kWarmUpFrames = 21;

const char* RateName(ULONG rate) { return rate == synth::kRate27MHz ? "27MHz" : "35MHz"; }

// A frame with `teletextLines` of its 18 lines carrying packets, the last
// ones (lines 22, 21, ...). Every line, blank or not, carries a little
// noise, as a capture does.
synth::SynthFrame BenchFrame(ULONG rate, ULONG teletextLines) {
    std::vector<synth::LinePacket> packets;
    for (ULONG i = kLines - teletextLines; i < kLines; ++i) packets.push_back({i, synth::MakeTestPacket(i)});
    synth::LineSignal signal = synth::DefaultSignal(rate);
    signal.noise = 1.5;
    signal.seed = 1000 + rate % 1000;
    return synth::MakeFrame(synth::DefaultFrameLayout(rate), signal, packets);
}

int CorrectPackets(const std::vector<DecodedPacket>& packets) {
    int correct = 0;
    for (const DecodedPacket& p : packets)
        if (p.lineIndex < kLines && p.packet == synth::MakeTestPacket(p.lineIndex)) ++correct;
    return correct;
}

std::vector<DecodedPacket> ParseSample(const std::vector<uint8_t>& sample, ULONG startLine) {
    std::vector<DecodedPacket> packets;
    const ULONG count = sample[kSampleLineCountOffset] | (sample[kSampleLineCountOffset + 1] << 8);
    for (ULONG n = 0; n < count; ++n) {
        const uint8_t* record = sample.data() + kTeletextSampleHeaderSize + n * kTeletextLineRecordSize;
        DecodedPacket p{static_cast<ULONG>(record[kRecordLineNumberOffset] | (record[kRecordLineNumberOffset + 1] << 8)) -
                            startLine,
                        {}};
        std::memcpy(p.packet.data(), record + kRecordPacketOffset, p.packet.size());
        packets.push_back(p);
    }
    return packets;
}

// Ours: the schedule is reset and warmed up, so that lines without teletext
// are skipped as in a long capture.
void SliceFrameBench(benchmark::State& state, ULONG rate, ULONG teletextLines) {
    synth::SynthFrame frame = BenchFrame(rate, teletextLines);
    std::vector<uint8_t> sample(kTeletextSampleSize);
    ResetLineSchedule();
    for (int f = 0; f < kWarmUpFrames; ++f) SliceFrame(frame.Header(), sample.data(), kTeletextSampleSize);
    int64_t packets = 0;
    for (auto _ : state) {
        packets += SliceFrame(frame.Header(), sample.data(), kTeletextSampleSize);
        benchmark::DoNotOptimize(sample.data());
        benchmark::ClobberMemory();
    }
    state.counters["packets/frame"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
    state.counters["correct"] = CorrectPackets(ParseSample(sample, frame.Info().VBIInfoHeader.StartLine));
}

void ZvbiBench(benchmark::State& state, ULONG rate, ULONG teletextLines) {
    synth::SynthFrame frame = BenchFrame(rate, teletextLines);
    std::unique_ptr<ZvbiDecoder> zvbi = ZvbiDecoder::Create(frame);
    if (!zvbi) {
        state.SkipWithError(ZvbiDecoder::Unavailable().c_str());
        return;
    }
    zvbi->Load(frame);
    int64_t packets = 0;
    for (auto _ : state) packets += zvbi->Decode();
    std::vector<DecodedPacket> decoded;
    zvbi->Decode(&decoded);
    state.counters["packets/frame"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
    state.counters["correct"] = CorrectPackets(decoded);
}

void RegisterAll() {
    for (ULONG rate : kRates)
        for (ULONG lines = 0; lines <= kLines; ++lines) {
            const std::string suffix = std::string("/") + RateName(rate) + "/teletext_lines:" + std::to_string(lines);
            benchmark::RegisterBenchmark(("SliceFrame" + suffix).c_str(), SliceFrameBench, rate, lines);
            benchmark::RegisterBenchmark(("libzvbi" + suffix).c_str(), ZvbiBench, rate, lines);
        }
}

// Keeps what the console shows, for the ratios printed at the end.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double nsPerFrame;
        double packetsPerFrame;
        double correct;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the run; without, the run.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.str();
            if (!median && medians_.count(name) != 0) continue;
            if (median) medians_.insert(name);
            const double ns = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
            results[name] = {ns, run.counters.at("packets/frame"), run.counters.at("correct")};
        }
    }
    std::map<std::string, Result> results;

private:
    std::set<std::string> medians_;
};

void PrintComparison(const CollectingReporter& reporter) {
    std::printf("\nFrames per second, ours to libzvbi's (goal: 3x with every line carrying teletext, 15x with 2 of 18)\n");
    if (!ZvbiDecoder::Unavailable().empty()) {
        std::printf("  %s\n", ZvbiDecoder::Unavailable().c_str());
        return;
    }
    std::printf("  %-6s %-17s %12s %12s %7s %5s   %s\n", "rate", "teletext lines", "ours fps", "libzvbi fps", "ratio",
                "goal", "packets per frame (correct), ours / libzvbi");
    for (ULONG rate : kRates) {
        for (ULONG lines = 0; lines <= kLines; ++lines) {
            const std::string suffix = std::string("/") + RateName(rate) + "/teletext_lines:" + std::to_string(lines);
            const auto ours = reporter.results.find("SliceFrame" + suffix);
            const auto peer = reporter.results.find("libzvbi" + suffix);
            if (ours == reporter.results.end() || peer == reporter.results.end()) continue;
            const double ratio = peer->second.nsPerFrame / ours->second.nsPerFrame;
            const char* goal = lines == kLines ? "3x" : lines == 2 ? "15x" : "";
            std::printf("  %-6s %2u of 18%-9s %12.0f %12.0f %6.1fx %5s   %.0f (%.0f) / %.0f (%.0f)\n", RateName(rate), lines,
                        "", 1e9 / ours->second.nsPerFrame, 1e9 / peer->second.nsPerFrame, ratio, goal,
                        ours->second.packetsPerFrame, ours->second.correct, peer->second.packetsPerFrame,
                        peer->second.correct);
        }
    }
}

// --profile=ours|zvbi,35|27,LINES[,FRAMES]: a plain loop for callgrind;
// prints the packets decoded so the run can be checked.
int Profile(const std::string& request) {
    char who[8] = {};
    int mhz = 0, lines = 0, frames = 1000;
    if (std::sscanf(request.c_str(), "%7[a-z],%d,%d,%d", who, &mhz, &lines, &frames) < 3 || lines < 0 || lines > 18) {
        std::fprintf(stderr, "--profile=ours|zvbi,35|27,LINES[,FRAMES]\n");
        return 2;
    }
    const ULONG rate = mhz == 27 ? synth::kRate27MHz : synth::kRate35MHz;
    synth::SynthFrame frame = BenchFrame(rate, static_cast<ULONG>(lines));
    long packets = 0;
    if (std::string(who) == "zvbi") {
        std::unique_ptr<ZvbiDecoder> zvbi = ZvbiDecoder::Create(frame);
        if (!zvbi) {
            std::fprintf(stderr, "%s\n", ZvbiDecoder::Unavailable().c_str());
            return 1;
        }
        zvbi->Load(frame);
        for (int f = 0; f < frames; ++f) packets += zvbi->Decode();
    } else {
        std::vector<uint8_t> sample(kTeletextSampleSize);
        ResetLineSchedule();
        for (int f = 0; f < kWarmUpFrames; ++f) SliceFrame(frame.Header(), sample.data(), kTeletextSampleSize);
        for (int f = 0; f < frames; ++f) packets += SliceFrame(frame.Header(), sample.data(), kTeletextSampleSize);
    }
    std::printf("%s %d MHz, %d teletext lines: %ld packets in %d frames\n", who, mhz, lines, packets, frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a)
        if (std::strncmp(argv[a], "--profile=", 10) == 0) return Profile(argv[a] + 10);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintComparison(reporter);
    benchmark::Shutdown();
    return 0;
}
