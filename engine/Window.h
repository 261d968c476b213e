// The desktop window: an SDL2 window with an OpenGL 3.3 core context. It turns mouse, touch and
// keyboard events into the engine's input, tells the engine about focus, minimising and closing,
// and presents frames with vsync and the frame cap of Application::targetFrameRate().
#pragma once

#include <filesystem>
#include <string>

#include "engine/Math.h"

namespace engine {

struct WindowOptions {
  std::string title = "BOUNDLE";
  bool resizable = true;
  bool fullscreen = false;
  bool vsync = true;
  bool hidden = false;  // for tests that only render off screen
};

namespace Window {
// Opens the window (portrait 540x960 by default). Returns false, after one clear message that
// suggests --headless, when SDL or an OpenGL 3.3 core context cannot be had.
bool Open(int width = 540, int height = 960, const WindowOptions& options = {});
void Close();
bool IsOpen();

// Handles pending events: pointer and keys go to engine::Input, focus and minimising to
// Engine::NotifyFocus / NotifyPause, closing to Engine::Quit. F11 toggles full screen, F12 saves
// a screenshot into ScreenCapture::Directory().
void PollEvents();
// Shows the frame just rendered, then waits out the rest of the frame when a cap is set.
void Present();

// Drawable size in pixels (0, 0 when closed).
int Width();
int Height();
void SetFullscreen(bool on);
// A key went down or up, by its SDL key name (any case: "escape" is "Escape"). What every key
// does: Space and Enter hold the primary pointer, F11 toggles full screen, F12 saves a screenshot,
// and each press is reported to engine::Input under its SDL name. Real keys and input scripts
// both come through here; without a window F11 only says so and F12 warns that there is no
// screen to capture.
void HandleKey(const std::string& keyName, bool down, bool repeat = false);
// The SDL name of a key given by any spelling SDL knows ("return" -> "Return"); unknown names
// are kept as they are.
std::string CanonicalKeyName(const std::string& name);
bool IsFullscreen();
void SetTitle(const std::string& title);
// Seconds on a steady clock, for the loop's real frame time.
double Now();
}  // namespace Window

}  // namespace engine
