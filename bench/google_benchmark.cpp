// The cases under Google Benchmark, ours and libzvbi's side by side, then
// the ratio of fields per second (the median, with repetitions). Interleave
// the repetitions (--benchmark_enable_random_interleaving=true) and pin the
// run to one core for figures worth comparing.
#include "bench/bench_cases.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>

namespace {

void OursBench(benchmark::State& state, const BenchCase* c) {
    OursRunner ours(*c);
    int64_t packets = 0;
    for (auto _ : state) {
        packets += ours.Next();
        benchmark::ClobberMemory();
    }
    state.counters["packets/field"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}

void ZvbiBench(benchmark::State& state, const BenchCase* c) {
    std::unique_ptr<ZvbiDecoder> zvbi = ZvbiDecoder::Create(c->fields.front().frame);
    if (!zvbi) {
        state.SkipWithError(ZvbiDecoder::Unavailable().c_str());
        return;
    }
    std::vector<synth::SynthFrame> frames;
    for (const BenchField& f : c->fields) frames.push_back(f.frame);
    zvbi->Load(frames);
    int64_t packets = 0;
    size_t next = 0;
    for (auto _ : state) {
        packets += zvbi->Decode(next);
        next = next + 1 == frames.size() ? 0 : next + 1;
    }
    state.counters["packets/field"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}

// Keeps what the console shows, for the ratios printed at the end.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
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
            nsPerField[name] = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
        }
    }
    std::map<std::string, double> nsPerField;

private:
    std::set<std::string> medians_;
};

}  // namespace

int RunGoogleBenchmark(int argc, char** argv, const std::vector<BenchCase>& cases) {
    for (const BenchCase& c : cases) {
        benchmark::RegisterBenchmark(("SliceFrame/" + c.Name()).c_str(), OursBench, &c);
        benchmark::RegisterBenchmark(("libzvbi/" + c.Name()).c_str(), ZvbiBench, &c);
    }
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFields per second, ours to libzvbi's\n");
    for (const BenchCase& c : cases) {
        const auto ours = reporter.nsPerField.find("SliceFrame/" + c.Name());
        const auto peer = reporter.nsPerField.find("libzvbi/" + c.Name());
        if (ours == reporter.nsPerField.end() || peer == reporter.nsPerField.end()) continue;
        std::printf("  %-34s %12.0f %12.0f %6.2fx\n", c.Name().c_str(), 1e9 / ours->second, 1e9 / peer->second,
                    peer->second / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
