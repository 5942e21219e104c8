// `teleslice scan`: where each line's clock run-in starts, and the --shift
// that brings it where the codec looks.
#include "tools/commands/commands.h"
#include "tools/capture/io.h"
#include "tools/decoding/scan.h"
#include "tools/errors.h"

#include <fmt/format.h>

namespace teleslice {

void RunScan(const ScanOptions& options) {
    const CaptureGeometry geometry = ResolveGeometry(options.geometry);
    if (const std::string problem = CodecSampleProblem(geometry); !problem.empty()) throw UsageError(problem);
    InputFile input(options.input);
    CaptureReader reader(input, geometry);
    Progress progress(input.Size());
    const ScanReport report = ScanCapture(reader, geometry, progress);
    if (report.tailBytes)
        Warn(fmt::format("{} ends {} bytes into a field of {} bytes; scanned its {} whole fields", input.Name(),
                         report.tailBytes, geometry.FieldBytes(), report.fields));
    WriteWholeFile("-", ScanReportText(report));
}

}  // namespace teleslice
