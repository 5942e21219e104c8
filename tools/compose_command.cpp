// `teleslice compose`: pages written as text, out as a T42 file.
#include "tools/commands.h"
#include "tools/compose.h"
#include "tools/io.h"
#include "tools/t42.h"

#include <string>

namespace teleslice {

void RunCompose(const ComposeOptions& options) {
    const std::vector<uint8_t> bytes = ReadWholeFile(options.input);
    const std::string text(bytes.begin(), bytes.end());
    const auto packets = ComposePages(text, options.input == "-" ? std::string("standard input") : options.input);
    OutputFile out(options.output);
    WriteT42(out, packets);
    out.Commit();
}

}  // namespace teleslice
