// The gate into the image: every call from the stand-in into the image's
// code goes through it, so that a callee of the wrong convention, or one
// that does not keep the registers the convention has it keep, is reported
// instead of unbalancing the host's stack.
#include "image_runner/gate.h"

#include "host/kernel_services.h"
#include "host/stream_class_host.h"

#include <cstdio>
#include <iterator>

// The gate into the image. It calls function (stdcall) with count 4-byte
// arguments on a stack aligned to 4 bytes only (8 modulo 16 at the call, as
// no host ABI would leave it: the image must not need more, and the
// stand-in's functions it calls must realign for themselves), with known
// values in ebx, esi and edi; afterwards it records in check how far the
// stack pointer is from where a stdcall callee leaves it and which of those
// registers changed, then restores everything from its own frame, so a
// callee of the wrong convention is reported instead of unbalancing the
// host's stack.
struct GateCheck {
    int32_t StackOffset;        // bytes; 0 for a proper stdcall callee
    uint32_t RegistersChanged;  // 1 ebx, 2 esi, 4 edi
};
extern "C" uint32_t teleslice_image_gate(uint32_t function, const uint32_t* arguments, uint32_t count,
                                         GateCheck* check);
asm(R"(
    .text
    .p2align 4
    .globl teleslice_image_gate
    .hidden teleslice_image_gate
    .type teleslice_image_gate, @function
teleslice_image_gate:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $4, %esp                   # -16(%ebp): the stack pointer a stdcall callee returns with
    movl 16(%ebp), %ecx
    leal 8(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    andl $-16, %edx
    addl $8, %edx
    movl %edx, %esp
    movl 12(%ebp), %esi
    xorl %eax, %eax
1:  cmpl %ecx, %eax
    je 2f
    movl (%esi,%eax,4), %edx
    movl %edx, (%esp,%eax,4)
    incl %eax
    jmp 1b
2:  leal (%esp,%ecx,4), %eax
    movl %eax, -16(%ebp)
    movl $0x0B0B0B0B, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    call *8(%ebp)
    movl %esp, %ecx
    subl -16(%ebp), %ecx
    xorl %edx, %edx
    cmpl $0x0B0B0B0B, %ebx
    je 3f
    orl $1, %edx
3:  cmpl $0x51515151, %esi
    je 4f
    orl $2, %edx
4:  cmpl $0xD1D1D1D1, %edi
    je 5f
    orl $4, %edx
5:  movl 20(%ebp), %esi
    movl %ecx, (%esi)
    movl %edx, 4(%esi)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size teleslice_image_gate, .-teleslice_image_gate
)");

namespace image_runner {

void Report(const std::string& message) {
    if (host::StreamClassHost* streamClass = host::StreamClassHost::Current()) {
        streamClass->Error("driver image: " + message);
    } else if (host::KernelServices* kernel = host::KernelServices::Current()) {
        kernel->Error("driver image: " + message);
    } else {
        std::fprintf(stderr, "driver image: %s\n", message.c_str());
    }
}

uint32_t CallImage(const char* what, uint32_t function, std::initializer_list<uint32_t> arguments) {
    GateCheck check{};
    const uint32_t result = teleslice_image_gate(function, std::data(arguments), static_cast<uint32_t>(arguments.size()), &check);
    const std::string argumentBytes = std::to_string(4 * arguments.size());
    if (check.StackOffset != 0) {
        const int32_t offset = check.StackOffset;
        Report(std::string(what) + " is not stdcall with " + argumentBytes + " bytes of arguments: it returned with " +
               (offset < 0 ? std::to_string(-offset) + " bytes of them left on the stack"
                           : "the stack pointer " + std::to_string(offset) + " bytes above the caller's arguments"));
    }
    static constexpr const char* kRegisters[] = {"ebx", "esi", "edi"};
    for (unsigned i = 0; i < 3; ++i)
        if (check.RegistersChanged & (1u << i)) Report(std::string(what) + " did not preserve " + kRegisters[i]);
    return result;
}

}  // namespace image_runner
