// Running the built teleslice program as a user would, and a scratch
// directory per test for its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace teleslice::testing {

struct ProgramResult {
    int status = -1;  // exit status; 128 + n when killed by signal n
    std::string out;
    std::string err;
};

// Runs teleslice with args; input, when given, is its standard input (else
// it reads /dev/null): a file, or with throughPipe a pipe, which cannot be
// mapped or sized. Standard output is captured in result.out, unless
// stdoutPath names where it goes instead (/dev/full, say).
ProgramResult RunTeleslice(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
                           bool throughPipe = false, const std::optional<std::string>& stdoutPath = std::nullopt);

// The same with standard output on a pseudo-terminal (in raw mode, so that
// result.out is the bytes written), as when a user runs it in a terminal.
ProgramResult RunTelesliceOnTerminal(const std::vector<std::string>& args);

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Pages written as compose's text, composed in dir as STEM.txt into
// STEM.t42; the path of the packets.
std::string ComposeIn(const ScratchDirectory& dir, const std::string& text, const std::string& stem = "pages");

// The bundled sample, made by the build.
std::string SampleCapturePath();
std::string SamplePacketsPath();
std::string SourcePath(const std::string& relative);

}  // namespace teleslice::testing
