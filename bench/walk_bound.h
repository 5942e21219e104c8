// Bounds on the speed of a walk from transition to transition, by shape
// (see walk_bound.cpp), which the benchmark sets beside ours and libzvbi's.
#pragma once

#include "platform/vbi_media.h"

enum class WalkShape { Fused, FusedTwoLines, OneLine, TwoLines, PrepareOnly, BitmapOnly };

// Walks every line of frame in the given shape, doing only what an exact
// walk of that shape must; the result means nothing but keeps the work from
// being optimised away.
ULONG WalkBoundField(const KSSTREAM_HEADER* frame, WalkShape shape);
