// `teleslice compose`: pages written as text, out as a T42 file.
#include "teletext/compose.h"
#include "tools/files/io.h"
#include "tools/files/t42.h"
#include "tools/commands/commands.h"
#include "tools/errors.h"

#include <string>

namespace teleslice {

void RunCompose(const ComposeOptions& options) {
    RefuseBinaryOnTerminal(options.output, "T42 packets");
    const std::vector<uint8_t> bytes = ReadWholeFile(options.input);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<Packet> packets;
    try {
        packets = ComposePages(text, InputName(options.input));
    } catch (const ComposeError& error) {
        // Callers of a command expect InputError or UsageError, so the composer's own error
        // becomes one here, its message kept.
        throw InputError(error.what());
    }
    // Opened only once reading and composing have succeeded, so a failure in either is thrown
    // before there is any output.
    OutputFile out(options.output);
    WriteT42(out, packets);
    out.Commit();
}

}  // namespace teleslice
