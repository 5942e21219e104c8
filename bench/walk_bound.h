// Bare loops of the slicer's walk, by shape (see walk_bound.cpp): each does
// only what a walk of its shape cannot leave out. The benchmark times them
// beside ours and libzvbi's.
#pragma once

#include "platform/vbi_media.h"

enum class WalkShape { Fused, FusedTwoLines, OneLine, TwoLines, PrepareOnly, BitmapOnly };

// Walks the first 18 lines of frame in the given shape; 0 for a frame that
// has fewer. The result means nothing but keeps the work from being
// optimised away.
ULONG WalkBoundField(const KSSTREAM_HEADER* frame, WalkShape shape);
