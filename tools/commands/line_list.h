// Line numbers as the command line gives them ("7-22,24").
#pragma once

#include "tools/files/capture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace teleslice {

// The line numbers of text as line indices of the geometry's fields, in
// order; empty text: every line. Throws UsageError for a list that is not
// one or a line outside the field.
std::vector<uint32_t> ParseLineList(const std::string& text, const CaptureGeometry& geometry);

}  // namespace teleslice
