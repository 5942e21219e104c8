// Stage 1: finding the packet on a line. A band-limited channel leaves no
// clean crossing in the run-in, so the start is where the line correlates
// best with the run-in and framing code as such a channel shows them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tape {

struct StartCandidate {
    double start = 0;        // samples: where the run-in's first bit begins
    double correlation = 0;  // normalised, -1..1
};

class PacketFinder {
public:
    // The best few starts are kept: a run-in repeats every two bits, and on a
    // worn line the framing code does not always lift the right one clear of
    // its neighbours; the channel fit then chooses.
    static constexpr size_t kCandidates = 3;

    // Starts are searched wherever a whole packet fits on the line.
    PacketFinder(double samplesPerBit, size_t samplesPerLine, double pulseWidthBits);

    // The best starts on the line, best first; fewer when the line has fewer
    // local maxima. line.size() is the samplesPerLine given.
    std::span<const StartCandidate> Find(std::span<const float> line);
    // The same among starts from..to only (samples, kept within the line's
    // window); a peak at either end of the range is not a local maximum.
    std::span<const StartCandidate> Find(std::span<const float> line, size_t from, size_t to);

    size_t FirstStart() const { return firstStart_; }
    size_t LastStart() const { return lastStart_; }

private:
    size_t lead_;                   // samples of the template before the run-in
    size_t firstStart_, lastStart_; // search window for the run-in's first sample
    std::vector<float> template_;   // zero mean, unit norm
    std::vector<float> correlation_;
    std::array<StartCandidate, kCandidates> best_{};
    size_t found_ = 0;
};

}  // namespace tape
