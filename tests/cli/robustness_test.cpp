// No input file crashes the program: random bytes of awkward sizes, and
// files that are almost right, through every command that reads one.
#include "tests/cli/program_runner.h"

#include <gtest/gtest.h>

#include <random>

namespace teleslice::testing {
namespace {

// std::mt19937 gives the same sequence for a seed everywhere, so a failing input can be made
// again. The cast keeps the low eight bits of each number.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Crosses ten command lines with eight inputs, 80 runs in all. Output names are shared, so later
// runs meet files that earlier ones left behind.
TEST(Robustness, NoInputCrashesAnyCommand) {
    ScratchDirectory dir;
    std::vector<std::string> inputs;
    // Empty, a single byte, one byte short of a 42-byte packet, seven whole packets, and larger
    // sizes, the last ending in 17 odd bytes.
    const std::array<size_t, 6> sizes = {0, 1, 41, 42 * 7, 36000, 36000 * 3 + 17};
    for (size_t i = 0; i < sizes.size(); ++i) {
        inputs.push_back(dir / ("random-" + std::to_string(i)));
        WriteFile(inputs.back(), RandomBytes(sizes[i], static_cast<uint32_t>(i)));
    }
    // A real capture with every tenth byte broken, and T42 files of it.
    std::string damaged = ReadFile(SampleCapturePath());
    // XOR with a nonzero value changes every byte it touches, starting with the first.
    for (size_t i = 0; i < damaged.size(); i += 10) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    inputs.push_back(dir / "damaged.vbi");
    WriteFile(inputs.back(), damaged);
    inputs.push_back(dir / "random.t42");
    // 500 whole packets and 3 bytes left over.
    WriteFile(inputs.back(), RandomBytes(42 * 500 + 3, 99));

    const std::vector<std::vector<std::string>> commands = {
        {"decode"},
        {"decode", "--all-lines", "--format", "text"},
        {"decode", "--preset", "2048x16", "--format", "records"},
        {"decode", "--preset", "27mhz", "--shift", "-30"},
        {"scan"},
        {"pages"},
        {"pages", "--input-format", "t42"},
        {"pages", "--all-lines", "--html", dir / "html"},
        {"compose", "-o", dir / "composed.t42"},
        {"synth", "-o", dir / "synth.vbi"},
    };
    for (const auto& command : commands) {
        for (const std::string& input : inputs) {
            std::vector<std::string> args = command;
            // The input goes right after the subcommand: {"scan"} becomes {"scan", input}.
            args.insert(args.begin() + 1, input);
            const auto result = RunTeleslice(args);
            // A crash shows up as 128 plus the signal number and a failed start as 127. Status 2
            // fails as well, so the command lines above must be valid ones.
            EXPECT_TRUE(result.status == 0 || result.status == 1)
                << command[0] << " " << input << " exited " << result.status << ": " << result.err;
        }
    }
}

}  // namespace
}  // namespace teleslice::testing
