#include "engine/Input.h"

#include <algorithm>

namespace engine::Input {
namespace {
struct State {
  PointerState frame;
  bool rawDown = false;
  bool downEdge = false;  // went down since the last frame (even if already up again)
  bool upEdge = false;
  bool captured = false;  // the press under way is an overlay's
  PointerState covered;   // what the game sees meanwhile: no press, only the position
  Vector2 rawPos{0.f};
  std::vector<std::string> keysRaw, keysFrame;
};
State& S() {
  static State s;
  return s;
}
bool (*g_overlayUp)() = nullptr;
bool OverlayUp() { return g_overlayUp && g_overlayUp(); }
bool Has(const std::vector<std::string>& keys, const std::string& name) {
  return std::find(keys.begin(), keys.end(), name) != keys.end();
}
}  // namespace

bool Blocked() { return S().captured || OverlayUp(); }
const PointerState& Pointer() {
  State& s = S();
  if (!Blocked()) return s.frame;
  s.covered.position = s.frame.position;
  return s.covered;
}
bool GetPointer() { return Pointer().held; }
bool GetPointerDown() { return Pointer().pressed; }
bool GetPointerUp() { return Pointer().released; }
Vector2 PointerPosition() { return S().frame.position; }
bool GetKeyDown(const std::string& name) { return !OverlayUp() && Has(S().keysFrame, name); }
bool BackPressed() { return GetKeyDown("Escape") || GetKeyDown("AC Back"); }
bool AnyKeyDown() { return !S().keysFrame.empty() && !OverlayUp(); }

const PointerState& RawPointer() { return S().frame; }
bool RawKeyDown(const std::string& name) { return Has(S().keysFrame, name); }
bool RawAnyKeyDown() { return !S().keysFrame.empty(); }

void SetOverlayQuery(bool (*overlayUp)()) { g_overlayUp = overlayUp; }

void ReportPointer(bool down, Vector2 position) {
  State& s = S();
  s.rawPos = position;
  if (down && !s.rawDown) s.downEdge = true;
  if (!down && s.rawDown) s.upEdge = true;
  s.rawDown = down;
}
void ReportPointerPosition(Vector2 position) { S().rawPos = position; }
void ReportKey(const std::string& name) { S().keysRaw.push_back(name); }

void BeginFrame() {
  // Edges reported between two frames are delivered one per frame, so a quick tap shows as a
  // press in one frame and a release in the next and is never lost.
  State& s = S();
  s.frame.pressed = false;
  s.frame.released = false;
  if (!s.frame.held) {
    if (s.downEdge) {
      s.frame.held = true;
      s.frame.pressed = true;
      s.downEdge = false;
    }
  } else if (s.upEdge) {
    s.frame.held = false;
    s.frame.released = true;
    s.upEdge = false;
  }
  s.frame.position = s.rawPos;
  s.keysFrame.swap(s.keysRaw);
  s.keysRaw.clear();
  // A press held while an overlay is up belongs to the overlay until it is let go (its release
  // frame included), even when the overlay closes first.
  if (s.frame.pressed) s.captured = OverlayUp();
  else if (s.frame.held) s.captured = s.captured || OverlayUp();
  else if (!s.frame.released) s.captured = false;
}

void Reset() { S() = State{}; }
}  // namespace engine::Input
