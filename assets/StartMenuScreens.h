// The start menu's scene data: the home screen, the three selector screens, the tab bar and the
// unlock-conditions popup, with every control bound to its event or operation.
#pragma once

#include "engine/Object.h"

class StartMenuWindow;

namespace StartMenuScreens {
// Builds the menu inside `window` (its object stretched over the canvas).
void Build(StartMenuWindow* window);
}  // namespace StartMenuScreens
