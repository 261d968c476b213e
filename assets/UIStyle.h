// The game's look for UI built in scene code: a bright, friendly palette, Comfortaa texts that
// read over any sky, Font Awesome icons, rounded buttons with a soft shadow that sink when
// pressed, and white cards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/UI.h"

namespace UIStyle {

// Colours.
engine::Color Ink();        // dark text on light cards
engine::Color Orange();     // the main call to action
engine::Color Green();      // choose
engine::Color Purple();     // rewarded video
engine::Color Sky();        // secondary buttons
engine::Color Card();       // white cards
engine::Color Muted();      // resting icons and hints
engine::Color Dot();        // new-item dots

// Font Awesome icons used by the menus.
namespace Icon {
inline constexpr uint32_t Play = 0xf04b, Cog = 0xf013, Trophy = 0xf091, Lock = 0xf023, Star = 0xf005,
                          Hand = 0xf25a, Video = 0xf03d, Home = 0xf015, User = 0xf007, Picture = 0xf03e,
                          Left = 0xf053, Right = 0xf054, Back = 0xf060, Check = 0xf00c, Close = 0xf00d,
                          Info = 0xf05a, Rocket = 0xf135, SignIn = 0xf090;
}

// An object with a rectangle anchored at a point of its parent.
engine::GameObject* Box(const char* name, engine::Transform* parent, engine::Vector2 anchor, engine::Vector2 size,
                        engine::Vector2 pos = {0.f, 0.f});
// An object stretched over its parent.
engine::GameObject* Fill(const char* name, engine::Transform* parent);

// A text; `readable` gives it an outline and a shadow so it reads over the scene.
engine::Text* Label(const char* name, engine::Transform* parent, const std::string& text, float size,
                    engine::Color color, engine::Vector2 anchor, engine::Vector2 box, engine::Vector2 pos = {0.f, 0.f},
                    bool bold = true, bool readable = false);
engine::Text* IconText(const char* name, engine::Transform* parent, uint32_t icon, float size, engine::Color color,
                       engine::Vector2 anchor, engine::Vector2 box, engine::Vector2 pos = {0.f, 0.f});
void MakeReadable(engine::Text* t, float outline = 5.f);

// A white card with rounded corners and a soft shadow.
engine::Image* CardImage(engine::GameObject* go, float radius = 48.f, engine::Color color = Card());

// A rounded button with an optional icon left of its label (an icon-only button when the label
// is empty), a soft shadow and the press animation; `onClick` runs on every click.
engine::Button* RoundButton(const char* name, engine::Transform* parent, const std::string& label, uint32_t icon,
                            engine::Color color, engine::Vector2 anchor, engine::Vector2 size, engine::Vector2 pos,
                            std::function<void()> onClick = {}, float fontSize = 64.f);

// A small round dot that marks something new.
engine::GameObject* NewDot(const char* name, engine::Transform* parent, engine::Vector2 anchor, engine::Vector2 pos,
                           float size = 44.f);

// Raises a named UI event through the blackboard's bus.
void Raise(const char* eventName);

}  // namespace UIStyle
