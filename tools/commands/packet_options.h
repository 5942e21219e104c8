// The input options of every command that reads packets or captures
// (decode, pages, subtitles, scan): the input, whether it is a T42 file, how
// a capture is decoded (the codec or the tape decoder, in how many workers)
// and its geometry, registered once here; and the packet source they open.
#pragma once

#include "tools/commands/geometry_options.h"
#include "tools/decoding/packet_source.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

// What a command reads, and so which of the options it takes.
struct PacketInputUse {
    bool readsT42 = true;  // T42 files too, with --input-format
    bool decodes = true;   // a capture through the codec: --all-lines and --driver-image
    // --standard tells T42 input's field rate too (subtitles' times), so is
    // not refused with it.
    bool standardForT42 = false;
    // The help of --all-lines: decode explains archival mode, the others refer to it.
    std::string allLinesHelp = "decode a capture in archival mode (see decode --help)";
    // Several inputs, read one after the other (squash, pages, subtitles):
    // captures and T42 files in any mix, the capture options applying to
    // the captures among them.
    bool manyInputs = false;
};

struct PacketInputOptions {
    PacketInputUse use;
    std::string input;
    std::vector<std::string> inputs;  // with use.manyInputs: every input named, in order
    std::string inputFormat = "auto";  // auto, t42 or capture, in any case
    bool allLines = false;
    std::optional<std::string> driverImage;
    std::string decoder = "codec";  // codec or tape
    unsigned threads = 0;           // workers; 0: DefaultSlicingWorkers()
    GeometryOptions geometry;
    // The options only a capture uses, as registered: refused with T42
    // input when given.
    std::vector<const CLI::Option*> captureOptions;
};

void AddPacketInputOptions(CLI::App& command, PacketInputOptions& options, const PacketInputUse& use);

// The source of the input the options name, after the command line is
// parsed; --threads gives its workers (the processes --all-lines slices in,
// or the tape decoder's threads). packetsPerField: see SourcePacket. Throws
// UsageError for options that do not apply or a geometry that is not one,
// InputError for an input that cannot be opened.
std::unique_ptr<PacketSource> OpenPacketSource(const PacketInputOptions& options, unsigned packetsPerField = 18);

// With use.manyInputs: the inputs named. Throws UsageError for an option
// that applies only to a capture when none of them is one, or standard
// input named twice.
std::vector<std::string> PacketInputs(const PacketInputOptions& options);
// The source of one of them; a capture option given is refused only by
// PacketInputs, so a T42 file among captures takes none of them.
std::unique_ptr<PacketSource> OpenPacketSource(const PacketInputOptions& options, const std::string& input,
                                               unsigned packetsPerField = 18);

}  // namespace teleslice
