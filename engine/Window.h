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
bool IsFullscreen();
void SetTitle(const std::string& title);
// Seconds on a steady clock, for the loop's real frame time.
double Now();
}  // namespace Window

}  // namespace engine
