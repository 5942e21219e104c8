// Failures a test injects into the platform's functions: one interface for
// both stand-ins, keyed by the function.
#pragma once

#include "platform/nt_base.h"

#include <map>
#include <optional>

namespace host {

// The platform functions a test can make fail.
enum class PlatformCall {
    ZwOpenKey,
    ZwQueryValueKey,
    ExAllocatePoolWithTag,  // fails by returning null
    IoCreateSymbolicLink,
    StreamClassRegisterAdapter,
};

// "ZwOpenKey", as messages and test traces name the call.
const char* CallName(PlatformCall call);

class FaultInjection {
public:
    // The call to call that comes after skip more calls to it fails with
    // status and does nothing else. One-shot, one per function; setting
    // another replaces it.
    void FailCall(PlatformCall call, unsigned skip, NTSTATUS status);
    // The next call to call fails with status.
    void FailNextCall(PlatformCall call, NTSTATUS status) { FailCall(call, 0, status); }
    // Whether the failure set for call has not fired yet.
    bool CallFailurePending(PlatformCall call) const { return failures_.count(call) != 0; }

protected:
    // The status an injected failure answers this call with; nothing when
    // none is due.
    std::optional<NTSTATUS> TakeCallFailure(PlatformCall call);

private:
    struct CallFailure {
        unsigned Skip;  // calls still to let through
        NTSTATUS Status;
    };
    std::map<PlatformCall, CallFailure> failures_;
};

}  // namespace host
