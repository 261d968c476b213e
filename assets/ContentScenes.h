// The content scenes, one per catalogue scene id, loaded next to "Game": each has its ground
// (tagged "ground", the surface the pogo bounces on), its sky and a few props. "volcano_map" has
// burning hazards: lava fields and fire braziers whose colliders carry a Burn marker.
#pragma once

#include <string>
#include <vector>

#include "engine/Scene.h"

namespace ContentScenes {
void BuildBeach(engine::Scene& scene);
void BuildCity(engine::Scene& scene);
void BuildVolcano(engine::Scene& scene);

struct Entry {
  const char* id;
  void (*build)(engine::Scene&);
};
// Every content scene this build has, by catalogue scene id.
const std::vector<Entry>& All();
}  // namespace ContentScenes
