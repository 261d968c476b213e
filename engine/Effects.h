// Shared state of the screen effects: the camera shake offset and the full-screen flash.
// Feedback players write it; the camera brain adds the shake and the renderer draws the flash.
#pragma once

#include "engine/Math.h"

namespace engine::Effects {

// Offset in the camera's own axes (x right, y up, z forward), in world units.
void SetShakeOffset(Vector3 offset);
Vector3 ShakeOffset();
// A colour laid over the whole screen; its alpha is the strength (0 = no flash).
void SetFlash(Color c);
Color Flash();
// Back to no shake and no flash.
void Reset();

}  // namespace engine::Effects
