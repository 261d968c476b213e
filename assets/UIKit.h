// The look of the game's screens in one place: rounded buttons with a soft shadow that sink a
// little while pressed, outlined labels that read over sky, sun and leaves, icon labels, cards and
// dimmed backdrops. Every builder places its object with anchors in reference pixels (1080x1920,
// y up) and names it, so its path is stable for scripts and tests (docs/ui.md).
#pragma once

#include <cstdint>
#include <string>

#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/UI.h"

namespace UIKit {

// The palette.
namespace Colors {
engine::Color Sky();        // the cover and splash background
engine::Color Orange();     // the main action
engine::Color Blue();       // the second action
engine::Color Green();
engine::Color Card();       // popup cards
engine::Color Ink();        // text on cards
engine::Color Backdrop();   // the dim behind a popup
}  // namespace Colors

// Font Awesome code points the screens use.
namespace Icons {
inline constexpr uint32_t Play = 0xf04b, Gear = 0xf013, Trophy = 0xf091, Lock = 0xf023, Star = 0xf005,
                          StarEmpty = 0xf006, Hand = 0xf0a6, Video = 0xf03d, Close = 0xf00d, Redo = 0xf01e,
                          Music = 0xf001, Volume = 0xf028, Tachometer = 0xf0e4, Heart = 0xf004, Shield = 0xf132,
                          File = 0xf15c, Check = 0xf00c;
}

// An empty rectangle stretched over its parent.
engine::GameObject* Panel(const std::string& name, engine::Transform* parent);
// A rectangle anchored at one point of its parent.
engine::GameObject* Box(const std::string& name, engine::Transform* parent, engine::Vector2 anchor,
                        engine::Vector2 size, engine::Vector2 pos = {0.f, 0.f});
// A label; `outline` gives it a dark outline and shadow for the world behind it.
engine::Text* Label(const std::string& name, engine::Transform* parent, const std::string& text, float size,
                    engine::Vector2 anchor, engine::Vector2 box, engine::Vector2 pos = {0.f, 0.f},
                    bool outline = false);
engine::Text* Icon(const std::string& name, engine::Transform* parent, uint32_t codepoint, float size,
                   engine::Vector2 anchor, engine::Vector2 box, engine::Vector2 pos = {0.f, 0.f});
// A rounded button with a label (child "Label") and optionally an icon left of it (child "Icon").
engine::Button* Button(const std::string& name, engine::Transform* parent, const std::string& label,
                       engine::Vector2 anchor, engine::Vector2 size, engine::Vector2 pos, engine::Color color,
                       uint32_t icon = 0, float fontSize = 64.f);
// A round button showing only an icon.
engine::Button* IconButton(const std::string& name, engine::Transform* parent, uint32_t icon, engine::Vector2 anchor,
                           float diameter, engine::Vector2 pos, engine::Color color);
// A white rounded card with a soft shadow.
engine::Image* Card(const std::string& name, engine::Transform* parent, engine::Vector2 size,
                    engine::Vector2 pos = {0.f, 0.f});
// A full-screen dim that also takes every press (the popup on it is modal).
engine::Image* Backdrop(const std::string& name, engine::Transform* parent);

// Makes a key act on the object: Back (Esc) or Confirm (Enter, Space); see engine::KeyShortcut.
engine::KeyShortcut* OnKey(engine::GameObject* go, unsigned char kinds);

}  // namespace UIKit

// Sinks a button a little while it is held down and springs it back on release.
class PressScale : public engine::Component {
 public:
  engine::Handle<engine::Button> button;
  float pressedScale = 0.93f;
  float speed = 18.f;  // of the ease towards the target, per second of real time
  void Update() override;

 private:
  float current_ = 1.f;
};
