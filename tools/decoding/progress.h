// The progress line on standard error: shown only when standard error is a
// terminal and the input is large (or of unknown size and has grown large),
// redrawn a few times a second with fields per second, erased at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace teleslice {

class Progress {
public:
    // totalBytes: the input's size when known.
    explicit Progress(std::optional<uint64_t> totalBytes);
    ~Progress();

    void Update(uint64_t fields, uint64_t bytes) {
        // Looking at the clock every field would cost more than drawing.
        if (!enabled_ || (fields & 0x3F) != 0) return;
        Draw(fields, bytes);
    }
    void Done();

private:
    void Draw(uint64_t fields, uint64_t bytes);

    bool enabled_ = false;
    bool drawn_ = false;
    std::optional<uint64_t> total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace teleslice
