// SliceFrame's cost per field (18 lines of 2000 samples at 35.46895 MHz or
// 1440 at 27 MHz) beside libzvbi's raw decoder on the same fields, over
// captures of four kinds:
//   zvbi-clean   drawn by libzvbi's own synthesiser, as libzvbi expects them
//   zvbi-noise   the same with libzvbi's band-limited noise added
//   synth-noise  the project's synthesiser, ideal edges, Gaussian noise
//   synth-equal  the project's synthesiser with sloped edges whose levels put
//                samples exactly on the line's threshold, and a little noise
// Real captures put samples on the threshold on nearly every line, so the
// zvbi and synth-equal kinds are the ones that tell.
//
//   teleslice_bench [benchmark options]   Google Benchmark, then the ratios
//   teleslice_bench --rounds[=N]          fields per second, ours and
//                                         libzvbi's, in N interleaved rounds
//                                         (default 9); the median of each
//   teleslice_bench --profile=ours|zvbi,35|27,LINES[,FIELDS[,KIND]]
//                                         decodes FIELDS fields in a plain
//                                         loop, for valgrind --tool=callgrind
//   teleslice_bench --rounds --only=TEXT  the cases whose name holds TEXT
//   teleslice_bench --rounds --bound      adds, for the 18-line cases, the
//                                         bare loops of walk_bound.cpp: what
//                                         a walk of each shape cannot leave
//                                         out, timed alone
//   teleslice_bench --save=DIR            writes every case's fields to DIR
//   teleslice_bench --load=DIR ...        reads the cases from DIR instead
//                                         of drawing them (a build without
//                                         libzvbi, such as the 32-bit one,
//                                         then runs on libzvbi's captures)
// Run it pinned to one core: taskset -c 2 teleslice_bench --rounds
#include "bench/bench_cases.h"
#include "bench/walk_bound.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr ULONG kRates[] = {kRate35MHz, kRate27MHz};
constexpr ULONG kLines = 18;
constexpr ULONG kTeletextLineCounts[] = {18, 2, 0};
constexpr const char* kCaptureKinds[] = {"zvbi-clean", "zvbi-noise", "synth-noise", "synth-equal"};
constexpr size_t kFields = 100;  // distinct fields a case cycles through
// Fields decoded before measuring: 20 blind fields after the reset, then the
// probe that finds the teletext lines; from then on the schedule is steady.
constexpr int kWarmUpFields = 21;

const char* RateName(ULONG rate) { return rate == kRate27MHz ? "27MHz" : "35MHz"; }

// Lines carrying teletext: all, or lines 7 and 9 (indices 2 and 4) of 2.
std::vector<ULONG> TeletextLines(ULONG count) {
    if (count == 2) return {2, 4};
    std::vector<ULONG> lines;
    for (ULONG i = 0; i < count; ++i) lines.push_back(i);
    return lines;
}

BenchField DrawField(const std::string& kind, ULONG rate, ULONG lines, size_t field) {
    BenchField f;
    for (ULONG i : TeletextLines(lines))
        f.sent.push_back({i, synth::MakeTestPacket(static_cast<uint32_t>(field * kLines + i))});
    synth::LineSignal signal = synth::DefaultSignal(rate);
    signal.seed = 1000 * field + rate % 1000;
    if (kind == "synth-noise") {
        signal.noise = 1.5;
    } else if (kind == "synth-equal") {
        // Threshold (200 >> 1) + (16 >> 1) = 108, the edge's midpoint: edges
        // of 2 samples put about every other one a sample on it.
        signal.riseTime = 2.0;
        signal.noise = 0.5;
    }
    std::vector<synth::LinePacket> packets;
    if (kind.starts_with("synth"))
        for (const DecodedPacket& p : f.sent) packets.push_back({p.lineIndex, p.packet});
    f.frame = synth::MakeFrame(synth::DefaultFrameLayout(rate), signal, packets);
    if (kind.starts_with("zvbi") &&
        !DrawWithZvbi(f.frame, f.sent, kind == "zvbi-noise" ? 24 : 0, static_cast<unsigned>(signal.seed)))
        f.frame.Samples().clear();
    return f;
}

// DIR/KIND-RATE-LINES: the fields' samples one after another, then per
// field the count of packets sent and each one as its line index and bytes.
std::string CaseFile(const std::string& dir, const std::string& kind, ULONG rate, ULONG lines) {
    return dir + "/" + kind + "-" + RateName(rate) + "-" + std::to_string(lines);
}

bool LoadCase(const std::string& dir, BenchCase& c) {
    std::ifstream in(CaseFile(dir, c.kind, c.rate, c.lines), std::ios::binary);
    if (!in) return false;
    for (size_t n = 0; n < kFields; ++n) {
        BenchField f;
        f.frame = synth::MakeFrame(synth::DefaultFrameLayout(c.rate), synth::DefaultSignal(c.rate), {});
        in.read(reinterpret_cast<char*>(f.frame.Samples().data()), static_cast<std::streamsize>(f.frame.Samples().size()));
        c.fields.push_back(std::move(f));
    }
    for (BenchField& f : c.fields) {
        const int count = in.get();
        for (int p = 0; p < count; ++p) {
            DecodedPacket packet{static_cast<ULONG>(in.get()), {}};
            in.read(reinterpret_cast<char*>(packet.packet.data()), packet.packet.size());
            f.sent.push_back(packet);
        }
    }
    return static_cast<bool>(in);
}

bool SaveCase(const std::string& dir, const BenchCase& c) {
    std::ofstream out(CaseFile(dir, c.kind, c.rate, c.lines), std::ios::binary);
    for (const BenchField& f : c.fields)
        out.write(reinterpret_cast<const char*>(f.frame.Samples().data()),
                  static_cast<std::streamsize>(f.frame.Samples().size()));
    for (const BenchField& f : c.fields) {
        out.put(static_cast<char>(f.sent.size()));
        for (const DecodedPacket& p : f.sent) {
            out.put(static_cast<char>(p.lineIndex));
            out.write(reinterpret_cast<const char*>(p.packet.data()), p.packet.size());
        }
    }
    return static_cast<bool>(out);
}

// Every case, drawn here or read from loadDir; cases that cannot be drawn
// (libzvbi's without libzvbi) are left out.
std::vector<BenchCase> MakeCases(const std::string& loadDir, const std::string& onlyKind = "",
                                 ULONG onlyRate = 0, int onlyLines = -1) {
    std::vector<BenchCase> cases;
    for (const char* kind : kCaptureKinds)
        for (ULONG rate : kRates)
            for (ULONG lines : kTeletextLineCounts) {
                if ((!onlyKind.empty() && onlyKind != kind) || (onlyRate != 0 && onlyRate != rate) ||
                    (onlyLines >= 0 && static_cast<ULONG>(onlyLines) != lines))
                    continue;
                BenchCase c{kind, rate, lines, {}};
                if (!loadDir.empty()) {
                    if (!LoadCase(loadDir, c)) continue;
                } else {
                    for (size_t n = 0; n < kFields; ++n) c.fields.push_back(DrawField(kind, rate, lines, n));
                    if (c.fields.front().frame.Samples().empty()) continue;
                }
                cases.push_back(std::move(c));
            }
    return cases;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of processor time this thread has used: on a shared machine the
// time others take from the core does not count.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Fields per second of decode() over at least 30 ms, whole passes over the
// case's fields.
template <typename Decode>
double FieldsPerSecond(size_t fields, Decode&& decode) {
    const double start = ThreadSeconds();
    size_t done = 0;
    double elapsed = 0;
    do {
        for (size_t n = 0; n < fields; ++n) decode(n);
        done += fields;
        elapsed = ThreadSeconds() - start;
    } while (elapsed < 0.03);
    return static_cast<double>(done) / elapsed;
}

// The bare loops of walk_bound.cpp, in the order --bound prints them.
constexpr WalkShape kBareShapes[] = {WalkShape::Fused,       WalkShape::FusedTwoLines, WalkShape::OneLine,
                                     WalkShape::TwoLines,    WalkShape::PrepareOnly,   WalkShape::BitmapOnly};
constexpr size_t kBareShapeCount = std::size(kBareShapes);
// Written by every bare loop's result, so that none of them is optimised away.
volatile ULONG bareSink;

int Rounds(const std::vector<BenchCase>& cases, int rounds, bool bound) {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1)
        std::printf("note: not pinned to one core (taskset -c N ...): times move more\n");
    std::printf("Fields per second of processor time, median of %d interleaved rounds; ours to libzvbi's\n", rounds);
    std::printf("goals on libzvbi's captures: 35MHz 3x (18 of 18), 15x (2 of 18); 27MHz 2x, 8x\n");
    const bool anyBare = bound && std::any_of(cases.begin(), cases.end(), [](const BenchCase& c) { return c.lines == 18; });
    if (bound && !anyBare) std::printf("note: --bound times the 18-line cases only, and none is selected\n");
    if (anyBare)
        std::printf("bare loops (walk_bound.cpp, 18-line cases), fields/s as a ratio to libzvbi's like the ratio column "
                    "(plain fields/s without libzvbi): the walk's shapes fused, fused two lines at once, listed, listed "
                    "two lines at once; then two parts of the listed shapes' cost, the listing alone and the bitmap "
                    "alone; each the median of its rounds' ratios\n");
    std::printf("%-34s %12s %12s %7s   %-*s%s\n", "case", "ours", "libzvbi", "ratio", anyBare ? 42 : 0,
                "packets per field correct, ours / libzvbi",
                anyBare ? "   fused, two; listed, two; list, bitmap" : "");
    for (const BenchCase& c : cases) {
        OursRunner ours(c);
        std::unique_ptr<ZvbiDecoder> zvbi = ZvbiDecoder::Create(c.fields.front().frame);
        std::vector<synth::SynthFrame> frames;
        for (const BenchField& f : c.fields) frames.push_back(f.frame);
        if (zvbi) zvbi->Load(frames);
        std::vector<double> oursRates, peerRates;
        std::vector<double> bareRates[kBareShapeCount];
        const bool bare = bound && c.lines == 18;
        for (int r = 0; r < rounds; ++r) {
            for (size_t b = 0; bare && b < kBareShapeCount; ++b)
                bareRates[b].push_back(FieldsPerSecond(c.fields.size(), [&](size_t n) {
                    bareSink = WalkBoundField(c.fields[n].frame.Header(), kBareShapes[b]);
                }));
        const auto runOurs = [&] { oursRates.push_back(FieldsPerSecond(c.fields.size(), [&](size_t) { ours.Next(); })); };
            const auto runPeer = [&] {
                if (zvbi) peerRates.push_back(FieldsPerSecond(c.fields.size(), [&](size_t n) { zvbi->Decode(n); }));
            };
            if (r % 2 == 0) {
                runOurs();
                runPeer();
            } else {
                runPeer();
                runOurs();
            }
        }
        // Correct packets over one pass of the fields.
        double oursCorrect = 0, peerCorrect = 0;
        OursRunner check(c);
        for (size_t n = 0; n < c.fields.size(); ++n) {
            const size_t field = (kWarmUpFields + n) % c.fields.size();
            check.Next();
            oursCorrect += CorrectPackets(check.Decoded(), c.fields[field].sent);
            if (zvbi) {
                std::vector<DecodedPacket> decoded;
                zvbi->Decode(field, &decoded);
                peerCorrect += CorrectPackets(decoded, c.fields[field].sent);
            }
        }
        const double fields = static_cast<double>(c.fields.size());
        const double oursRate = Median(oursRates);
        const double peerRate = zvbi ? Median(peerRates) : 0;
        char correct[64];
        if (zvbi) {
            std::snprintf(correct, sizeof correct, "%.2f / %.2f", oursCorrect / fields, peerCorrect / fields);
            std::printf("%-34s %12.0f %12.0f %6.2fx   %-*s", c.Name().c_str(), oursRate, peerRate, oursRate / peerRate,
                        bare ? 42 : 0, correct);
        } else {
            std::snprintf(correct, sizeof correct, "%.2f", oursCorrect / fields);
            std::printf("%-34s %12.0f %12s %7s   %-*s", c.Name().c_str(), oursRate, "-", "-", bare ? 42 : 0, correct);
        }
        for (size_t b = 0; bare && b < kBareShapeCount; ++b) {
            const char* separator = b == 0 ? "   " : b % 2 == 1 ? ", " : "; ";
            if (zvbi) {
                // The median of each round's ratio: the machine's speed can
                // drift over a case's rounds, less so within one.
                std::vector<double> ratios;
                for (int r = 0; r < rounds; ++r) ratios.push_back(bareRates[b][r] / peerRates[r]);
                std::printf("%s%.2fx", separator, Median(ratios));
            } else {
                std::printf("%s%.0f", separator, Median(bareRates[b]));
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

// --profile=ours|zvbi,35|27,LINES[,FIELDS[,KIND]]: a plain loop for
// callgrind; prints the packets decoded so the run can be checked.
int Profile(const std::string& request, const std::string& loadDir) {
    char who[8] = {};
    char kind[16] = "synth-noise";
    int mhz = 0, lines = 0, fields = 1000;
    if (std::sscanf(request.c_str(), "%7[a-z],%d,%d,%d,%15[a-z-]", who, &mhz, &lines, &fields, kind) < 3 || lines < 0 ||
        lines > 18) {
        std::fprintf(stderr, "--profile=ours|zvbi,35|27,LINES[,FIELDS[,KIND]]\n");
        return 2;
    }
    const ULONG rate = mhz == 27 ? kRate27MHz : kRate35MHz;
    std::vector<BenchCase> cases = MakeCases(loadDir, kind, rate, lines);
    if (cases.empty()) {
        std::fprintf(stderr, "no fields of kind %s at %d MHz with %d lines\n", kind, mhz, lines);
        return 1;
    }
    const BenchCase& c = cases.front();
    long packets = 0;
    if (std::string(who) == "zvbi") {
        std::unique_ptr<ZvbiDecoder> zvbi = ZvbiDecoder::Create(c.fields.front().frame);
        if (!zvbi) {
            std::fprintf(stderr, "%s\n", ZvbiDecoder::Unavailable().c_str());
            return 1;
        }
        std::vector<synth::SynthFrame> frames;
        for (const BenchField& f : c.fields) frames.push_back(f.frame);
        zvbi->Load(frames);
        for (int f = 0; f < fields; ++f) packets += zvbi->Decode(static_cast<size_t>(f) % frames.size());
    } else {
        OursRunner ours(c);
        for (int f = 0; f < fields; ++f) packets += ours.Next();
    }
    std::printf("%s %s %d MHz, %d teletext lines: %ld packets in %d fields\n", who, kind, mhz, lines, packets, fields);
    return 0;
}

}  // namespace

std::string BenchCase::Name() const {
    return kind + "/" + RateName(rate) + "/teletext_lines:" + std::to_string(lines);
}

OursRunner::OursRunner(const BenchCase& c) : case_(c), sample_(kTeletextSampleSize) {
    ResetLineSchedule();
    for (int f = 0; f < kWarmUpFields; ++f) Next();
}

ULONG OursRunner::Next() {
    const ULONG records = SliceFrame(case_.fields[next_].frame.Header(), sample_.data(), kTeletextSampleSize);
    next_ = next_ + 1 == case_.fields.size() ? 0 : next_ + 1;
    return records;
}

std::vector<DecodedPacket> OursRunner::Decoded() const {
    std::vector<DecodedPacket> packets;
    const ULONG count = sample_[kSampleLineCountOffset] | (sample_[kSampleLineCountOffset + 1] << 8);
    const ULONG startLine = case_.fields.front().frame.Info().VBIInfoHeader.StartLine;
    for (ULONG n = 0; n < count; ++n) {
        const uint8_t* record = sample_.data() + kTeletextSampleHeaderSize + n * kTeletextLineRecordSize;
        DecodedPacket p{static_cast<ULONG>(record[kRecordLineNumberOffset] | (record[kRecordLineNumberOffset + 1] << 8)) -
                            startLine,
                        {}};
        std::memcpy(p.packet.data(), record + kRecordPacketOffset, p.packet.size());
        packets.push_back(p);
    }
    return packets;
}

int CorrectPackets(const std::vector<DecodedPacket>& decoded, const std::vector<DecodedPacket>& sent) {
    int correct = 0;
    for (const DecodedPacket& d : decoded)
        for (const DecodedPacket& s : sent)
            if (d.lineIndex == s.lineIndex && d.packet == s.packet) ++correct;
    return correct;
}

int main(int argc, char** argv) {
    std::string loadDir, saveDir, profile, only;
    int rounds = 0;
    bool bound = false;
    std::vector<char*> rest = {argv[0]};
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.starts_with("--load=")) loadDir = arg.substr(7);
        else if (arg.starts_with("--save=")) saveDir = arg.substr(7);
        else if (arg.starts_with("--only=")) only = arg.substr(7);
        else if (arg.starts_with("--profile=")) profile = arg.substr(10);
        else if (arg == "--bound") bound = true;
        else if (arg == "--rounds") rounds = 9;
        else if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(arg.c_str() + 9));
        else rest.push_back(argv[a]);
    }
    if (bound && rounds == 0) std::fprintf(stderr, "note: --bound is taken with --rounds only\n");
    if (!profile.empty()) return Profile(profile, loadDir);
    std::vector<BenchCase> cases = MakeCases(loadDir);
    std::erase_if(cases, [&](const BenchCase& c) { return c.Name().find(only) == std::string::npos; });
    if (!saveDir.empty()) {
        for (const BenchCase& c : cases)
            if (!SaveCase(saveDir, c)) {
                std::fprintf(stderr, "cannot write %s\n", CaseFile(saveDir, c.kind, c.rate, c.lines).c_str());
                return 1;
            }
        return 0;
    }
    if (rounds > 0) return Rounds(cases, rounds, bound);
    int restCount = static_cast<int>(rest.size());
    return RunGoogleBenchmark(restCount, rest.data(), cases);
}
