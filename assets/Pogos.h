// One template per catalogue pogo stick, registered as "Pogos/<id>": body, spring and foot pegs
// with their JumperController (body kinematic while ridden, colliders off, the joint). The
// template's origin is the stick's foot; it is bound under the character's attachment point.
#pragma once

#include <string>
#include <vector>

namespace Pogos {
std::vector<std::string> Ids();
// Registers "Pogos/<id>" for every id (idempotent).
void RegisterTemplates();
}  // namespace Pogos

// Registers the humanoid-based character templates and the pogo templates together.
void RegisterJumperAssets();
