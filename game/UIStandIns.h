// The window hub as the game flow calls it. Until the real window hub (game/GameUI.h, with the
// windows) exists, the smallest stand-in (game/GameUIStandIn.h) takes its place; it only records
// what was asked of it. Whoever writes the real GameUI deletes GameUIStandIn.h.
#pragma once

#if __has_include("game/GameUI.h")
#include "game/GameUI.h"
#else
#include "game/GameUIStandIn.h"
#endif
