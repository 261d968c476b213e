// Pictures of the content scenes for the scene selector, rendered from the scenes themselves and
// kept in the data directory ("scene_pictures/<sprite>.png").
#pragma once

#include <filesystem>
#include <string>

namespace ScenePictures {
// Where the pictures are kept (set at start-up; relative to the working folder until then).
void SetDirectory(const std::filesystem::path& dir);
std::filesystem::path Directory();
// The file of a scene's picture by its sprite name.
std::string PathFor(const std::string& sprite);
}  // namespace ScenePictures
