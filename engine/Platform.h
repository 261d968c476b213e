// Platform services of the engine: the frame-rate cap and screen capture to PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace engine {

namespace Application {
// The frame cap of the window loop in frames per second; -1 (or 0) leaves it to vsync alone.
int targetFrameRate();
void SetTargetFrameRate(int fps);
}  // namespace Application

namespace ScreenCapture {
// Asks for a PNG of the frame being made, at superSize times the window size (1 to 8). The file is
// written once this frame's rendering is done. A relative path goes into Directory(). Returns
// false (after a warning) when there is nothing to capture, as in a headless run.
bool CaptureScreenshot(const std::string& path, int superSize = 1);
// A picture of the 3D scene alone (no UI), cut to the middle of the frame at the given width to
// height ratio (0 keeps the whole frame). Same rules as CaptureScreenshot otherwise.
bool CaptureScenePicture(const std::string& path, float aspect = 0.f, int superSize = 1);
// Where relative screenshot paths go; by default the "screenshots" folder of the data directory.
void SetDirectory(const std::filesystem::path& dir);
std::filesystem::path Directory();

// --- used by the renderer ---------------------------------------------------------------------
struct Request {
  std::filesystem::path path;
  int superSize = 1;
  bool withUi = true;
  float aspect = 0.f;  // > 0: cut to the middle at this width / height
};
bool HasPending();
std::vector<Request> TakePending();
// Writes tightly packed RGBA rows (bottom row first when flip is set, as OpenGL reads them).
bool WritePng(const std::filesystem::path& path, int width, int height, const uint8_t* rgba, bool flip);
}  // namespace ScreenCapture

}  // namespace engine
