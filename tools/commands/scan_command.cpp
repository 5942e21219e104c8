// `teleslice scan`: where each line's clock run-in starts, and the --shift
// that brings it where the codec looks; with --decoder tape, where the tape
// decoder finds packets and how sure it is of them.
#include "tools/commands/commands.h"
#include "tools/decoding/tape_scan.h"
#include "tools/files/io.h"

namespace teleslice {

void RunScan(const ScanOptions& options) {
    const auto source = OpenPacketSource(options.input);
    if (source->DecodesTape()) {
        WriteWholeFile("-", TapeScanReportText(source->TapeScan()));
        return;
    }
    WriteWholeFile("-", ScanReportText(source->Scan()));
}

}  // namespace teleslice
