/*
 * Joins a scene's sprite name to one shared picture directory.
 */
#include "ui/ScenePictures.h"

namespace {
// A function-local static is built on first use, whatever the order of static initialisation.
std::filesystem::path& Dir() {
  static std::filesystem::path dir = "scene_pictures";
  return dir;
}
}  // namespace

namespace ScenePictures {
void SetDirectory(const std::filesystem::path& dir) { Dir() = dir; }
std::filesystem::path Directory() { return Dir(); }
std::string PathFor(const std::string& sprite) {
  if (sprite.empty()) return "";
  return (Dir() / (sprite + ".png")).string();
}
}  // namespace ScenePictures
