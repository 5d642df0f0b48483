// National flags as simple geometric shapes in the 16 VGA colours: small enough to be
// drawn a few dozen pixels wide, exact enough to be told apart.
#pragma once

#include "resources/generate/Canvas.h"

namespace kv::pictures {

enum class TFlagKind {
    China, Czechia, Denmark, UnitedKingdom, UnitedStates, France, Germany, Greece, Israel, Italy, Japan, Korea,
    Poland, Portugal, Russia, Spain, Vietnam, Netherlands
};

// Width to height.
double FlagAspect(TFlagKind kind);
// Draws the flag Height pixels high at (Left, Top) inside a grey frame; returns its width.
int DrawFlag(TBitmap& bmp, int left, int top, int height, TFlagKind kind);

}  // namespace kv::pictures
