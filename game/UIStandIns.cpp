/*
 * Finds a UI canvas and returns it as a plain component.
 */
#include "game/UIStandIns.h"

engine::Component* FindFirstUICanvas() { return engine::FindObjectOfType<standin::Canvas>(); }
