// Short forms of the menus' style (assets/UIStyle.h) for the builders of the run's windows and the
// start-up screens: labels over the scene (white, readable) or on cards (ink), icon labels,
// rounded and round buttons, cards, the dim behind a popup, and key shortcuts.
#pragma once

#include <cstdint>
#include <string>

#include "assets/UIStyle.h"
#include "engine/UI.h"

namespace WindowParts {

namespace Icon {
using namespace UIStyle::Icon;
inline constexpr uint32_t Redo = 0xf01e, Music = 0xf001, Volume = 0xf028, Tachometer = 0xf0e4, Heart = 0xf004,
                          Shield = 0xf132, File = 0xf15c, Hand = 0xf0a6;
}  // namespace Icon

inline engine::Color Backdrop() { return engine::Color(0.08f, 0.1f, 0.2f, 0.55f); }

// `overScene`: white with an outline and a shadow, for text drawn over the world.
inline engine::Text* Label(const std::string& name, engine::Transform* parent, const std::string& text, float size,
                           engine::Vector2 anchor, engine::Vector2 box, engine::Vector2 pos = {0.f, 0.f},
                           bool overScene = false) {
  return UIStyle::Label(name.c_str(), parent, text, size, overScene ? engine::Color::White() : UIStyle::Ink(), anchor,
                        box, pos, true, overScene);
}
inline engine::Text* IconLabel(const std::string& name, engine::Transform* parent, uint32_t icon, float size,
                               engine::Vector2 anchor, engine::Vector2 box, engine::Vector2 pos = {0.f, 0.f}) {
  return UIStyle::IconText(name.c_str(), parent, icon, size, engine::Color::White(), anchor, box, pos);
}
inline engine::Button* Button(const std::string& name, engine::Transform* parent, const std::string& label,
                              engine::Vector2 anchor, engine::Vector2 size, engine::Vector2 pos, engine::Color color,
                              uint32_t icon = 0, float fontSize = 64.f) {
  return UIStyle::RoundButton(name.c_str(), parent, label, icon, color, anchor, size, pos, {}, fontSize);
}
inline engine::Button* RoundIconButton(const std::string& name, engine::Transform* parent, uint32_t icon,
                                       engine::Vector2 anchor, float diameter, engine::Vector2 pos, engine::Color color) {
  return UIStyle::RoundButton(name.c_str(), parent, "", icon, color, anchor, {diameter, diameter}, pos, {},
                              diameter * 0.45f);
}
inline engine::Image* Card(const std::string& name, engine::Transform* parent, engine::Vector2 size,
                           engine::Vector2 pos = {0.f, 0.f}) {
  return UIStyle::CardImage(UIStyle::Box(name.c_str(), parent, {0.5f, 0.5f}, size, pos), 60.f);
}
// A full-screen dim behind a popup, which it makes modal: the parent (the popup's root) becomes a
// modal layer, so no key or press reaches what lies under it while it is shown.
inline engine::Image* Dim(const std::string& name, engine::Transform* parent) {
  if (!parent->gameObject()->GetComponent<engine::ModalLayer>()) parent->gameObject()->AddComponent<engine::ModalLayer>();
  auto* img = UIStyle::Fill(name.c_str(), parent)->AddComponent<engine::Image>();
  img->color = Backdrop();
  return img;
}
inline engine::KeyShortcut* OnKey(engine::GameObject* go, unsigned char kinds) {
  auto* k = go->AddComponent<engine::KeyShortcut>();
  k->kinds = kinds;
  return k;
}

}  // namespace WindowParts
