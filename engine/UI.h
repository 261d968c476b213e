// The UI toolkit: screen-space canvases scaled from a portrait reference resolution, rectangles
// with anchors, texts, images, buttons and canvas groups. UI objects are ordinary scene objects:
// showing a window is switching its object on. Layout, hit testing and clicks work headless on a
// virtual screen (1080x1920 unless set); drawing needs the window.
//
// Coordinates: reference pixels with y up, as layouts are usually written; a RectTransform's
// anchoredPosition is its Transform's localPosition (x, y), so transform tweens move UI.
// Draw order: depth first in hierarchy order, later siblings on top; the topmost raycast target
// under the pointer takes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

namespace uidetail {
struct HitTargets;
}

// An axis-aligned rectangle: (x, y) is the lower-left corner.
struct Rect {
  float x = 0.f, y = 0.f, width = 0.f, height = 0.f;
  Vector2 min() const { return {x, y}; }
  Vector2 max() const { return {x + width, y + height}; }
  Vector2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  bool Contains(Vector2 p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
};

// The root of a UI. Its canvas spans the screen; one canvas unit is one reference pixel scaled by
// scaleFactor(). Expand (the default) fits the whole reference resolution on screen: on a screen
// of another shape the canvas grows along the longer side. MatchWidthOrHeight blends between
// fitting the width (0) and the height (1), logarithmically.
class Canvas : public Component {
 public:
  enum class ScaleMode : unsigned char { Expand, MatchWidthOrHeight };
  Vector2 referenceResolution{1080.f, 1920.f};
  ScaleMode scaleMode = ScaleMode::Expand;
  float matchWidthOrHeight = 0.f;
  int sortingOrder = 0;  // higher canvases draw on top and take the pointer first

  // Screen pixels per canvas unit for a screen of the given size (UI::ScreenSize() by default).
  float scaleFactor() const;
  float ScaleFactorFor(Vector2 screen) const;
  // The canvas size in canvas units.
  Vector2 size() const;

  Canvas();
  ~Canvas() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend struct uidetail::HitTargets;
  // What a press tests on this canvas, kept until the hierarchy changes (UI.cpp).
  std::unique_ptr<uidetail::HitTargets> hits_;
};

// A rectangle placed relative to its parent's rectangle. An object under a canvas without one
// fills its parent.
class RectTransform : public Component {
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};
  Vector2 sizeDelta{100.f, 100.f};

  // The pivot's offset from the anchors' reference point: the Transform's local x and y.
  Vector2 anchoredPosition() const;
  void SetAnchoredPosition(Vector2 p);
  // Anchors both at one point of the parent (0..1), with a size.
  void Place(Vector2 anchor, Vector2 size, Vector2 position = {0.f, 0.f});
  // Stretches over the parent, inset by the given margins (left, bottom, right, top).
  void Stretch(float left = 0.f, float bottom = 0.f, float right = 0.f, float top = 0.f);

  // The rectangle in the object's own units, relative to its pivot.
  Rect rect() const;
  // The rectangle on the canvas (canvas units, y up), with the scales of the hierarchy applied.
  Rect CanvasRect() const;
  // The rectangle in screen pixels, origin top left, y down.
  Rect ScreenRect() const;
  bool ContainsScreenPoint(Vector2 screenPixel) const;

};

// Something visible on a canvas.
class Graphic : public Component {
 public:
  Color color = Color::White();
  bool raycastTarget = true;
};

// A rectangle with optional rounded corners, outline and soft drop shadow; as a Filled image it
// shows only fillAmount of itself.
class Image : public Graphic {
 public:
  enum class Type : unsigned char { Simple, Filled };
  enum class FillMethod : unsigned char { Horizontal, Vertical, Radial360 };
  Type type = Type::Simple;
  FillMethod fillMethod = FillMethod::Radial360;
  float fillAmount = 1.f;  // 0..1, used by Filled images
  // Horizontal: 0 left, 1 right. Vertical: 0 bottom, 1 top. Radial: starts at 12 o'clock.
  int fillOrigin = 0;
  bool fillClockwise = true;
  float cornerRadius = 0.f;  // reference pixels
  float outlineWidth = 0.f;  // reference pixels, inside the edge
  Color outlineColor = Color::Black();
  bool shadow = false;
  Vector2 shadowOffset{0.f, -10.f};  // reference pixels (y up)
  Color shadowColor{0.f, 0.f, 0.f, 0.3f};
  float shadowSoftness = 14.f;
  // A picture (PNG file) drawn over the rectangle, tinted by color and clipped to the rounded
  // corners; empty for none. A file that is missing or unreadable draws the plain rectangle.
  std::string sprite;
};

class Texture;
namespace uidetail {
struct TextLayout;
}

// A picture from a Texture (a video, a capture), tinted by color. With preserveAspect the picture
// keeps its shape, fitted inside the rectangle and centred; otherwise it fills the rectangle.
class RawImage : public Graphic {
 public:
  std::shared_ptr<Texture> texture;
  bool preserveAspect = true;
  // Where the picture lies inside a rectangle of the given size (reference pixels), relative
  // to the rectangle's lower-left corner.
  Rect FittedRect(Vector2 size) const;
};

enum class TextAnchor : unsigned char {
  UpperLeft, UpperCenter, UpperRight,
  MiddleLeft, MiddleCenter, MiddleRight,
  LowerLeft, LowerCenter, LowerRight,
};

// A text in Comfortaa (or an icon from Font Awesome). "\n" breaks lines; with wrap on, long lines
// wrap at the rectangle's width. It does not take the pointer unless raycastTarget is set.
class Text : public Graphic {
 public:
  Text();
  ~Text() override;
  std::string text;
  float fontSize = 48.f;  // reference pixels
  bool bold = false;
  TextAnchor alignment = TextAnchor::MiddleCenter;
  bool wrap = true;
  bool iconFont = false;  // draw with the icon font
  // Readable over any background: an outline around the glyphs (reference pixels, 0 for none)
  // and a drop shadow (drawn when its colour is not fully transparent), both under the text.
  float outlineWidth = 0.f;
  Color outlineColor{0.f, 0.f, 0.f, 0.6f};
  Vector2 shadowOffset{0.f, -6.f};  // reference pixels (y up)
  Color shadowColor{0.f, 0.f, 0.f, 0.f};

  // Shows one Font Awesome icon by its code point (such as 0xf04b, "play").
  void SetIcon(uint32_t codepoint);
  // Size of the unwrapped text in reference pixels.
  Vector2 PreferredSize() const;
  // Readies the font this text would have at another fontSize, with its common glyphs, when it is
  // next drawn: a later change to that size (a label that grows with a combo) shows at once,
  // without opening or rasterising anything.
  void PrepareSize(float fontSize);

  // The glyphs as last laid out for drawing, kept with the text and redone when it changes.
  mutable std::unique_ptr<uidetail::TextLayout> layout;
};

// The click actions of a button. Listeners are called in the order they were added; the list as
// it was when the click began is used, so a listener may replace the actions.
class ButtonClickedEvent {
 public:
  int AddListener(std::function<void()> fn);
  void RemoveListener(int id);
  void RemoveAllListeners();
  void Invoke() const;
  int listenerCount() const { return int(listeners_.size()); }

 private:
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int nextId_ = 1;
};

// Clicked by a press and a release on it. Tints its target graphic (its own Image unless set):
// darker while pressed, greyed when not interactable.
class Button : public Component {
 public:
  ButtonClickedEvent onClick;
  bool interactable = true;
  Handle<Graphic> targetGraphic;
  Color normalColor = Color::White();
  Color pressedColor{0.78f, 0.78f, 0.78f, 1.f};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};

  // Interactable itself and allowed by every canvas group above it.
  bool IsInteractable() const;
  bool isPressed() const;
  // Runs the click actions if the button is active and interactable; false otherwise.
  bool Click();
  Graphic* graphic() const;
  Color CurrentTint() const;

};

// Fades and locks a part of the UI: alpha multiplies everything below it; interactable off makes
// its buttons ignore clicks; blocksRaycasts off lets the pointer through.
class CanvasGroup : public Component {
 public:
  float alpha = 1.f;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;
};

// Lets a key act on what is on screen. Back: Esc (and the Android back key). Confirm: Enter or
// Space. When such a key is pressed, the topmost shown shortcut of that kind (highest canvas
// sorting order first, then the one drawn last) takes it: it runs its action, or without one
// clicks the button on its object. One shortcut per key press. A shortcut under a canvas group
// that is not interactable is passed over, and so is every shortcut beneath a modal layer.
class KeyShortcut : public Component {
 public:
  enum Kinds : unsigned char { Back = 1, Confirm = 2, Both = 3 };
  unsigned char kinds = Back;
  std::function<void()> action;
};

// Makes its object a full-screen overlay (a video, a popup, a screen transition) while it is up:
// everything drawn beneath it, earlier in its canvas's draw order and on every lower canvas, is
// out of reach of the pointer, of key shortcuts and of the game's own view of the input
// (engine::Input), so no key or press meant for the overlay reaches what it covers. Its own
// subtree and whatever is drawn after it stay reachable; a key that finds no shortcut there is
// swallowed. It is up while its object is shown, it is enabled, its canvas is enabled, and every
// canvas group above it blocks rays (a fading cover lets go once it no longer takes presses).
class ModalLayer : public Component {
 public:
  bool IsUp() const;
  void OnEnable() override;
  void OnDisable() override;
  ~ModalLayer() override;
};

namespace UI {
// The screen the UI lays out on: the window's drawable size, or headless the virtual screen.
Vector2 ScreenSize();
void SetVirtualScreenSize(int width, int height);

// The object at a hierarchy path such as "Canvas/StartMenu/Play" (first name: a root object of a
// loaded scene), active or not; nullptr when any step is missing.
GameObject* FindByPath(const std::string& path);
// Clicks the button on the object: false unless it is active and interactable.
bool Click(GameObject* go);
// Finds the object by path and clicks its button; false (with a warning naming the path and what
// was wrong) when there is no such object, it has no button, or it cannot be clicked.
bool ClickPath(const std::string& path);

// Tools that watch the UI (the explorer) hear of every control a key shortcut, a press and
// release, or a click by path acted on: the object, and "key", "press" or "click". One observer;
// an empty function removes it.
using ActionObserver = std::function<void(GameObject* acted, const char* how)>;
void SetActionObserver(ActionObserver observer);

// The shortcut a key of that kind would reach now (nullptr when none is shown).
KeyShortcut* ShortcutFor(KeyShortcut::Kinds kind);
// Gives a key press to the shortcuts as the frame loop does; true when a shortcut took it or a
// modal layer swallowed it.
bool SendKey(KeyShortcut::Kinds kind);

// The topmost modal layer that is up (highest canvas first, then the one drawn last), or nullptr.
ModalLayer* TopModal();
// Whether any modal layer is up: what the game's view of the input asks.
bool AnyModalUp();

// One shown UI object as the input script's `ui` line reports it.
struct ShownObject {
  std::string path;   // from the scene root, "GameUI/Canvas/PlayWindow/Score"
  std::string text;   // its text (a button: the first text inside it); icons as "[icon f013]"
  bool clickable = false;  // a button that a press at its centre would click now
};
// Every object shown on an enabled canvas, in draw order, that carries a text or a button
// (objects faded to nothing are not shown).
std::vector<ShownObject> Shown();
// The paths of every control a press at its centre would click now, in draw order: what a player
// could tap this frame (the same rule as Shown()'s `clickable`, without the texts).
std::vector<std::string> ClickablePaths();
// Writes Shown() to the log at info level, one line each: `ui <path> "<text>" clickable|-`.
void LogShown();

// The topmost raycast target under a screen point (pixels, origin top left), or nullptr.
Graphic* Raycast(Vector2 screenPixel);
// The button that would take a press at the point (the target's nearest button above it).
Button* ButtonAt(Vector2 screenPixel);
bool IsPointerOverUI();

// Group values of an object: alpha multiplied over its canvas groups, and their locks.
float EffectiveAlpha(const GameObject* go);
bool GroupsAllowInteraction(const GameObject* go);

// Draws every canvas into the current framebuffer; returns the draw calls made and, when asked,
// the triangles drawn. Window only.
int Draw(int width, int height, int* triangles = nullptr);
void ReleaseGraphics();
// Where the fonts were found (empty for a missing one).
std::string FontPath(bool bold = false, bool icons = false);
}  // namespace UI

// Turns the engine's pointer into presses and clicks once a frame, after Update.
class UISystem final : public System {
 public:
  static UISystem& Instance();
  // Keys go to their shortcuts as soon as they come, before a frame's game code can close or
  // open an overlay under them.
  void InputLatched() override;
  void Animate(float dt) override;
  int Order() const override { return -50; }
  static const std::vector<Canvas*>& canvases();
  Button* pressed() const { return pressed_.get(); }

 private:
  Handle<Button> pressed_;
  // A confirm key that also holds the pointer (Space, Enter) clicked through its shortcut: the
  // pointer's own press and release must not click a second time.
  bool pointerTaken_ = false;
};

}  // namespace engine
