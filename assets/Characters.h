// One template per catalogue character, registered with engine::Resources as "Characters/<id>"
// (the paths of the asset map in data/catalogue.json). Each is the humanoid with its own look.
#pragma once

#include <string>
#include <vector>

#include "assets/Humanoid.h"

namespace Characters {
// The look of a character id; the default look for an unknown id.
HumanoidLook LookOf(const std::string& id);
// The ids that have a look of their own.
std::vector<std::string> Ids();
// Registers "Characters/<id>" for every id (idempotent).
void RegisterTemplates();
}  // namespace Characters
