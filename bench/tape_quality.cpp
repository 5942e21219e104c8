// The tape decoder's quality and speed: the real VHS capture beside the peer
// decoder's reading of it, the ground-truth tape channels, and fields per
// second of one decoder beside the codec slicer's all-lines rate.
//   build/release/bench/tape_quality [--lines] [--diagnose] [--capture=PATH] [--peer=PATH] [--packets=N]
//                                    [--rounds=N] [--profile=N]
// --lines prints every line of the real capture: where it starts, its
// correlation, confidence and residual, and its text beside the peer's.
// --profile=N decodes the real capture N times and does nothing else, for
//   valgrind --tool=callgrind: its instructions over 160 * N lines are the
//   decoder's instructions a line.
#include "slicer/line_slicer.h"
#include "synth/vbi_synth.h"
#include "tape/tape_decoder.h"
#include "teletext/coding.h"
#include "tests/tape/tape_test_channel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The real capture's geometry (see its README).
constexpr size_t kLineSamples = 2048;
constexpr size_t kLinesPerFrame = 32;
// A byte is one sample, so 32 lines of 2048 samples make 65536 bytes. The three constants must
// keep that product, since the code below steps through the capture with all of them.
constexpr size_t kFrameBytes = 65536;

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers can
// only test the size.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top bit, parity in teletext text, is dropped, so a byte with wrong parity still shows its
// character. Everything unprintable becomes one dot: a byte always takes one column.
char Shown(uint8_t byte) {
    const uint8_t c = byte & 0x7F;
    return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
}

// Takes bytes from up to but not including to. Column i of the result is byte from + i, which the
// marks under differing rows rely on.
std::string Text(const uint8_t* bytes, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += Shown(bytes[i]);
    return s;
}

// Compares whole bytes, parity bit included, so 0x41 and 0xC1 count as different although both are
// shown as A. Both pointers must have kPacketBytes bytes behind them.
int Agreement(const uint8_t* a, const uint8_t* b) {
    int same = 0;
    for (size_t i = 0; i < teleslice::kPacketBytes; ++i) same += a[i] == b[i];
    return same;
}

// Looks at the two Hamming 8/4 address bytes alone; it says nothing about the 40 bytes after them.
bool AddressValid(const uint8_t* bytes) {
    return teleslice::kHamming84Decode[bytes[0]] != teleslice::kHammingUncorrectable &&
           teleslice::kHamming84Decode[bytes[1]] != teleslice::kHammingUncorrectable;
}

// The low three bits of the first nibble are the magazine; its top bit is the lowest bit of the
// row, and the second nibble gives the upper four. Nibbles 8 and 3 give 1 | 6 = row 7. The masks
// keep the result within 0 to 31 even for a byte that did not decode, so a row means something
// only together with AddressValid.
int RowOf(const uint8_t* bytes) {
    const int a0 = teleslice::kHamming84Decode[bytes[0]] & 0x0F, a1 = teleslice::kHamming84Decode[bytes[1]] & 0x0F;
    return (a0 >> 3) | a1 << 1;
}

// Apart from lines, the counts cover locked lines only. pairedBytes is 42 for each paired line,
// and headersReadable is the part of headers whose text has no doubtful byte.
struct RealResult {
    int lines = 0, locked = 0, validAddresses = 0, paired = 0, pairedBytes = 0, sameBytes = 0;
    int headers = 0, headersReadable = 0;
};

// Works in three passes: decode every line, align the peer's packets with the lines, then compare
// and print. The alignment needs all lines decoded first, because a pairing is chosen for the best
// total and not line by line. If either file is empty or unreadable, the result is all zeros.
RealResult RealCapture(const std::string& capturePath, const std::string& peerPath, bool printLines) {
    RealResult result;
    const std::vector<uint8_t> capture = ReadFile(capturePath);
    const std::vector<uint8_t> peer = ReadFile(peerPath);
    if (capture.empty() || peer.empty()) {
        std::printf("real capture: cannot read %s or %s\n", capturePath.c_str(), peerPath.c_str());
        return result;
    }
    // The division comes first, so a partial frame at the end is left out: 70000 bytes give 32
    // lines, not 34.
    const size_t lines = capture.size() / kFrameBytes * kLinesPerFrame;
    const size_t packets = peer.size() / teleslice::kPacketBytes;
    tape::TapeDecoder decoder(tape::LineFormat{});
    std::vector<tape::TapeLine> ours(lines);
    for (size_t l = 0; l < lines; ++l)
        ours[l] = decoder.Decode({capture.data() + l * kLineSamples, kLineSamples});

    // The peer leaves out the lines it rejects: pair its packets with lines
    // in order, by the most bytes alike in all (an alignment by dynamic programming).
    std::vector<std::vector<int>> score(lines + 1, std::vector<int>(packets + 1, -1000000));
    // step[i][j] records how the best score for the first i lines and j packets was reached: 1
    // leaves line i - 1 without a packet, 2 pairs it with packet j - 1. No step skips a packet, so
    // a cell with more packets than lines is impossible. It stays below zero, and so below every
    // real score, while 42 times the number of packets is under 1000000.
    std::vector<std::vector<uint8_t>> step(lines + 1, std::vector<uint8_t>(packets + 1, 0));
    // The only start with a real score: no lines and no packets used. Every other cell has to be
    // reached from here.
    score[0][0] = 0;
    for (size_t i = 0; i <= lines; ++i)
        for (size_t j = 0; j <= packets; ++j) {
            // Leaving the line out is tried first and pairing must then score strictly more, so on
            // a tie the line stays unpaired.
            if (i > 0 && score[i - 1][j] > score[i][j]) score[i][j] = score[i - 1][j], step[i][j] = 1;
            if (i > 0 && j > 0) {
                // Lines that did not lock take part too, since the peer may have kept one. They
                // are left out of the counts later.
                const int s = score[i - 1][j - 1] + Agreement(ours[i - 1].bytes.data(), &peer[(j - 1) * 42]);
                if (s > score[i][j]) score[i][j] = s, step[i][j] = 2;
            }
        }
    std::vector<int> peerOf(lines, -1);
    // Walks back from the corner where all lines and packets are used. Each turn gives up one
    // line, and a packet only on step 2, which is written only where j > 0, so j cannot pass below
    // zero.
    for (size_t i = lines, j = packets; i > 0;) {
        if (step[i][j] == 2) peerOf[i - 1] = static_cast<int>(j - 1), --j;
        --i;
    }

    std::vector<std::string> differing;
    for (size_t l = 0; l < lines; ++l) {
        const tape::TapeLine& t = ours[l];
        const uint8_t* p = peerOf[l] >= 0 ? &peer[peerOf[l] * 42] : nullptr;
        ++result.lines;
        if (t.locked) {
            ++result.locked;
            if (AddressValid(t.bytes.data())) ++result.validAddresses;
        }
        const int same = p ? Agreement(t.bytes.data(), p) : 0;
        if (t.locked && p) {
            ++result.paired;
            result.pairedBytes += 42;
            result.sameBytes += same;
            if (same < 42) {
                std::string mark(40, ' ');
                // The address bytes are not in the text, so byte i belongs to column i - 2. A row
                // that differs only in its address is listed without a mark, and a mark can stand
                // under two equal characters when just the parity bit differs.
                for (int i = 2; i < 42; ++i)
                    if (t.bytes[i] != p[i]) mark[i - 2] = '^';
                char head[64];
                std::snprintf(head, sizeof head, "line %3zu row %2d ", l, RowOf(t.bytes.data()));
                // The second and third lines are indented by the printed length of head, which
                // keeps the bars aligned when a line number outgrows its three columns.
                differing.push_back(std::string(head) + "ours |" + Text(t.bytes.data(), 2, 42) + "|\n" +
                                    std::string(strlen(head), ' ') + "peer |" + Text(p, 2, 42) + "|\n" +
                                    std::string(strlen(head), ' ') + "     |" + mark + "|");
            }
        }
        // Both tests are needed: an address byte beyond correction can still come out of RowOf as
        // row 0.
        if (t.locked && RowOf(t.bytes.data()) == 0 && AddressValid(t.bytes.data())) {
            ++result.headers;
            int doubtful = 0;
            // Bytes 2 to 9 of a header hold the Hamming-coded page number, subcode and control
            // bits; its text starts at byte 10.
            for (int i = 10; i < 42; ++i) doubtful += t.doubtful[i];
            result.headersReadable += doubtful == 0;
            std::printf("header line %3zu: ours |%s|  peer |%s|\n", l, Text(t.bytes.data(), 10, 42).c_str(),
                        p ? Text(p, 10, 42).c_str() : "(none)");
        }
        // Unlocked lines are printed as well, marked with a dash. A same of -1 means that no
        // packet was paired, as opposed to a paired one with 0 bytes alike.
        if (printLines)
            std::printf("%3zu %c start %7.2f sp/bit %.4f corr %.3f conf %.3f rms %5.1f corr %2u doubt %2u same %2d |%s|\n",
                        l, t.locked ? 'L' : '-', t.start, t.samplesPerBit, t.correlation, t.confidence, t.residualRms,
                        t.corrected, t.doubtfulCount, p ? same : -1, Text(t.bytes.data(), 2, 42).c_str());
    }
    std::printf("\nrows that differ from the peer's (%zu):\n", differing.size());
    for (const auto& d : differing) std::printf("%s\n", d.c_str());
    std::printf("\nreal capture: %d lines, %d locked, %d valid addresses (peer %zu); %d paired with the peer, "
                "%.2f%% bytes the same; %d headers, %d without doubtful bytes\n",
                result.lines, result.locked, result.validAddresses, packets, result.paired,
                result.pairedBytes ? 100.0 * result.sameBytes / result.pairedBytes : 0.0, result.headers,
                result.headersReadable);
    return result;
}

// Reliabilities under which the diagnosis counts right and wrong bytes.
constexpr std::array<float, 5> kReliabilityBins = {0.5f, 1.0f, 1.5f, 3.0f, 5.0f};

// Packets and lines without teletext through each ground-truth channel.
void GroundTruth(int packetLines, int emptyLines, bool diagnose) {
    std::printf("\nground truth at bt8x8 geometry (%d packet lines, %d each of blank, noise and video a channel):\n",
                packetLines, emptyLines);
    std::printf("%-8s %8s %8s %8s %8s %9s %9s\n", "channel", "exact", "near", "wrong", "missed", "spurious", "doubtful");
    const tape::LineFormat format;
    uint32_t seed = 1;
    for (const auto& severity : tape_test::kSeverities) {
        // Each channel has its own seed, the same from run to run, and a fresh decoder, so nothing
        // a decoder keeps from one channel can affect the next one's figures.
        tape_test::TapeTestChannel channel(format.samplingRate, format.samplesPerLine, severity, seed++);
        tape::TapeDecoder decoder(format);
        // Each packet line ends in exactly one of exact, near, wrong and missed, so their
        // percentages add up to 100. spurious counts lines without teletext that locked; doubtful
        // and wrongBytes count bytes, not lines.
        int exact = 0, near = 0, wrong = 0, missed = 0, spurious = 0, doubtful = 0, wrongBytes = 0;
        std::array<int, kReliabilityBins.size()> rightUnder{}, wrongUnder{};
        for (int n = 0; n < packetLines; ++n) {
            const auto packet = channel.RandomPacket();
            const auto line = channel.Packet(packet);
            const tape::TapeLine& t = decoder.Decode(line.samples);
            if (diagnose && severity.wanderSamples > 1) {
                std::string where(42, '.');
                for (int i = 0; i < 42; ++i) {
                    // The second test overwrites the first: d is a right byte flagged doubtful, X
                    // a wrong byte that was flagged, x a wrong byte that was not, and a dot a
                    // right byte without a flag.
                    if (t.doubtful[i]) where[i] = 'd';
                    if (t.bytes[i] != packet[i]) where[i] = t.doubtful[i] ? 'X' : 'x';
                }
                std::printf("%c start %7.2f true %7.2f corr %.3f conf %.3f rms %5.1f fixed %2u doubt %2u |%s|\n",
                            t.locked ? 'L' : '-', t.start, line.start, t.correlation, t.confidence, t.residualRms,
                            t.corrected, t.doubtfulCount, where.c_str());
            }
            // A missed line's bytes enter neither the byte counts nor the reliability bins.
            if (!t.locked) {
                ++missed;
                continue;
            }
            // No differing byte is exact, 1 or 2 are near, 3 or more are wrong.
            const int differ = 42 - Agreement(t.bytes.data(), packet.data());
            // The bins are cumulative: a byte of reliability 0.7 is counted under 1.0, 1.5, 3.0
            // and 5.0, but not under 0.5.
            for (int i = 0; i < 42; ++i)
                for (size_t b = 0; b < kReliabilityBins.size(); ++b)
                    if (t.reliability[i] < kReliabilityBins[b]) ++(t.bytes[i] == packet[i] ? rightUnder : wrongUnder)[b];
            wrongBytes += differ;
            (differ == 0 ? exact : differ < 3 ? near : wrong) += 1;
            doubtful += static_cast<int>(t.doubtfulCount);
        }
        for (int n = 0; n < emptyLines; ++n) {
            // A braced list is evaluated left to right, so the channel makes its three lines in a
            // fixed order. 120 passes decode 360 lines, and spurious is a count out of those.
            const tape_test::TestLine empty[3] = {channel.Blank(), channel.Noise(), channel.Video()};
            for (int kind = 0; kind < 3; ++kind) {
                const tape::TapeLine& t = decoder.Decode(empty[kind].samples);
                spurious += t.locked;
                if (diagnose && t.locked)
                    std::printf("spurious %s line: corr %.3f conf %.3f rms %.1f\n",
                                kind == 0 ? "blank" : kind == 1 ? "noise" : "video", t.correlation, t.confidence,
                                t.residualRms);
            }
        }
        auto percent = [&](int count) { return 100.0 * count / packetLines; };
        std::printf("%-8s %7.2f%% %7.2f%% %7.2f%% %7.2f%% %9d %9d\n", severity.name, percent(exact), percent(near),
                    percent(wrong), percent(missed), spurious, doubtful);
        if (diagnose) {
            std::printf("  bytes under a reliability of (nats):");
            // For each limit, the wrong bytes below it show how many errors such a limit would
            // catch, and the right ones how many good bytes it would flag with them.
            for (size_t b = 0; b < kReliabilityBins.size(); ++b)
                std::printf("  %.1f: %d of %d wrong, %d right", kReliabilityBins[b], wrongUnder[b], wrongBytes,
                            rightUnder[b]);
            std::printf("\n");
        }
    }
}

// Fields a second of one tape decoder over the real capture, beside the
// codec slicer decoding every line of the same fields: the median of
// `rounds` rounds of each, a round at least kRoundSeconds long, the two
// interleaved so that a busy machine slows both alike.
void Speed(const std::string& capturePath, int rounds) {
    const std::vector<uint8_t> capture = ReadFile(capturePath);
    // Past this point there are at least two fields, so neither rate can be zero when the report
    // divides by them.
    if (capture.size() < kFrameBytes) return;
    // Only whole frames count, each as two fields of 32768 bytes, or 16 lines.
    const size_t fields = capture.size() / kFrameBytes * 2;
    const size_t fieldBytes = kFrameBytes / 2;
    const size_t linesPerField = fieldBytes / kLineSamples;
    using Clock = std::chrono::steady_clock;
    constexpr double kRoundSeconds = 0.3;

    tape::TapeDecoder decoder(tape::LineFormat{});
    size_t locked = 0;
    auto tapeRound = [&] {
        size_t decoded = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            for (size_t f = 0; f < fields; ++f, ++decoded)
                for (size_t l = 0; l < linesPerField; ++l)
                    locked += decoder.Decode({capture.data() + f * fieldBytes + l * kLineSamples, kLineSamples}).locked;
            // The clock is read once per pass over all fields, which keeps its cost out of the
            // figure. The last pass may overrun the limit, so the rate divides by the time really
            // taken.
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < kRoundSeconds);
        return static_cast<double>(decoded) / seconds;
    };

    // The codec slicer as --all-lines runs it: every line marked as carrying teletext.
    synth::FrameLayout layout;
    layout.samplingFrequency = 35468950;
    // With the stride equal to the line length there is no padding between lines, so a field of
    // the capture can be copied in as one block.
    layout.samplesPerLine = layout.strideInBytes = kLineSamples;
    layout.startLine = 7;
    layout.lineCount = static_cast<ULONG>(linesPerField);
    std::vector<synth::SynthFrame> frames;
    for (size_t f = 0; f < fields; ++f) {
        // MakeFrame supplies the header and a buffer of the right size; its drawn samples are then
        // replaced by the capture's.
        frames.push_back(synth::MakeFrame(layout, synth::LineSignal{}, {}));
        std::copy_n(capture.data() + f * fieldBytes, fieldBytes, frames.back().Samples().begin());
    }
    std::vector<uint8_t> sample(kTeletextSampleSize);
    auto codecRound = [&] {
        size_t sliced = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            for (size_t f = 0; f < fields; ++f, ++sliced) {
                // LineSchedule is shared state that outlives a call, so it is set again before
                // each field to keep every line being decoded. The time this takes is part of the
                // codec's rate.
                for (auto& counter : LineSchedule) counter = kScheduleCarriesTeletext;
                SliceFrame(frames[f].Header(), sample.data(), kTeletextSampleSize);
            }
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < kRoundSeconds);
        return static_cast<double>(sliced) / seconds;
    };

    std::vector<double> tapeRates, codecRates;
    for (int r = 0; r < rounds; ++r) {
        tapeRates.push_back(tapeRound());
        codecRates.push_back(codecRound());
    }
    // Takes a copy, so sorting leaves the caller's rates in order. An even number of rounds gives
    // the upper of the two middle values, and an empty vector is not allowed: main keeps rounds at
    // 1 or more.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double tapeRate = median(tapeRates), codecRate = median(codecRates);
    // At 1000 fields a second and 16 lines a field, a line takes 1e6 / 16000 = 62.5 us.
    std::printf("\nspeed on the real capture, one thread, median of %d rounds: tape decoder %.0f fields/s (%.1f us a "
                "line), codec slicer all lines %.0f fields/s; the tape decoder at %.2f%% of the codec's rate\n",
                rounds, tapeRate, 1e6 / (tapeRate * static_cast<double>(linesPerField)), codecRate,
                100.0 * tapeRate / codecRate);
}

// One decoder over the real capture's fields, `times` times, and nothing
// else: what a profiler (callgrind) is run on, to count instructions a line.
void Profile(const std::string& capturePath, int times) {
    const std::vector<uint8_t> capture = ReadFile(capturePath);
    // Counts whole lines, not whole frames, so a partial frame at the end is decoded here although
    // RealCapture leaves it out.
    const size_t lines = capture.size() / kLineSamples;
    tape::TapeDecoder decoder(tape::LineFormat{});
    size_t locked = 0;
    for (int n = 0; n < times; ++n)
        for (size_t l = 0; l < lines; ++l) locked += decoder.Decode({capture.data() + l * kLineSamples, kLineSamples}).locked;
    std::printf("profile: %zu lines decoded, %zu locked\n", lines * times, locked);
}

}  // namespace

// All options are read before anything runs, so their order does not matter, and arguments that
// match none are passed over. The default paths are relative to the working directory.
int main(int argc, char** argv) {
    std::string capture = "../shared/captures/vhs-bt8x8.vbi", peer = "../shared/captures/vhs-bt8x8.peer.t42";
    bool lines = false, diagnose = false;
    int packetLines = 1120, emptyLines = 120, rounds = 7, profile = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lines") lines = true;
        else if (a == "--diagnose") diagnose = true;
        else if (a.rfind("--capture=", 0) == 0) capture = a.substr(10);
        else if (a.rfind("--peer=", 0) == 0) peer = a.substr(7);
        else if (a.rfind("--packets=", 0) == 0) packetLines = std::stoi(a.substr(10));
        else if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(a.substr(9)));
        else if (a.rfind("--profile=", 0) == 0) profile = std::stoi(a.substr(10));
    }
    // Comes before the reports so that a profiler sees little but decoding. A count of 0 or less
    // gives the normal reports.
    if (profile > 0) {
        Profile(capture, profile);
        return 0;
    }
    RealCapture(capture, peer, lines);
    // Needs no file, so it still reports when the capture cannot be read; Speed then returns
    // without printing, and the exit status is 0 all the same.
    GroundTruth(packetLines, emptyLines, diagnose);
    Speed(capture, rounds);
    return 0;
}
