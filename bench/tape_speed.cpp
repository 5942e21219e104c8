// The tool's tape decoding (decode --decoder tape) against its codec path
// in archival mode (decode --all-lines), end to end from a capture file:
// fields a second of one tape worker, of several, and of the codec slicer
// on every line of the same capture. The captures: the real VHS recording
// and tape-like captures the synthesiser draws at bt8x8 and tbc geometry at
// each severity (the packets those of the tape decoder's tests). The tape
// decoder's quality is tape_quality's.
//   build/release/bench/tape_speed [--fields=N] [--threads=N] [--capture=PATH]   (from the project root)
#include "tests/tape/tape_test_channel.h"
#include "tools/commands/commands.h"
#include "tools/decoding/capture_decoding.h"
#include "tools/decoding/tape_decoding.h"
#include "tools/files/io.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMinimumSeconds = 1.0;

class CountPackets final : public teleslice::TapePacketConsumer, public teleslice::SampleConsumer {
public:
    void Consume(const teleslice::TapePacket&) override { ++packets; }
    void Consume(teleslice::SampleBytes sample) override { packets += teleslice::SampleLineCount(sample); }
    uint64_t packets = 0;
};

struct Rate {
    double fieldsPerSecond = 0;
    uint64_t packets = 0;  // of one pass
};

// Passes over the capture until a second has gone by.
template <typename Pass>
Rate Measure(Pass pass) {
    uint64_t fields = 0, packets = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
        CountPackets counter;
        fields += pass(counter);
        packets = counter.packets;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < kMinimumSeconds);
    return {static_cast<double>(fields) / seconds, packets};
}

Rate Tape(const std::string& path, const teleslice::CaptureGeometry& geometry, unsigned workers) {
    return Measure([&](CountPackets& counter) {
        teleslice::TapeDecoding decoding(path, geometry, workers);
        return decoding.Run(counter, false).capture.fields;
    });
}

Rate Codec(const std::string& path, const teleslice::CaptureGeometry& geometry) {
    return Measure([&](CountPackets& counter) {
        teleslice::CaptureDecoding decoding(path, geometry, true);
        return decoding.Run(counter, false).fields;
    });
}

void Row(const std::string& name, const std::string& path, const std::string& preset, unsigned threads) {
    teleslice::GeometryOptions options;
    options.preset = preset;
    const teleslice::CaptureGeometry geometry = teleslice::ResolveGeometry(options);
    const Rate one = Tape(path, geometry, 1);
    const Rate many = Tape(path, geometry, threads);
    std::string codec = "does not read 16-bit samples", share = "-";
    if (teleslice::CodecSampleProblem(geometry).empty()) {
        const Rate rate = Codec(path, geometry);
        codec = std::to_string(static_cast<long>(rate.fieldsPerSecond + 0.5)) + " (" + std::to_string(rate.packets) +
                " packets)";
        share = std::to_string(100.0 * one.fieldsPerSecond / rate.fieldsPerSecond).substr(0, 5) + "%";
    }
    std::printf("%-22s %10.0f %12.0f %9llu  %-30s %s\n", name.c_str(), one.fieldsPerSecond, many.fieldsPerSecond,
                static_cast<unsigned long long>(one.packets), codec.c_str(), share.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string capture = "../shared/captures/vhs-bt8x8.vbi";
    unsigned fields = 100, threads = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--capture=", 0) == 0) capture = a.substr(10);
        else if (a.rfind("--fields=", 0) == 0) fields = static_cast<unsigned>(std::stoul(a.substr(9)));
        else if (a.rfind("--threads=", 0) == 0) threads = static_cast<unsigned>(std::stoul(a.substr(10)));
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "teleslice-tape-speed";
    std::filesystem::create_directories(dir);

    std::printf("fields a second, from the capture file; tape with 1 and %u workers, codec slicer on every line "
                "(decode --all-lines), one worker\n\n",
                threads);
    const std::string many = "tape x" + std::to_string(threads);
    std::printf("%-22s %10s %12s %9s  %-30s %s\n", "capture", "tape x1", many.c_str(), "packets", "codec all lines",
                "tape x1 / codec");
    // The real capture's 10 fields, over and over: a pass long enough that
    // opening the file and starting the workers do not count.
    if (std::filesystem::exists(capture)) {
        const std::vector<uint8_t> read = teleslice::ReadWholeFile(capture);
        const std::string bytes(read.begin(), read.end());
        std::string repeated;
        while (repeated.size() / bytes.size() * 10 < fields) repeated += bytes;
        const std::string path = (dir / "real.vbi").string();
        teleslice::WriteWholeFile(path, repeated);
        Row("real VHS (bt8x8) x" + std::to_string(repeated.size() / bytes.size()), path, "bt8x8", threads);
    }

    for (const char* preset : {"bt8x8", "tbc"}) {
        teleslice::GeometryOptions options;
        options.preset = preset;
        const teleslice::CaptureGeometry geometry = teleslice::ResolveGeometry(options);
        const uint32_t lines = geometry.TeletextLastLine() - geometry.TeletextFirstLine() + 1;
        // Packets a service could send (headers, rows, now and then a packet
        // 26), as the tape decoder's tests draw them.
        tape_test::TapeTestChannel packetSource(geometry.samplingRate, geometry.samplesPerLine,
                                                tape_test::kSeverities[0], 1);
        std::string t42;
        for (uint32_t n = 0; n < fields * lines; ++n) {
            const auto packet = packetSource.RandomPacket();
            t42.append(packet.begin(), packet.end());
        }
        const std::string packets = (dir / "packets.t42").string();
        teleslice::WriteWholeFile(packets, t42);
        for (const char* severity : {"mild", "heavy", "severe"}) {
            teleslice::SynthOptions synth;
            synth.input = packets;
            synth.output = (dir / (std::string(preset) + "-" + severity + ".vbi")).string();
            synth.geometry.preset = preset;
            synth.channel = "vhs";
            synth.severity = severity;
            teleslice::RunSynth(synth);
            Row(std::string(preset) + " " + severity, synth.output, preset, threads);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
