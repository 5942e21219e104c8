// The stand-in's functions in the platform's conventions, which the image's
// imports are bound to, and the host functions that stand, in what the
// stream class stand-in sees, for the callbacks the image registers.
// 32-bit x86 only.
#pragma once

#include "image_runner/pe_image.h"

#include <cstdint>

namespace image_runner {

// The address of the stand-in's function an import is bound to, or 0 when
// the stand-in provides none of that name. Modules compare without regard
// to case, names exactly.
uint32_t ThunkFor(const PeImport& import);

}  // namespace image_runner
