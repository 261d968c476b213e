// The window hub as the game flow calls it. Until the real window hub (game/GameUI.h) and the
// engine's UI canvas exist, the smallest stand-ins below take their place; they only record what
// was asked of them. Whoever writes the real GameUI deletes GameUIStandIn.h; whoever adds the UI
// canvas makes FindFirstUICanvas return the first canvas of the loaded scenes.
#pragma once

#if __has_include("game/GameUI.h")
#include "game/GameUI.h"
#else
#include "game/GameUIStandIn.h"
#endif

#include "engine/Object.h"

namespace standin {
// STAND-IN for the UI canvas the screenshot routine switches off, until the engine's UI toolkit
// brings the real one.
class Canvas : public engine::Component {
 public:
  bool WantsUpdate() const override { return false; }
};
}  // namespace standin

// The first UI canvas in the loaded scenes, or nullptr (switched off while a screenshot is taken).
engine::Component* FindFirstUICanvas();
