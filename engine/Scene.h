// Scenes: named builders, a build list, single and additive loading, persistent objects.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Routine.h"

namespace engine {



class Scene {
 public:
  const std::string& name() const { return name_; }
  int buildIndex() const { return buildIndex_; }
  bool isLoaded() const { return loaded_; }
  // Top-level objects in creation order (destroyed ones excluded).
  std::vector<GameObject*> GetRootGameObjects() const;
  int objectCount() const { return int(objects_.size()); }
  bool IsPersistentScene() const { return persistent_; }

 private:
  friend class Engine;
  friend class GameObject;
  friend class Transform;
  friend void DontDestroyOnLoad(GameObject*);
  std::string name_;
  int buildIndex_ = -1;
  bool loaded_ = false;
  bool persistent_ = false;
  std::vector<std::unique_ptr<GameObject>> objects_;  // owns every object of the scene
};

namespace SceneManager {
using Builder = std::function<void(Scene&)>;

void Register(std::string name, Builder build);
bool IsRegistered(const std::string& name);
void ClearRegistry();
// Index 0 is the splash scene.
void SetBuildList(std::vector<std::string> names);
const std::vector<std::string>& BuildList();

// Loads take effect at the end of a frame: the scene is built in the frame after the request.
// An unknown name logs an error and returns an operation that never completes.
std::shared_ptr<AsyncOperation> LoadSceneAsync(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex, LoadSceneMode mode = LoadSceneMode::Single);
void LoadScene(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
// An unknown or unloaded name logs an error and returns nullptr.
std::shared_ptr<AsyncOperation> UnloadSceneAsync(const std::string& name);

Scene* GetActiveScene();
bool SetActiveScene(Scene* s);
Scene* GetSceneByName(const std::string& name);  // loaded scenes only
int sceneCount();                                 // loaded scenes, the persistent one excluded
Scene* GetSceneAt(int i);

// Raised after a scene is built and awake, and before a scene's objects are destroyed.
Callback<Scene*, LoadSceneMode>& sceneLoaded();
Callback<Scene*>& sceneUnloaded();
}  // namespace SceneManager

}  // namespace engine
