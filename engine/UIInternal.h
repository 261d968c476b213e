// Layout helpers shared by the UI's hit testing and drawing.
#pragma once

#include <cstdint>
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
// The same with the child's RectTransform already known (nullptr: it has none).
Frame ChildFrame(const Frame& parent, const Transform* child, const RectTransform* rect);

// What a press tests on a root canvas: the canvas's hierarchy as a flat list in draw order
// (depth first, parents before children), with the components and parents the test reads. Built
// from a walk of the hierarchy and kept until the shape of a hierarchy under a canvas changes
// (detail::g_hierarchyVersion, watched by the UI); whether things are active, enabled or let rays through, and where
// they are, is read at each press, so the kept list never needs to know of such changes. A press
// runs down the list skipping hidden subtrees whole, then tries what is shown from the top (the
// reverse of draw order: children last to first, then the object itself).
struct HitTargets {
  struct Node {
    const GameObject* object = nullptr;
    const Transform* transform = nullptr;
    const RectTransform* rect = nullptr;
    const CanvasGroup* group = nullptr;  // the first on the object
    Button* button = nullptr;            // the first on the object
    const ModalLayer* modal = nullptr;   // the first on the object
    int parent = -1;                     // index of the parent node (-1: the canvas)
    int end = 0;                         // index just past the node's subtree
    int firstGraphic = 0, graphicCount = 0;
  };
  std::uint64_t version = ~std::uint64_t(0);
  bool root = false;               // the canvas is not under another canvas
  std::vector<Node> nodes;         // the hierarchy, parents before children (0: the canvas)
  std::vector<Graphic*> graphics;  // each node's graphics in component order
  // Per press: the shown nodes with graphics in draw order, and each node's frame, valid where
  // its stamp is the press's.
  std::vector<int> shown;
  std::vector<Frame> frames;
  std::vector<std::uint32_t> stamps;
  std::uint32_t stamp = 0;
  std::vector<int> chain;  // scratch: a node's ancestors whose frames are not yet known

  // The canvas's targets, walked again first when the hierarchy changed since the last walk.
  static HitTargets& Of(Canvas* c);
  // The topmost target under a canvas point that takes rays; its node in *node. Nothing beneath
  // the topmost modal layer that is up is tried; *covered tells whether there is one on this
  // canvas (then no lower canvas may take the point either).
  Graphic* Hit(const Canvas* c, Vector2 canvasPoint, int* node, bool* covered = nullptr);
  // How many walks were made in this process (each is a whole hierarchy walk).
  static std::uint64_t walks();

 private:
  void Walk(Canvas* c);
  void Add(const Transform* t, int parent);
  const Frame& FrameOfNode(const Canvas* c, int node);
};
// The outermost canvas above (or on) t; nullptr when t is not under a canvas.
Canvas* RootCanvasOf(const Transform* t);
bool FrameOf(const Transform* t, Frame* out, Canvas** canvas = nullptr);
// Canvas rectangle to screen pixels (origin top left).
Rect ToScreen(const Rect& canvasRect, float scaleFactor, float screenHeight);
// Tells the UI's action observer (UI::SetActionObserver) that a control was acted on.
void NotifyAction(GameObject* go, const char* how);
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
