// The settings window, opened and closed by the window hub.
#pragma once

#include "engine/Object.h"

class SettingsWindow : public engine::Component {};
