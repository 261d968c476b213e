/*
 * Keeps the frame cap and a queue of screenshot requests. Both capture calls go through Queue,
 * which checks the request, settles its path and appends it to g_pending; no pixels are touched
 * there. The renderer later drains the queue with TakePending and passes finished pixels to
 * WritePng. The state is plain namespace variables without a lock, so callers must not use it from
 * several threads at once.
 */
#include "engine/Platform.h"

#include <algorithm>
#include <system_error>

#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Window.h"

// The library's own code is not held to our warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace engine {

namespace Application {
namespace {
int g_targetFrameRate = -1;
}
int targetFrameRate() { return g_targetFrameRate; }
void SetTargetFrameRate(int fps) { g_targetFrameRate = fps > 0 ? fps : -1; }
}  // namespace Application

namespace ScreenCapture {
namespace {
std::vector<Request> g_pending;
std::filesystem::path g_dir;
bool g_dirSet = false;
}  // namespace

void SetDirectory(const std::filesystem::path& dir) {
  g_dir = dir;
  g_dirSet = true;
}

// The default is worked out on the first call and then kept. The flag, not an empty path, marks it
// as set.
std::filesystem::path Directory() {
  if (!g_dirSet) {
    g_dir = DefaultDataDir() / "screenshots";
    g_dirSet = true;
  }
  return g_dir;
}

namespace {
bool Queue(const std::string& path, int superSize, bool withUi, float aspect);
}

bool CaptureScreenshot(const std::string& path, int superSize) { return Queue(path, superSize, true, 0.f); }
bool CaptureScenePicture(const std::string& path, float aspect, int superSize) {
  return Queue(path, superSize, false, aspect);
}

namespace {
bool Queue(const std::string& path, int superSize, bool withUi, float aspect) {
  if (!Window::IsOpen()) {
    Log::Warning("Screenshot \"{}\" not taken: there is no window to capture (headless run)", path);
    return false;
  }
  if (path.empty()) {
    Log::Warning("Screenshot not taken: the file name is empty");
    return false;
  }
  // A bad factor is corrected, not refused: 0 becomes 1 and 12 becomes 8.
  if (superSize < 1 || superSize > 8) {
    Log::Warning("Screenshot size factor {} is outside 1..8; using {}", superSize, std::clamp(superSize, 1, 8));
    superSize = std::clamp(superSize, 1, 8);
  }
  std::filesystem::path p(path);
  // Resolved now, so a later SetDirectory does not move requests already queued.
  if (p.is_relative()) p = Directory() / p;
  g_pending.push_back({p, superSize, withUi, aspect});
  return true;
}
}  // namespace

bool HasPending() { return !g_pending.empty(); }

// The swap leaves the queue empty, so a request made while the caller works through this batch
// waits for the next one.
std::vector<Request> TakePending() {
  std::vector<Request> out;
  out.swap(g_pending);
  return out;
}

bool WritePng(const std::filesystem::path& path, int width, int height, const uint8_t* rgba, bool flip) {
  std::error_code ec;
  // A bare file name has no parent, and creating an empty path would report an error.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    Log::Error("Screenshot \"{}\" not written: cannot create its folder ({})", path.string(), ec.message());
    return false;
  }
  stbi_flip_vertically_on_write(flip ? 1 : 0);
  // The stride is width * 4 bytes, so 1920 pixels take 7680 and rows carry no padding.
  int ok = stbi_write_png(path.string().c_str(), width, height, 4, rgba, width * 4);
  // The flip setting is global to stb, so it is put back even when the write failed.
  stbi_flip_vertically_on_write(0);
  if (!ok) {
    Log::Error("Screenshot \"{}\" not written: the file cannot be created", path.string());
    return false;
  }
  Log::Info("Screenshot written to {} ({}x{})", path.string(), width, height);
  return true;
}
}  // namespace ScreenCapture

}  // namespace engine
