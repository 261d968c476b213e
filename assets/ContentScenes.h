// The content scenes, one per catalogue scene id, loaded next to "Game": each has its ground
// (tagged "ground", the surface the pogo bounces on), its sky and a few props. "volcano_map" has
// burning hazards: lava fields and fire braziers whose colliders carry a Burn marker.
#pragma once

#include <string>
#include <vector>

#include "engine/Math.h"
#include "engine/Scene.h"

class DataNode;

namespace ContentScenes {
// The volcano's layout, from the "volcano" section of data/tuning.json: a basalt middle, a lava
// field on each side and a fire brazier on each side. A bad value stops the start with the data
// files' one-line message; missing keys keep these defaults.
struct VolcanoLayout {
  float basaltWidth = 6.f;   // m: the safe middle, centred on x = 0
  float lavaWidth = 8.f;     // m: each lava field, next to the middle
  float brazierX = 25.f;     // m: each brazier's distance from the middle
  float brazierHeight = 1.f; // m: the rim of the bowl above the ground, where the fire starts
  engine::Vector3 fireSize{0.7f, 0.8f, 0.7f};  // m: the burning box over the rim
  float warnDistance = 10.f;  // m from a brazier's edge where the ground starts to glow (HeatWarning)

  static VolcanoLayout Parse(const DataNode& section);
  // The values of the loaded game data; the defaults above while no data is loaded.
  static const VolcanoLayout& Get();
};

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
