// The checked gate for every call into the image, and where a breach found
// at the boundary is reported. 32-bit x86 only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

static_assert(sizeof(void*) == 4, "driver images run only in the 32-bit x86 build");

namespace image_runner {

// Calls function, in the image, as stdcall with the arguments, on a stack
// aligned to 4 bytes only; reports a callee that does not return as stdcall
// would with that many bytes of arguments, or that does not preserve ebx,
// esi and edi. what names the callee in the report: "DriverEntry".
uint32_t CallImage(const char* what, uint32_t function, std::initializer_list<uint32_t> arguments);

// A breach goes where the stand-in's own errors go: to the stream class
// stand-in if one is alive, else to the kernel services stand-in, else to
// stderr; prefixed "driver image: ".
void Report(const std::string& message);

}  // namespace image_runner
