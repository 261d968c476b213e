// What the app starts and drives besides the frame loop: the game data, the window, audio, the
// game's scenes, and the autoplay bot.
#pragma once

#include <string>

namespace boundle {

class GameWiring {
 public:
  // Loads the shipped data files; false with a one-line message on a missing or bad file.
  bool LoadData(std::string* error);
  // Opens the window and audio (or the headless stand-ins). False with *status set when a
  // window was asked for and none can be had.
  bool OpenPresentation(bool headless, int* status);
  // Registers the scenes and loads the first one of the build list. With autoplayRuns > 0 a
  // bot plays that many runs.
  // `autoplayMode` is "expert", "human" or "idle".
  void Start(int autoplayRuns, const std::string& autoplayMode = "expert");
  // A run in a window takes the missing place pictures first, unless this is off (a scripted
  // run times its actions from the start and must not wait for them).
  bool takeScenePictures = true;
  bool Click(const std::string& uiPath);
  void PumpEvents();
  void Present();
  bool Finished() const;
  void ClosePresentation();

 private:
  bool window_ = false;
  bool bot_ = false;
};

}  // namespace boundle
