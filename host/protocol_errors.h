// What a stand-in finds the driver doing wrong, in one vocabulary whether it
// breaks the request protocol or asks the kernel services for what the
// kernel would not accept: errors, collected in order, taken by whoever runs
// the driver. Those nobody took go to the error sink at the end; without a
// sink they are written to stderr and the program aborts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace host {

class ProtocolErrors {
public:
    // who names the stand-in on stderr: "stream class stand-in".
    explicit ProtocolErrors(const char* who) : who_(who) {}

    void Error(std::string message) { errors_.push_back(std::move(message)); }
    const std::vector<std::string>& Errors() const { return errors_; }
    // The errors so far, forgotten once taken.
    std::vector<std::string> TakeErrors() { return std::exchange(errors_, {}); }
    void SetErrorSink(std::function<void(const std::string&)> sink) { errorSink_ = std::move(sink); }

protected:
    // At the stand-in's end: hands what nobody took to the sink, or
    // writes it to stderr and aborts.
    void ReportUntaken(const std::vector<std::string>& untaken) const;

private:
    const char* who_;
    std::vector<std::string> errors_;
    std::function<void(const std::string&)> errorSink_;
};

}  // namespace host
