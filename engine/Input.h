// The primary pointer: the left mouse button, a touch, or Space. Polled once a frame.
#pragma once

#include <string>
#include <vector>

#include "engine/Math.h"

namespace engine {

struct PointerState {
  bool held = false;
  bool pressed = false;   // went down this frame
  bool released = false;  // went up this frame
  Vector2 position{0.f};  // window pixels, origin top-left
};

namespace Input {
// Primary pointer state for this frame.
bool GetPointer();          // held
bool GetPointerDown();      // pressed this frame
bool GetPointerUp();        // released this frame
Vector2 PointerPosition();  // window pixels, origin top-left
const PointerState& Pointer();
// Keys pressed this frame, by SDL key name ("Escape", "F12", ...).
bool GetKeyDown(const std::string& name);
bool BackPressed();  // Esc / the Android back key
bool AnyKeyDown();   // any key went down this frame

// Feeding the state: the window (or a script) reports raw events; the frame loop latches them.
void ReportPointer(bool down, Vector2 position);
void ReportPointerPosition(Vector2 position);
void ReportKey(const std::string& name);
void BeginFrame();  // latches what was reported since the last frame
void Reset();
}  // namespace Input

}  // namespace engine
