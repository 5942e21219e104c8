// The sampling rates the slicer times teletext bits for.
#pragma once

#include "platform/nt_base.h"

constexpr ULONG kRate27MHz = 27000000;  // Hz: 3.89 samples per bit, timed as its own rate
constexpr ULONG kRate35MHz = 35468950;  // Hz: 5.11 samples per bit; every other rate is timed as this one
