/*
 * Owns the program's one window and its GL context, and links SDL to the engine. All state is in
 * the single static `w`, whose null window means closed. Open fills it, and Close or a failed Open
 * puts it back to its defaults. On each pass PollEvents drains SDL's queue into `w`, engine::Input
 * and the engine's notifications, and Present swaps the buffers and keeps the frame rate. Mouse,
 * finger and keys are merged into one pointer by UpdatePointer. Key handling also works without a
 * window.
 */
#include "engine/Window.h"

#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Platform.h"
#include "engine/Renderer.h"

namespace engine {
namespace {

struct WindowState {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool fullscreen = false;
  bool minimised = false;
  bool mouseDown = false, fingerDown = false;
  int pointerKeysDown = 0;  // Space and Enter held
  SDL_FingerID finger = 0;
  // The hold last reported to Input. UpdatePointer compares against it to report changes only.
  bool pointerHeld = false;
  // In drawable pixels, not window coordinates.
  Vector2 pointer{0.f};
  // The time the last frame was due, or the real time when there is no cap or after a stall.
  double lastPresent = 0.0;
};
WindowState w;

// Cleans up after an Open that got only part of the way: the context goes before its window, and
// the reset of `w` lets Open be tried again.
void Fail(const std::string& why) {
  Log::Error("Cannot open the game window: {}. Run with --headless to play without a window.", why);
  if (w.context) SDL_GL_DeleteContext(w.context);
  if (w.window) SDL_DestroyWindow(w.window);
  w = WindowState{};
}

// Window coordinates to drawable pixels (they differ on high-density screens).
Vector2 ToPixels(int x, int y) {
  // The 1s, and the max below, keep the division from meeting zero. With a 540 wide window and
  // 1080 drawable pixels, x = 270 becomes 270 * 1080 / 540 = 540.
  int ww = 1, wh = 1, dw = 1, dh = 1;
  SDL_GetWindowSize(w.window, &ww, &wh);
  SDL_GL_GetDrawableSize(w.window, &dw, &dh);
  return {float(x) * float(dw) / float(std::max(ww, 1)), float(y) * float(dh) / float(std::max(wh, 1))};
}

// The pointer is held while at least one source holds it, so letting go of the mouse with Space
// still down reports nothing. Callers set their flag and `w.pointer` first.
void UpdatePointer() {
  bool held = w.mouseDown || w.pointerKeysDown > 0 || w.fingerDown;
  if (held != w.pointerHeld) {
    w.pointerHeld = held;
    Input::ReportPointer(held, w.pointer);
  }
}

void SaveScreenshot() {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  std::string name = std::string("screenshot-") + stamp + ".png";
  // The stamp counts whole seconds, so a second picture within the same second gets "-2" before
  // ".png", the next "-3".
  for (int i = 2; std::filesystem::exists(ScreenCapture::Directory() / name); ++i)
    name = std::string("screenshot-") + stamp + "-" + std::to_string(i) + ".png";
  ScreenCapture::CaptureScreenshot(name, 1);
}

void HandleKeyEvent(const SDL_KeyboardEvent& k, bool down) {
  if (k.keysym.sym == SDLK_AC_BACK) {  // the Android back key is our back too
    Window::HandleKey("Escape", down, k.repeat != 0);
    return;
  }
  Window::HandleKey(SDL_GetKeyName(k.keysym.sym), down, k.repeat != 0);
}

}  // namespace

namespace Window {

bool Open(int width, int height, const WindowOptions& options) {
  // An open window is kept as it is; the new size and options are not applied.
  if (w.window) return true;
  if (width <= 0 || height <= 0) {
    Log::Warning("Window size {}x{} is not usable; opening 540x960", width, height);
    width = 540;
    height = 960;
  }
  // Touches and the mouse are both ours to read: no made-up events of one from the other.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  // A full-screen window stays up when it loses focus, so the engine hears of the focus loss but
  // not of a pause.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    Fail(std::string("no display (") + SDL_GetError() + ")");
    return false;
  }
  // These must be set before the window is created, since SDL chooses the window's pixel format
  // from them.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  w.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (!w.window) {
    Fail(std::string("no OpenGL 3.3 window (") + SDL_GetError() + ")");
    return false;
  }
  w.context = SDL_GL_CreateContext(w.window);
  if (!w.context) {
    Fail(std::string("no OpenGL 3.3 core context (") + SDL_GetError() + ")");
    return false;
  }
  // Without this, older GLEW releases can leave functions unloaded in a core profile, because they
  // rely on the old extension string. glewInit needs a current context, which SDL_GL_CreateContext
  // has just provided.
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  // A GLEW built for GLX reports this error when there is no X display, as under Wayland, though
  // the GL functions themselves are loaded.
  if (err != GLEW_OK && err != GLEW_ERROR_NO_GLX_DISPLAY) {
    Fail(std::string("OpenGL functions cannot be loaded (") + reinterpret_cast<const char*>(glewGetErrorString(err)) + ")");
    return false;
  }
  // glewInit may leave an error behind in a core profile. It is drained here so that a later
  // glGetError doesn't blame the wrong call.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 3.3 becomes 33 and 4.6 becomes 46, while 3.2 gives 32 and is refused.
  if (major * 10 + minor < 33) {
    Fail("the driver offers OpenGL " + std::to_string(major) + "." + std::to_string(minor) + ", 3.3 is needed");
    return false;
  }
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
  w.fullscreen = options.fullscreen;
  w.lastPresent = Now();
  Log::Info("Window {}x{} on {} ({})", width, height, reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
            reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  // The result is not used; the call is there to give the engine its renderer. PollEvents repeats
  // it for an engine created after the window.
  if (Engine* e = Engine::TryGet()) e->GetSystem<Renderer>();
  return true;
}

void Close() {
  if (!w.window) return;
  // Must come first, while the GL context still exists.
  Renderer::ReleaseGraphics();
  SDL_GL_DeleteContext(w.context);
  SDL_DestroyWindow(w.window);
  w = WindowState{};
  // The video subsystem stays up until the process ends: reopening is cheap, and the GL driver
  // is not unloaded under the leak checker's feet.
}

bool IsOpen() { return w.window != nullptr; }

void PollEvents() {
  if (!w.window) return;
  if (Engine* e = Engine::TryGet()) e->GetSystem<Renderer>();  // a fresh engine gets its renderer
  // May be null. Events are still drained then, and pointer and keys still reach Input.
  Engine* engine = Engine::TryGet();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        if (engine) engine->Quit();
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (engine) engine->NotifyFocus(true);
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            if (engine) engine->NotifyFocus(false);
            break;
          case SDL_WINDOWEVENT_MINIMIZED:
            w.minimised = true;
            if (engine) engine->NotifyPause(true);
            break;
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED:
            // These events also come when a window is maximised or put back without having been
            // minimised. The flag keeps each resume paired with an earlier pause.
            if (w.minimised && engine) engine->NotifyPause(false);
            w.minimised = false;
            break;
          case SDL_WINDOWEVENT_CLOSE:
            if (engine) engine->Quit();
            break;
          default:
            break;
        }
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        w.pointer = ToPixels(e.motion.x, e.motion.y);
        // While a finger is the pointer, mouse movement is not reported, so the two don't pull the
        // position back and forth.
        if (!w.fingerDown) Input::ReportPointerPosition(w.pointer);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        w.pointer = ToPixels(e.button.x, e.button.y);
        Input::ReportPointerPosition(w.pointer);
        // Set before UpdatePointer, which works out the hold from this flag.
        w.mouseDown = e.type == SDL_MOUSEBUTTONDOWN;
        UpdatePointer();
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // The first finger down is the pointer until it lifts; other fingers are ignored.
        if (e.type == SDL_FINGERDOWN && !w.fingerDown) {
          w.finger = e.tfinger.fingerId;
        } else if (!w.fingerDown || e.tfinger.fingerId != w.finger) {
          break;
        }
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(w.window, &dw, &dh);
        // SDL gives finger positions as fractions of the window, so they are scaled by the
        // drawable size and not sent through ToPixels: 0.5 of 1080 is 540.
        w.pointer = {e.tfinger.x * float(dw), e.tfinger.y * float(dh)};
        Input::ReportPointerPosition(w.pointer);
        // Movement leaves the hold alone. When the finger lifts, the flag clears and the next
        // finger to go down can become the pointer.
        if (e.type != SDL_FINGERMOTION) {
          w.fingerDown = e.type == SDL_FINGERDOWN;
          UpdatePointer();
        }
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        HandleKeyEvent(e.key, e.type == SDL_KEYDOWN);
        break;
      default:
        break;
    }
  }
}

void Present() {
  if (!w.window) return;
  SDL_GL_SwapWindow(w.window);
  int fps = Application::targetFrameRate();
  double now = Now();
  if (fps > 0) {
    double frame = 1.0 / fps;
    // Counted from the time the last frame was due, so small oversleeps don't add up. At 50 fps
    // with lastPresent 10.00, next is 10.02; waking at 10.021 still stores 10.02. At 10.05 the
    // frame is 0.03 late, more than 0.02, so 10.05 is stored.
    double next = w.lastPresent + frame;
    if (now < next) {
      std::this_thread::sleep_for(std::chrono::duration<double>(next - now));
      now = Now();
    }
    // After a long stall start counting afresh instead of rushing to catch up.
    w.lastPresent = now - next > frame ? now : next;
  } else {
    w.lastPresent = now;
  }
}

// Asked of SDL on each call, so it follows resizing and full-screen switches.
int Width() {
  if (!w.window) return 0;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(w.window, &dw, &dh);
  return dw;
}

int Height() {
  if (!w.window) return 0;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(w.window, &dw, &dh);
  return dh;
}

void SetFullscreen(bool on) {
  if (!w.window) return;
  // The flag changes only when SDL agrees, so F11 goes on toggling from the real state after a
  // failure.
  if (SDL_SetWindowFullscreen(w.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) w.fullscreen = on;
  else Log::Warning("Full screen cannot be switched {}: {}", on ? "on" : "off", SDL_GetError());
}

bool IsFullscreen() { return w.fullscreen; }

std::string CanonicalKeyName(const std::string& name) {
  // Goes from name to key code and back, because SDL's lookup ignores case and its answer has one
  // fixed spelling.
  SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
  if (key == SDLK_UNKNOWN) return name;
  return SDL_GetKeyName(key);
}

void HandleKey(const std::string& keyName, bool down, bool repeat) {
  const std::string name = CanonicalKeyName(keyName);
  if (name == "Space" || name == "Return" || name == "Keypad Enter") {
    if (!repeat) {
      // Space and Enter together count 2, so releasing one keeps the hold. Repeats are left out,
      // as they would count up with no releases to match. The floor of 0 absorbs a release whose
      // press was not seen.
      w.pointerKeysDown = std::max(0, w.pointerKeysDown + (down ? 1 : -1));
      UpdatePointer();
    }
  }
  // Comes after the pointer part, which needs releases too. From here on only a fresh press
  // counts, so holding F11 switches once.
  if (!down || repeat) return;
  Input::ReportKey(name);
  if (name == "F11") {
    if (w.window) SetFullscreen(!w.fullscreen);
    else Log::Info("F11: no window to switch to full screen");
  }
  if (name == "F12") SaveScreenshot();
}

void SetTitle(const std::string& title) {
  if (w.window) SDL_SetWindowTitle(w.window, title.c_str());
}

double Now() {
  using clock = std::chrono::steady_clock;
  // Set by the first call, which returns about 0, so only differences between two calls mean
  // anything.
  static const auto start = clock::now();
  return std::chrono::duration<double>(clock::now() - start).count();
}

}  // namespace Window
}  // namespace engine
