// `teleslice squash`: one clean transmission of every subpage, voted from
// every transmission of it in one or many captures and T42 files.
#include "tools/commands/commands.h"
#include "tools/commands/squash_options.h"
#include "tools/errors.h"
#include "tools/files/io.h"

#include <fmt/format.h>

#include <cstdio>

namespace teleslice {

void RunSquash(const SquashCommandOptions& o) {
    RefuseBinaryOnTerminal(o.output, "T42 packets", "pages for the text of the pages");
    const SquashReading reading = SquashInputs(o.input, o.squash);
    if (reading.result.subpages.empty()) {
        std::string names;
        for (const std::string& name : reading.names) names += (names.empty() ? "" : ", ") + name;
        throw InputError(fmt::format("no teletext page {} in {}",
                                     reading.result.stats.belowMinCopies ? "was seen often enough" : "was found", names));
    }
    OutputFile out(o.output);
    for (const Packet& packet : SquashedPackets(reading.result)) out.Write(packet.data(), packet.size());
    out.Commit();
    fmt::print(stderr, "{}", SquashSummary(reading.result));
}

}  // namespace teleslice
