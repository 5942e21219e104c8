// Errors nobody took, reported at a stand-in's end.
#include "host/protocol_errors.h"

#include <cstdio>
#include <cstdlib>

namespace host {

void ProtocolErrors::ReportUntaken(const std::vector<std::string>& untaken) const {
    if (untaken.empty()) return;
    if (errorSink_) {
        for (const std::string& message : untaken) errorSink_(message);
        return;
    }
    for (const std::string& message : untaken) std::fprintf(stderr, "%s: %s\n", who_, message.c_str());
    std::abort();
}

}  // namespace host
