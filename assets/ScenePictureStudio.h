// Takes the scene selector's pictures from the content scenes themselves. On a start in a window
// with any picture missing from the data directory, the studio scene comes first: it loads each
// content scene whose picture is missing next to a camera and a light of its own, takes the
// picture without the UI (the player sees a "getting ready" card meanwhile), unloads it, and
// then goes on to the first scene of the build. Headless runs never need it.
#pragma once

#include <string>
#include <vector>

#include "engine/Object.h"
#include "engine/Routine.h"

namespace ScenePictureStudio {
inline constexpr const char* kScene = "ScenePictureStudio";
// The width to height ratio of the pictures (the scene selector's picture frame).
inline constexpr float kAspect = 640.f / 420.f;

// The content scenes (id, sprite) whose picture is missing.
std::vector<std::pair<std::string, std::string>> Missing();
// Registers the studio scene.
void Register();
}  // namespace ScenePictureStudio

class ScenePictureStudioRun : public engine::Component {
 public:
  void Start() override;

 private:
  engine::Routine Shoot();
};
