// Fonts and text images: Comfortaa for texts, Font Awesome for icons, through SDL2_ttf. Text is
// rendered once per string, size and wrap width and kept as a texture while it is being shown.
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_ttf.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/Log.h"
#include "engine/UIInternal.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

enum Face { kRegular, kBold, kIcons, kFaceCount };

struct FontFace {
  bool searched = false;
  std::string path;
  bool synthetic = false;  // bold made by the font engine from the regular face
  std::map<int, TTF_Font*> sizes;
};
FontFace g_faces[kFaceCount];
bool g_ttfTried = false, g_ttfOk = false;

// Closes the fonts at exit, before the font engine goes away.
struct FontCloser {
  ~FontCloser() {
    for (FontFace& f : g_faces) {
      for (auto& [px, font] : f.sizes)
        if (font) TTF_CloseFont(font);
      f.sizes.clear();
    }
    if (g_ttfOk) TTF_Quit();
  }
};
FontCloser g_fontCloser;

bool EnsureTtf() {
  if (!g_ttfTried) {
    g_ttfTried = true;
    g_ttfOk = TTF_WasInit() || TTF_Init() == 0;
    if (!g_ttfOk) Log::Warning("Fonts cannot be used ({}); texts are laid out but not drawn", TTF_GetError());
  }
  return g_ttfOk;
}

std::vector<fs::path> FontDirs() {
  std::vector<fs::path> dirs;
  if (const char* d = std::getenv("BOUNDLE_FONT_DIR"); d && *d) dirs.emplace_back(d);
  if (const char* h = std::getenv("HOME"); h && *h) dirs.emplace_back(fs::path(h) / ".local/share/fonts");
  dirs.emplace_back("/usr/local/share/fonts");
  dirs.emplace_back("/usr/share/fonts");
  return dirs;
}

std::string FindFile(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    for (const fs::path& dir : FontDirs()) {
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) continue;
      for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename() == n) return it->path().string();
      }
    }
  return {};
}

const std::string& FacePath(Face f) {
  FontFace& face = g_faces[f];
  if (face.searched) return face.path;
  face.searched = true;
  if (f == kIcons) {
    face.path = FindFile({"fontawesome-webfont.ttf", "FontAwesome.otf", "fa-solid-900.ttf"});
    if (face.path.empty())
      Log::Warning("Icon font Font Awesome not found under the font folders (package fonts-font-awesome); icons are not drawn");
    return face.path;
  }
  const char* wanted = f == kBold ? "Comfortaa-Bold.ttf" : "Comfortaa-Regular.ttf";
  face.path = FindFile({wanted});
  if (face.path.empty() && f == kBold) {
    face.path = FacePath(kRegular);
    face.synthetic = true;
    return face.path;
  }
  if (face.path.empty()) {
    face.path = FindFile({"DejaVuSans.ttf", "LiberationSans-Regular.ttf", "NotoSans-Regular.ttf"});
    if (!face.path.empty())
      Log::Warning("UI font Comfortaa not found (package fonts-comfortaa); using {} instead", face.path);
    else
      Log::Warning("UI font Comfortaa not found (package fonts-comfortaa) and no fallback font either; texts are laid out but not drawn");
  }
  return face.path;
}

Face FaceOf(const Text& t) { return t.iconFont ? kIcons : (t.bold ? kBold : kRegular); }

TTF_Font* FontFor(Face f, int px) {
  if (px < 1 || !EnsureTtf()) return nullptr;
  const std::string& path = FacePath(f);
  if (path.empty()) return nullptr;
  FontFace& face = g_faces[f];
  auto it = face.sizes.find(px);
  if (it != face.sizes.end()) return it->second;
  TTF_Font* font = TTF_OpenFont(path.c_str(), px);
  if (!font) {
    Log::Warning("Font {} cannot be opened: {}", path, TTF_GetError());
  } else if (face.synthetic) {
    TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  }
  face.sizes[px] = font;
  return font;
}

struct CacheEntry {
  uidetail::TextImage image;
  long long lastUsed = 0;
};
std::unordered_map<std::string, CacheEntry> g_cache;
long long g_drawCounter = 0;

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\n') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

int Utf8Length(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

namespace uidetail {

Vector2 MeasureText(const Text& t, float pixelSize) {
  auto lines = Lines(t.text);
  int px = std::max(1, int(std::lround(pixelSize)));
  if (TTF_Font* font = FontFor(FaceOf(t), px)) {
    int wmax = 0;
    for (const std::string& l : lines) {
      int w = 0, h = 0;
      if (!l.empty() && TTF_SizeUTF8(font, l.c_str(), &w, &h) == 0) wmax = std::max(wmax, w);
    }
    return {float(wmax), float(TTF_FontLineSkip(font) * int(lines.size()))};
  }
  // No font: an even-width estimate keeps layouts sensible.
  int chars = 0;
  for (const std::string& l : lines) chars = std::max(chars, Utf8Length(l));
  return {float(chars) * pixelSize * 0.55f, float(lines.size()) * pixelSize * 1.2f};
}

const TextImage* RenderText(const Text& t, int px, int wrapWidth) {
  if (t.text.empty() || px < 1) return nullptr;
  Face f = FaceOf(t);
  int hAlign = int(t.alignment) % 3;
  // The key is built in storage kept from call to call: a text drawn again takes no memory.
  static std::string key;
  key.clear();
  char number[16];
  for (int part : {int(f), px, wrapWidth, hAlign}) {
    key.append(number, std::to_chars(number, number + sizeof number, part).ptr);
    key += ':';
  }
  key += t.text;
  auto it = g_cache.find(key);
  if (it != g_cache.end()) {
    it->second.lastUsed = g_drawCounter;
    return &it->second.image;
  }
  CacheEntry& e = g_cache[key];
  e.lastUsed = g_drawCounter;
  TTF_Font* font = FontFor(f, px);
  if (!font) return &e.image;
  TTF_SetFontWrappedAlign(font, hAlign == 0 ? TTF_WRAPPED_ALIGN_LEFT
                                : hAlign == 1 ? TTF_WRAPPED_ALIGN_CENTER
                                              : TTF_WRAPPED_ALIGN_RIGHT);
  SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(font, t.text.c_str(), SDL_Color{255, 255, 255, 255},
                                                  Uint32(std::max(wrapWidth, 0)));
  if (!s) return &e.image;
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(s);
  if (!rgba) return &e.image;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  e.image = {tex, rgba->w, rgba->h};
  SDL_FreeSurface(rgba);
  return &e.image;
}

void SweepTextCache() {
  ++g_drawCounter;
  if (g_drawCounter % 120 != 0) return;
  // Texts not shown for a few seconds (old scores, closed windows) give their textures back.
  for (auto it = g_cache.begin(); it != g_cache.end();) {
    if (g_drawCounter - it->second.lastUsed > 240) {
      if (it->second.image.texture) glDeleteTextures(1, &it->second.image.texture);
      it = g_cache.erase(it);
    } else {
      ++it;
    }
  }
}

void ReleaseTextCache() {
  for (auto& [k, e] : g_cache)
    if (e.image.texture) glDeleteTextures(1, &e.image.texture);
  g_cache.clear();
}

}  // namespace uidetail

namespace UI {
std::string FontPath(bool bold, bool icons) { return FacePath(icons ? kIcons : (bold ? kBold : kRegular)); }
}  // namespace UI

}  // namespace engine
