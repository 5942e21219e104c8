// The kernel's interlocked exchange, as the host provides it to the driver.
#include "platform/kernel_services.h"

#include <atomic>

extern "C" LONG FASTCALL InterlockedExchange(LONG volatile* target, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}

#if !defined(PLATFORM_32BIT)
extern "C" PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return std::atomic_ref<PVOID>(*const_cast<PVOID*>(target)).exchange(value);
}
#endif
