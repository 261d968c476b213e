// Layout helpers shared by the UI's hit testing and drawing.
#pragma once

#include <string>
#include <vector>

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

// Text support (UIText.cpp). Each face keeps one glyph atlas per pixel size: a glyph is
// rasterised the first time it is laid out and stays. A text is laid out into glyph quads kept
// with the Text, again only when its string, face, size, wrap width or alignment changed.
struct GlyphVertex {
  float x, y;  // pixels from the text block's top left corner, y down
  float u, v;  // atlas texels
};
struct TextLayout {
  // What the glyphs were laid out from.
  std::string text;
  int face = -1, pixelSize = 0, wrapWidth = 0, hAlign = 0;
  void* font = nullptr;  // the face at that size (UIText.cpp)
  float width = 0.f, height = 0.f;  // the block in pixels: widest line, lines times line skip
  std::vector<GlyphVertex> vertices;  // two triangles a glyph
  std::vector<float> preparedSizes;   // Text::PrepareSize
  float preparedScale = 0.f;          // the canvas scale they were opened for
};
Vector2 MeasureText(const Text& t, float pixelSize);
// t laid out at its canvas's scale factor (pixels per reference pixel), wrapped at wrapWidth
// pixels (0: only at line breaks), each line aligned per `alignment` inside the block. nullptr
// without a font.
const TextLayout* LayOutText(const Text& t, float scaleFactor, int wrapWidth);
// The atlas holding a layout's glyphs as a single-channel GL texture, glyphs added since the
// last call uploaded; needs the GL context. 0 when there is nothing to draw.
unsigned AtlasTexture(const TextLayout& layout);
// The GL context goes: the atlases forget their textures (their pixels stay for the next one).
void ReleaseTextGraphics();

}  // namespace engine::uidetail
