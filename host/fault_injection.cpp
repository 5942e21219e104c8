// Injected failures of the platform's functions.
#include "host/fault_injection.h"

namespace host {

const char* CallName(PlatformCall call) {
    switch (call) {
    case PlatformCall::ZwOpenKey: return "ZwOpenKey";
    case PlatformCall::ZwQueryValueKey: return "ZwQueryValueKey";
    case PlatformCall::ExAllocatePoolWithTag: return "ExAllocatePoolWithTag";
    case PlatformCall::IoCreateSymbolicLink: return "IoCreateSymbolicLink";
    case PlatformCall::StreamClassRegisterAdapter: return "StreamClassRegisterAdapter";
    }
    return "?";
}

// Overwrites a pending entry whole, skip count included; a plain insert would keep the old one.
void FaultInjection::FailCall(PlatformCall call, unsigned skip, NTSTATUS status) {
    failures_.insert_or_assign(call, CallFailure{skip, status});
}

// With a skip of 2, two calls count it down and return nothing, and the third returns the status.
std::optional<NTSTATUS> FaultInjection::TakeCallFailure(PlatformCall call) {
    const auto knob = failures_.find(call);
    if (knob == failures_.end()) return std::nullopt;
    if (knob->second.Skip != 0) {
        --knob->second.Skip;
        return std::nullopt;
    }
    // Copied out first because erase destroys the entry; once erased, later calls get nothing
    // until FailCall is used again.
    const NTSTATUS status = knob->second.Status;
    failures_.erase(knob);
    return status;
}

}  // namespace host
