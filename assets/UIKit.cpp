/*
 * Builds UI objects from code and animates buttons while they are pressed. Panel and Box create an
 * object with its RectTransform, stretched or anchored, and the other builders add graphics and
 * input to it, then return the added component so callers can keep configuring it. Button and
 * IconButton also attach a PressScale, whose Update eases the object's scale each frame from the
 * button's pressed state. The builders share no state, and each attaches its object to the given
 * parent at creation.
 */
#include "assets/UIKit.h"

#include <algorithm>
#include <cmath>

#include "engine/Time.h"

using engine::Color;
using engine::GameObject;
using engine::Vector2;

namespace UIKit {

namespace Colors {
Color Sky() { return Color::FromHex("#4fb8f0"); }
Color Orange() { return Color::FromHex("#ff8a3d"); }
Color Blue() { return Color::FromHex("#3daaff"); }
Color Green() { return Color::FromHex("#46c86e"); }
Color Card() { return Color::FromHex("#fffaf2"); }
Color Ink() { return Color::FromHex("#3a3550"); }
Color Backdrop() { return Color(0.08f, 0.1f, 0.2f, 0.55f); }
}  // namespace Colors

GameObject* Panel(const std::string& name, engine::Transform* parent) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<engine::RectTransform>()->Stretch();
  return go;
}

GameObject* Box(const std::string& name, engine::Transform* parent, Vector2 anchor, Vector2 size, Vector2 pos) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<engine::RectTransform>()->Place(anchor, size, pos);
  return go;
}

engine::Text* Label(const std::string& name, engine::Transform* parent, const std::string& text, float size,
                    Vector2 anchor, Vector2 box, Vector2 pos, bool outline) {
  GameObject* go = Box(name, parent, anchor, box, pos);
  auto* t = go->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = size;
  t->bold = true;
  (void)outline;
  return t;
}

engine::Text* Icon(const std::string& name, engine::Transform* parent, uint32_t codepoint, float size, Vector2 anchor,
                   Vector2 box, Vector2 pos) {
  GameObject* go = Box(name, parent, anchor, box, pos);
  auto* t = go->AddComponent<engine::Text>();
  t->SetIcon(codepoint);
  t->fontSize = size;
  t->wrap = false;
  return t;
}

engine::Button* Button(const std::string& name, engine::Transform* parent, const std::string& label, Vector2 anchor,
                       Vector2 size, Vector2 pos, Color color, uint32_t icon, float fontSize) {
  GameObject* go = Box(name, parent, anchor, size, pos);
  auto* img = go->AddComponent<engine::Image>();
  img->color = color;
  // Half the shorter side turns the ends into half circles: a 400 by 120 button gets radius 60.
  img->cornerRadius = std::min(size.x, size.y) * 0.5f;
  img->shadow = true;
  img->shadowOffset = {0.f, -12.f};
  img->shadowColor = Color(0.f, 0.f, 0.15f, 0.3f);
  auto* b = go->AddComponent<engine::Button>();
  b->targetGraphic = img;
  // PressScale reads the pressed state through this handle; left empty, its target would stay at 1
  // and the button would never sink.
  go->AddComponent<PressScale>()->button = b;
  // Icon 0 means no icon: the reserved width is then 0, so the label below is centred.
  const float iconW = icon ? fontSize * 1.3f : 0.f;
  if (icon) {
    // The offset runs from the button's centre: half the width to the left, then half the icon box
    // plus 0.35 of the height back in. At 500 by 100 with font size 64, iconW is 83.2 and x is
    // -250 + 41.6 + 35 = -173.4.
    engine::Text* ic = Icon("Icon", go->transform(), icon, fontSize * 0.95f, {0.5f, 0.5f}, {iconW, size.y},
                            {-(size.x * 0.5f) + iconW * 0.5f + size.y * 0.35f, 0.f});
    ic->color = Color::White();
  }
  // The label gives up the icon's width and shifts right by half of it: in the same example its
  // box is 500 - 83.2 - 30 = 386.8 wide, at x 41.6.
  engine::Text* t = Label("Label", go->transform(), label, fontSize, {0.5f, 0.5f},
                          {size.x - iconW - size.y * 0.3f, size.y}, {icon ? iconW * 0.5f : 0.f, 0.f});
  t->color = Color::White();
  return b;
}

engine::Button* IconButton(const std::string& name, engine::Transform* parent, uint32_t icon, Vector2 anchor,
                           float diameter, Vector2 pos, Color color) {
  GameObject* go = Box(name, parent, anchor, {diameter, diameter}, pos);
  auto* img = go->AddComponent<engine::Image>();
  img->color = color;
  img->cornerRadius = diameter * 0.5f;
  img->shadow = true;
  img->shadowOffset = {0.f, -10.f};
  img->shadowColor = Color(0.f, 0.f, 0.15f, 0.3f);
  auto* b = go->AddComponent<engine::Button>();
  b->targetGraphic = img;
  go->AddComponent<PressScale>()->button = b;
  // The glyph is half the diameter, while its box covers the whole circle.
  Icon("Icon", go->transform(), icon, diameter * 0.5f, {0.5f, 0.5f}, {diameter, diameter})->color = Color::White();
  return b;
}

engine::Image* Card(const std::string& name, engine::Transform* parent, Vector2 size, Vector2 pos) {
  GameObject* go = Box(name, parent, {0.5f, 0.5f}, size, pos);
  auto* img = go->AddComponent<engine::Image>();
  img->color = Colors::Card();
  img->cornerRadius = 60.f;
  img->shadow = true;
  img->shadowOffset = {0.f, -18.f};
  img->shadowSoftness = 30.f;
  img->shadowColor = Color(0.f, 0.f, 0.1f, 0.35f);
  return img;
}

engine::Image* Backdrop(const std::string& name, engine::Transform* parent) {
  GameObject* go = Panel(name, parent);
  auto* img = go->AddComponent<engine::Image>();
  img->color = Colors::Backdrop();
  return img;
}

engine::KeyShortcut* OnKey(GameObject* go, unsigned char kinds) {
  auto* k = go->AddComponent<engine::KeyShortcut>();
  k->kinds = kinds;
  return k;
}

}  // namespace UIKit

void PressScale::Update() {
  // An empty handle counts as released, so the scale eases back to 1.
  engine::Button* b = button.get();
  const float target = (b && b->isPressed()) ? pressedScale : 1.f;
  // The exponential makes the ease independent of frame rate: two frames of 1/120 s move as far as
  // one of 1/60 s. At speed 18 and 1/60 s, k is about 0.26, so a first step from 1 towards 0.93
  // lands near 0.982.
  const float k = 1.f - std::exp(-speed * engine::Time::unscaledDeltaTime());
  const float next = current_ + (target - current_) * k;
  // The ease only approaches its target, so it must be ended by a snap. Both tests are needed: a
  // very short frame takes a tiny step even when the target is still far off.
  if (std::fabs(next - current_) < 1e-4f && std::fabs(target - next) < 1e-3f) {
    // Exact comparison works because the snap assigns the target itself; a button at rest then
    // stops writing to its transform.
    if (current_ != target) {
      current_ = target;
      transform()->SetLocalScale({current_, current_, 1.f});
    }
    return;
  }
  current_ = next;
  transform()->SetLocalScale({current_, current_, 1.f});
}
