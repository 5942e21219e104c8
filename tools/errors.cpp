/*
 * Prints a warning on standard error and lets the command carry on.
 */
#include "tools/errors.h"

#include <fmt/format.h>

namespace teleslice {

void Warn(const std::string& message) { fmt::print(stderr, "teleslice: warning: {}\n", message); }

}  // namespace teleslice
