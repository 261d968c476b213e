// Layout helpers shared by the UI's hit testing and drawing.
#pragma once

#include "engine/UI.h"

namespace engine::uidetail {

// Where an object's rectangle lies on its canvas: canvas point = origin + scale * local point,
// the local rectangle being rectMin .. rectMin + rectSize around the pivot.
struct Frame {
  Vector2 origin{0.f};
  Vector2 scale{1.f};
  Vector2 rectMin{0.f};
  Vector2 rectSize{0.f};
  Rect CanvasRect() const;
};

Frame CanvasFrame(const Canvas* c);
Frame ChildFrame(const Frame& parent, const Transform* child);
// The outermost canvas above (or on) t; nullptr when t is not under a canvas.
Canvas* RootCanvasOf(const Transform* t);
bool FrameOf(const Transform* t, Frame* out, Canvas** canvas = nullptr);
// Canvas rectangle to screen pixels (origin top left).
Rect ToScreen(const Rect& canvasRect, float scaleFactor, float screenHeight);
Vector2 ToCanvas(Vector2 screenPixel, float scaleFactor, float screenHeight);

// Text support (UIText.cpp).
struct TextImage {
  unsigned texture = 0;  // GL texture, 0 headless or without a font
  int width = 0, height = 0;  // pixels
};
Vector2 MeasureText(const Text& t, float pixelSize);
// The text rendered white on clear at a pixel size, wrapped at wrapWidth pixels (0: no wrap),
// lines aligned per `alignment`. Cached; needs the GL context.
const TextImage* RenderText(const Text& t, int pixelSize, int wrapWidth);
void SweepTextCache();
void ReleaseTextCache();

}  // namespace engine::uidetail
