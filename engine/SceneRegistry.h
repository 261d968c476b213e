// What the scene manager keeps between engines: the builders, the build list and the load and
// unload callbacks. Shared by the scene manager and the frame loop that carries out loads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/Callback.h"
#include "engine/Scene.h"

namespace engine::detail {

struct SceneRegistry {
  std::map<std::string, SceneManager::Builder> builders;
  std::vector<std::string> buildList;
  Callback<Scene*, LoadSceneMode> loaded;
  Callback<Scene*> unloaded;
};
SceneRegistry& Registry();

}  // namespace engine::detail
