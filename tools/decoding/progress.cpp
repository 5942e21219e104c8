/*
 * Keeps one status line on a terminal up to date and wipes it when the run ends. Update lets every
 * 64th field through to Draw, which then applies the size and time limits; Done erases only what
 * was drawn, so the destructor may call it again.
 */
#include "tools/decoding/progress.h"

#include <fmt/format.h>

#include <cstdio>
#include <unistd.h>

namespace teleslice {

namespace {

constexpr uint64_t kLargeInputBytes = 8 << 20;  // below this a run is over in a blink
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(std::optional<uint64_t> totalBytes) : total_(totalBytes) {
    enabled_ = ::isatty(STDERR_FILENO) == 1 && (!totalBytes || *totalBytes > kLargeInputBytes);
    start_ = last_ = std::chrono::steady_clock::now();
}

Progress::~Progress() { Done(); }

void Progress::Draw(uint64_t fields, uint64_t bytes) {
    if (!total_ && bytes < kLargeInputBytes) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kRedrawInterval) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? fields / seconds : 0;
    std::string line = fmt::format("\r{} fields, {:.0f} fields/s", fields, rate);
    if (total_ && *total_ > 0) line += fmt::format(", {:.0f}%", 100.0 * static_cast<double>(bytes) / *total_);
    // Erases the rest of the line, so a shorter text leaves nothing of a longer one behind.
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    drawn_ = true;
}

void Progress::Done() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    drawn_ = false;
}

}  // namespace teleslice
