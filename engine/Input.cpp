#include "engine/Input.h"

#include <algorithm>

namespace engine::Input {
namespace {
struct State {
  PointerState frame;
  bool rawDown = false;
  bool downEdge = false;  // went down since the last frame (even if already up again)
  bool upEdge = false;
  Vector2 rawPos{0.f};
  std::vector<std::string> keysRaw, keysFrame;
};
State& S() {
  static State s;
  return s;
}
}  // namespace

bool GetPointer() { return S().frame.held; }
bool GetPointerDown() { return S().frame.pressed; }
bool GetPointerUp() { return S().frame.released; }
Vector2 PointerPosition() { return S().frame.position; }
const PointerState& Pointer() { return S().frame; }
bool GetKeyDown(const std::string& name) {
  auto& k = S().keysFrame;
  return std::find(k.begin(), k.end(), name) != k.end();
}
bool BackPressed() { return GetKeyDown("Escape") || GetKeyDown("AC Back"); }
bool AnyKeyDown() { return !S().keysFrame.empty(); }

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
}

void Reset() { S() = State{}; }
}  // namespace engine::Input
