// `teleslice scan`: where each line's clock run-in starts, and the --shift
// that brings it where the codec looks.
#include "tools/commands/commands.h"
#include "tools/files/io.h"

namespace teleslice {

void RunScan(const ScanOptions& options) {
    WriteWholeFile("-", ScanReportText(OpenPacketSource(options.input)->Scan()));
}

}  // namespace teleslice
