// The scene manager: the registered scene builders, the build list, and loads and unloads
// requested of the running engine (which carries them out between frames).
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/SceneRegistry.h"

namespace engine {

namespace detail {
// Keeps scene builders, the build list and the load callbacks in one registry that lives as long
// as the process, and passes everything about loaded scenes to the running engine. A load checks
// the name against the registry, hands the engine a new operation and returns that same operation,
// so the caller can wait on it. A builder must therefore be registered before its scene is
// requested.
SceneRegistry& Registry() {
  static SceneRegistry r;
  return r;
}
}  // namespace detail

using detail::Registry;

namespace SceneManager {
// Registering a name again replaces its earlier builder.
void Register(std::string name, Builder build) { Registry().builders[std::move(name)] = std::move(build); }
bool IsRegistered(const std::string& name) { return Registry().builders.count(name) != 0; }
// Subscribers of sceneLoaded and sceneUnloaded are kept; only builders and the build list go.
void ClearRegistry() {
  Registry().builders.clear();
  Registry().buildList.clear();
}
void SetBuildList(std::vector<std::string> names) { Registry().buildList = std::move(names); }
const std::vector<std::string>& BuildList() { return Registry().buildList; }

std::shared_ptr<AsyncOperation> LoadSceneAsync(const std::string& name, LoadSceneMode mode) {
  auto op = std::make_shared<AsyncOperation>();
  if (!IsRegistered(name)) {
    Log::Error("Scene '{}' couldn't be loaded because it has not been added to the build settings", name);
    return op;
  }
  Engine::Get().RequestSceneLoad(name, mode, op);
  return op;
}
std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex, LoadSceneMode mode) {
  auto& bl = Registry().buildList;
  if (buildIndex < 0 || size_t(buildIndex) >= bl.size()) {
    Log::Error("Scene with build index {} couldn't be loaded: the build list has {} scenes", buildIndex, bl.size());
    return std::make_shared<AsyncOperation>();
  }
  // SetBuildList does not check its names, so an entry without a builder is caught here, by the
  // lookup by name.
  return LoadSceneAsync(bl[size_t(buildIndex)], mode);
}
void LoadScene(const std::string& name, LoadSceneMode mode) { LoadSceneAsync(name, mode); }

std::shared_ptr<AsyncOperation> UnloadSceneAsync(const std::string& name) {
  Scene* s = GetSceneByName(name);
  if (!s) {
    Log::Error("Scene '{}' cannot be unloaded: it is not loaded", name);
    return nullptr;
  }
  auto op = std::make_shared<AsyncOperation>();
  Engine::Get().RequestSceneUnload(s, op);
  return op;
}

Scene* GetActiveScene() { return Engine::Get().ActiveScene(); }
bool SetActiveScene(Scene* s) {
  // The persistent scene is refused even though it may be loaded, so it can't be made active
  // through this call.
  if (!s || !s->isLoaded() || s->IsPersistentScene()) return false;
  Engine::Get().SetActiveSceneInternal(s);
  return true;
}
// If loaded scenes share a name, the first in the engine's order is returned, and UnloadSceneAsync
// acts on that one.
Scene* GetSceneByName(const std::string& name) {
  for (Scene* s : Engine::Get().LoadedScenes(false))
    if (s->name() == name) return s;
  return nullptr;
}
int sceneCount() { return int(Engine::Get().LoadedScenes(false).size()); }
Scene* GetSceneAt(int i) {
  auto v = Engine::Get().LoadedScenes(false);
  return (i >= 0 && size_t(i) < v.size()) ? v[size_t(i)] : nullptr;
}
Callback<Scene*, LoadSceneMode>& sceneLoaded() { return Registry().loaded; }
Callback<Scene*>& sceneUnloaded() { return Registry().unloaded; }
}  // namespace SceneManager

}  // namespace engine
