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
// The game's view of the input. While a full-screen overlay is up (a ModalLayer, engine/UI.h:
// a video, a popup, the screen transition) the game sees no pointer and no key, and a press that
// began under an overlay stays the overlay's until it is let go, so neither its press nor its
// release reaches the game. Every kind of input the game reads (gamepad buttons too, once there
// are any) goes through this view.
bool GetPointer();          // held
bool GetPointerDown();      // pressed this frame
bool GetPointerUp();        // released this frame
Vector2 PointerPosition();  // window pixels, origin top-left (where it is, covered or not)
const PointerState& Pointer();
// Keys pressed this frame, by SDL key name ("Escape", "F12", ...).
bool GetKeyDown(const std::string& name);
bool BackPressed();  // Esc / the Android back key
bool AnyKeyDown();   // any key went down this frame
// Whether the game's view is empty now: an overlay is up, or the press under way began on one.
bool Blocked();

// The input as it came, for the UI toolkit, which keeps covered controls out of reach itself
// (hit tests and key shortcuts stop at the topmost overlay).
const PointerState& RawPointer();
bool RawKeyDown(const std::string& name);
bool RawAnyKeyDown();

// The UI toolkit tells whether an overlay is up (nullptr: never).
void SetOverlayQuery(bool (*overlayUp)());

// Feeding the state: the window (or a script) reports raw events; the frame loop latches them.
void ReportPointer(bool down, Vector2 position);
void ReportPointerPosition(Vector2 position);
void ReportKey(const std::string& name);
void BeginFrame();  // latches what was reported since the last frame
void Reset();
}  // namespace Input

}  // namespace engine
