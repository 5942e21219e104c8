// The options every command that renders pages shares: the region whose
// character sets the header's national option bits choose among, and the
// presentation level.
#pragma once

#include "teletext/pages.h"

#include <CLI/CLI.hpp>

#include <string>

namespace teleslice {

void AddRenderOptions(CLI::App& command, RenderOptions& options);

// The regions with the sets C12-C14 choose in each, one line a region.
std::string RegionHelp();

}  // namespace teleslice
