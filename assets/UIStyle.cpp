/*
 * Builds styled UI objects for scene code and raises named UI events. Box and Fill create the
 * object with its rectangle, Label and IconText put a text on a new Box, and CardImage adds a
 * rounded, shadowed image to an object that already exists. RoundButton combines these: it
 * restyles the card image, picks a text colour that contrasts with the fill, and lays out icon and
 * label together. Raise stands apart from the builders and passes an event name to the
 * Blackboard's event bus.
 */
#include "assets/UIStyle.h"

#include "core/UIEvents.h"
#include "game/Blackboard.h"
#include "ui/PressBounce.h"

using engine::Color;
using engine::GameObject;
using engine::Vector2;

namespace UIStyle {

Color Ink() { return Color::FromHex("#2b3556"); }
Color Orange() { return Color::FromHex("#ff8a3d"); }
Color Green() { return Color::FromHex("#2ec27e"); }
Color Purple() { return Color::FromHex("#8a63f2"); }
Color Sky() { return Color::FromHex("#3daee9"); }
Color Card() { return Color::FromHex("#ffffff"); }
Color Muted() { return Color::FromHex("#8d96b3"); }
Color Dot() { return Color::FromHex("#ff3b5c"); }

GameObject* Box(const char* name, engine::Transform* parent, Vector2 anchor, Vector2 size, Vector2 pos) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<engine::RectTransform>()->Place(anchor, size, pos);
  return go;
}

GameObject* Fill(const char* name, engine::Transform* parent) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<engine::RectTransform>()->Stretch();
  return go;
}

// The shadow drop grows with the outline so that it shows beyond it: an outline of 5 gives an
// offset of -8.
void MakeReadable(engine::Text* t, float outline) {
  t->outlineWidth = outline;
  t->outlineColor = Color(0.09f, 0.12f, 0.25f, 0.3f);
  t->shadowOffset = {0.f, -outline * 1.6f};
  t->shadowColor = Color(0.09f, 0.12f, 0.25f, 0.45f);
}

engine::Text* Label(const char* name, engine::Transform* parent, const std::string& text, float size, Color color,
                    Vector2 anchor, Vector2 box, Vector2 pos, bool bold, bool readable) {
  auto* t = Box(name, parent, anchor, box, pos)->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = size;
  t->color = color;
  t->bold = bold;
  if (readable) MakeReadable(t);
  return t;
}

engine::Text* IconText(const char* name, engine::Transform* parent, uint32_t icon, float size, Color color,
                       Vector2 anchor, Vector2 box, Vector2 pos) {
  auto* t = Box(name, parent, anchor, box, pos)->AddComponent<engine::Text>();
  t->SetIcon(icon);
  t->fontSize = size;
  t->color = color;
  return t;
}

// The shadow values set here are defaults; RoundButton overwrites its colour and offset
// afterwards, so that order matters.
engine::Image* CardImage(GameObject* go, float radius, Color color) {
  auto* img = go->AddComponent<engine::Image>();
  img->color = color;
  img->cornerRadius = radius;
  img->shadow = true;
  img->shadowOffset = {0.f, -10.f};
  img->shadowColor = Color(0.1f, 0.15f, 0.35f, 0.25f);
  img->shadowSoftness = 22.f;
  return img;
}

engine::Button* RoundButton(const char* name, engine::Transform* parent, const std::string& label, uint32_t icon,
                            Color color, Vector2 anchor, Vector2 size, Vector2 pos, std::function<void()> onClick,
                            float fontSize) {
  GameObject* go = Box(name, parent, anchor, size, pos);
  engine::Image* img = CardImage(go, std::min(size.x, size.y) * 0.5f, color);
  // Tints the shadow with a darkened form of the button's own colour, keeping a little more of the
  // blue, in place of the card's neutral one.
  img->shadowColor = Color(color.r * 0.35f, color.g * 0.35f, color.b * 0.45f, 0.45f);
  img->shadowOffset = {0.f, -12.f};
  auto* b = go->AddComponent<engine::Button>();
  b->targetGraphic = img;
  go->AddComponent<PressBounce>();
  // Light fills get dark ink: white sums to 3 and passes 2.6, while Orange sums to about 1.78 and
  // keeps white text.
  const Color ink = color.r + color.g + color.b > 2.6f ? Ink() : Color::White();
  // Without a label the icon is centred at the full font size, with the whole button as its box.
  if (label.empty()) {
    if (icon) IconText("Icon", go->transform(), icon, fontSize, ink, {0.5f, 0.5f}, size);
  } else {
    // Room for the icon comes out of the label's width, along with a margin of 40. At width 500
    // and font size 64, iconBox is 83.2, the label box 376.8 wide and its shift 41.6.
    const float iconBox = icon ? fontSize * 1.3f : 0.f;
    engine::Text* t = Label("Label", go->transform(), label, fontSize, ink, {0.5f, 0.5f},
                            {size.x - iconBox - 40.f, size.y}, {iconBox * 0.5f, 0.f});
    (void)t;
    if (icon) {
      // The measured text width, capped at the label's box, keeps the icon beside the words and
      // not at the button's edge. For text 200 wide the icon sits at x -108: its box ends at -66.4
      // and centred text starts at -58.4, a gap of 8. Measuring has to follow Label, which sets
      // the text and font size.
      const float textWidth = std::min(t->PreferredSize().x, size.x - iconBox - 40.f);
      IconText("Icon", go->transform(), icon, fontSize * 0.9f, ink, {0.5f, 0.5f}, {iconBox, size.y},
               {-textWidth * 0.5f - 8.f, 0.f});
    }
  }
  // An empty function is not registered, so callers may leave onClick out and add listeners to the
  // returned button.
  if (onClick) b->onClick.AddListener(std::move(onClick));
  return b;
}

GameObject* NewDot(const char* name, engine::Transform* parent, Vector2 anchor, Vector2 pos, float size) {
  GameObject* go = Box(name, parent, anchor, {size, size}, pos);
  auto* img = go->AddComponent<engine::Image>();
  img->color = Dot();
  img->cornerRadius = size * 0.5f;
  img->outlineWidth = 5.f;
  img->outlineColor = Color::White();
  // The dot is decoration: presses on it are not caught and can reach the control it marks.
  img->raycastTarget = false;
  return go;
}

// The event is dropped silently when there is no Blackboard or it has no event bus, so callers
// need no check of their own.
void Raise(const char* eventName) {
  if (!Blackboard::HasInstance()) return;
  if (Blackboard* bb = Blackboard::Instance(); bb && bb->events) bb->events->RaiseEventWithName(eventName);
}

}  // namespace UIStyle
