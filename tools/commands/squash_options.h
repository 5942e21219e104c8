// Squash as the commands run it: the options squash, pages and subtitles
// share (--min-copies, --group-difference), every input read into one vote,
// each input a recording of its own, and the summary of what the vote did.
#pragma once

#include "teletext/squash.h"
#include "tools/commands/packet_options.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace teleslice {

struct SquashSettings {
    unsigned minCopies = 1;
    double groupDifferencePercent = 100 * kDefaultGroupDifference;
    SquashOptions Options() const;
};

// The options, in a group of their own; --min-copies and the threshold
// take effect only where the vote runs, so where a flag turns it on
// (votedBy), they are refused without it.
void AddSquashOptions(CLI::App& command, SquashSettings& settings, CLI::Option* votedBy = nullptr);

struct SquashReading {
    SquashResult result;
    std::vector<std::string> names;  // of the inputs, as messages name them
    // With keepFirst: the first input's packets as they came, its times with
    // them (marks left out), and the fields it spans.
    std::vector<SourcePacket> first;
    int64_t firstFields = 0;
};

// Reads every input of the options into the vote, a capture's bytes weighed
// by its decoder's reliabilities where it gives them. packetsPerField: T42
// input's field count (see SourcePacket).
SquashReading SquashInputs(const PacketInputOptions& input, const SquashSettings& settings, bool keepFirst = false,
                           unsigned packetsPerField = 18);

// One line per subpage (transmissions voted, bytes changed, bytes
// doubtful), then the totals; several lines, each ending in a newline.
std::string SquashSummary(const SquashResult& result);

// The vote of a cell's doubt as a cell's title says it: "3 of 5 copies
// agree, by 1.4 nats".
std::string VoteText(const ByteVote& vote);

}  // namespace teleslice
