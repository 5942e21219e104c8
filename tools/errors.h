// The two ways a command fails, and the exit status each gives: 1 for input
// that cannot be read, decoded or written, 2 for a command line that makes
// no sense. Success is 0.
#pragma once

#include <stdexcept>
#include <string>

namespace teleslice {

constexpr int kExitSuccess = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitBadUsage = 2;

struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "teleslice: warning: ..." on standard error: the input was read, but not
// all of it as the user may think.
void Warn(const std::string& message);

}  // namespace teleslice
