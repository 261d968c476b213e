// Fonts and text: Comfortaa for texts, Font Awesome for icons, read by FreeType and shaped by
// HarfBuzz (kerning, accents, any script the font covers). Each face at each pixel size has one
// glyph atlas: a glyph is rasterised the first time it is laid out and then kept, so a text that
// changes (a score, a combo label) only lays its glyph quads out again, in storage kept with it.
#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/Log.h"
#include "engine/UIInternal.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

enum Face { kRegular, kBold, kIcons, kFaceCount };

// FreeType and HarfBuzz both load glyphs this way: hinted for the screen, grey levels.
constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL;
constexpr int kPad = 1;            // clear texels around each glyph in the atlas
constexpr int kMaxAtlasSide = 4096;

struct AtlasGlyph {
  bool seen = false;    // rasterised (or found empty)
  bool placed = false;  // has pixels in the atlas
  uint16_t x = 0, y = 0, w = 0, h = 0;
  int16_t left = 0, top = 0;  // bitmap corner from the pen on the baseline (top: up)
};

// One face at one pixel size with its atlas.
struct SizedFont {
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  bool synthetic = false;
  int ascent = 0, height = 0, lineSkip = 0;
  std::vector<AtlasGlyph> glyphs;  // by glyph index
  // The atlas: shelves of glyphs, rows top down.
  int atlasW = 0, atlasH = 0;
  std::vector<unsigned char> pixels;
  int shelfX = 0, shelfY = 0, shelfH = 0;
  bool full = false;
  GLuint texture = 0;
  int textureW = 0, textureH = 0;
  int dirtyTop = 0, dirtyBottom = 0;  // rows changed since the last upload
};

struct FontFace {
  bool searched = false;
  std::string path;
  bool synthetic = false;  // bold made by thickening the regular face's outlines
  std::map<int, std::unique_ptr<SizedFont>> sizes;  // nullptr: cannot be opened
};
FontFace g_faces[kFaceCount];
FT_Library g_ft = nullptr;
bool g_ftTried = false;
hb_buffer_t* g_shape = nullptr;  // kept from text to text

void CloseFont(SizedFont& f) {
  if (f.hb) hb_font_destroy(f.hb);
  if (f.ft) FT_Done_Face(f.ft);
  f.hb = nullptr;
  f.ft = nullptr;
}

// Closes the fonts at exit, before the font engine goes away.
struct FontCloser {
  ~FontCloser() {
    for (FontFace& f : g_faces) {
      for (auto& [px, font] : f.sizes)
        if (font) CloseFont(*font);
      f.sizes.clear();
    }
    if (g_shape) hb_buffer_destroy(g_shape);
    if (g_ft) FT_Done_FreeType(g_ft);
    g_shape = nullptr;
    g_ft = nullptr;
  }
};
FontCloser g_fontCloser;

bool EnsureFreeType() {
  if (!g_ftTried) {
    g_ftTried = true;
    if (FT_Error e = FT_Init_FreeType(&g_ft)) {
      g_ft = nullptr;
      Log::Warning("Fonts cannot be used (font engine error {}); texts are laid out but not drawn", int(e));
    } else {
      g_shape = hb_buffer_create();
      hb_buffer_pre_allocate(g_shape, 256);
    }
  }
  return g_ft != nullptr;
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

int Ceil26(FT_Long v) { return int((v + 63) >> 6); }

const AtlasGlyph& Glyph(SizedFont& f, unsigned index);
unsigned Shape(SizedFont& f, std::string_view s, size_t begin, size_t end);

// A font just opened gets what texts usually need before they are shown: the printable ASCII
// glyphs in its atlas, and the shaping plans of Latin and of script-less text (digits, icons).
// A score or label that changes in play then lays out without rasterising or planning.
void Warm(SizedFont& f) {
  for (FT_ULong c = 0x20; c < 0x7F; ++c)
    if (FT_UInt index = FT_Get_Char_Index(f.ft, c)) Glyph(f, index);
  for (std::string_view sample : {"0", "Aa"}) Shape(f, sample, 0, sample.size());
}

SizedFont* FontFor(Face f, int px) {
  if (px < 1 || !EnsureFreeType()) return nullptr;
  const std::string& path = FacePath(f);
  if (path.empty()) return nullptr;
  FontFace& face = g_faces[f];
  auto it = face.sizes.find(px);
  if (it != face.sizes.end()) return it->second.get();
  std::unique_ptr<SizedFont>& slot = face.sizes[px];
  auto font = std::make_unique<SizedFont>();
  if (FT_Error e = FT_New_Face(g_ft, path.c_str(), 0, &font->ft)) {
    font->ft = nullptr;
    Log::Warning("Font {} cannot be opened (font engine error {})", path, int(e));
    return nullptr;
  }
  if (FT_Error e = FT_Set_Char_Size(font->ft, 0, FT_F26Dot6(px) * 64, 0, 0)) {
    Log::Warning("Font {} cannot be set to {} px (font engine error {})", path, px, int(e));
    CloseFont(*font);
    return nullptr;
  }
  font->synthetic = face.synthetic;
  font->hb = hb_ft_font_create_referenced(font->ft);
  hb_ft_font_set_load_flags(font->hb, kLoadFlags);
  const FT_Fixed scale = font->ft->size->metrics.y_scale;
  font->ascent = Ceil26(FT_MulFix(font->ft->ascender, scale));
  font->height = Ceil26(FT_MulFix(font->ft->ascender - font->ft->descender, scale));
  font->lineSkip = Ceil26(FT_MulFix(font->ft->height, scale));
  font->glyphs.resize(size_t(std::max<FT_Long>(font->ft->num_glyphs, 1)));
  // Wide enough for a row of about ten glyphs; grows downwards as glyphs come.
  int side = 256;
  while (side < px * 10 && side < kMaxAtlasSide) side *= 2;
  font->atlasW = side;
  font->atlasH = std::max(64, side / 4);
  font->pixels.assign(size_t(font->atlasW) * size_t(font->atlasH), 0);
  Warm(*font);
  slot = std::move(font);
  return slot.get();
}

// Finds room for a w x h glyph (padding included); grows the atlas when it is full.
bool Place(SizedFont& f, int w, int h, int* x, int* y) {
  if (w > f.atlasW) return false;
  if (f.shelfX + w > f.atlasW) {
    f.shelfY += f.shelfH;
    f.shelfX = 0;
    f.shelfH = 0;
  }
  while (f.shelfY + h > f.atlasH) {
    if (f.atlasH >= kMaxAtlasSide) return false;
    f.atlasH *= 2;
    f.pixels.resize(size_t(f.atlasW) * size_t(f.atlasH), 0);
  }
  *x = f.shelfX;
  *y = f.shelfY;
  f.shelfX += w;
  f.shelfH = std::max(f.shelfH, h);
  return true;
}

const AtlasGlyph& Glyph(SizedFont& f, unsigned index) {
  static const AtlasGlyph kNone{true};
  if (index >= f.glyphs.size()) return kNone;
  AtlasGlyph& g = f.glyphs[index];
  if (g.seen) return g;
  g.seen = true;
  if (FT_Load_Glyph(f.ft, index, kLoadFlags)) return g;
  FT_GlyphSlot slot = f.ft->glyph;
  if (f.synthetic && slot->format == FT_GLYPH_FORMAT_OUTLINE)
    FT_Outline_Embolden(&slot->outline, FT_MulFix(f.ft->units_per_EM, f.ft->size->metrics.y_scale) / 24);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return g;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.width == 0 || bm.rows == 0) return g;
  int x = 0, y = 0;
  if (!Place(f, int(bm.width) + 2 * kPad, int(bm.rows) + 2 * kPad, &x, &y)) {
    if (!f.full) Log::Warning("A glyph atlas is full; some glyphs of {} px texts are not drawn", f.ft->size->metrics.y_ppem);
    f.full = true;
    return g;
  }
  x += kPad;
  y += kPad;
  for (unsigned row = 0; row < bm.rows; ++row) {
    const unsigned char* src = bm.buffer + std::ptrdiff_t(row) * bm.pitch;
    unsigned char* dst = &f.pixels[size_t(y + int(row)) * size_t(f.atlasW) + size_t(x)];
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (unsigned col = 0; col < bm.width; ++col) dst[col] = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      if (bm.num_grays == 256) {
        std::memcpy(dst, src, bm.width);
      } else {
        for (unsigned col = 0; col < bm.width; ++col) dst[col] = (unsigned char)(src[col] * 255 / std::max(1, bm.num_grays - 1));
      }
    }
  }
  g.placed = true;
  g.x = uint16_t(x);
  g.y = uint16_t(y);
  g.w = uint16_t(bm.width);
  g.h = uint16_t(bm.rows);
  g.left = int16_t(slot->bitmap_left);
  g.top = int16_t(slot->bitmap_top);
  if (f.dirtyBottom <= f.dirtyTop) {
    f.dirtyTop = y;
    f.dirtyBottom = y + int(bm.rows);
  } else {
    f.dirtyTop = std::min(f.dirtyTop, y);
    f.dirtyBottom = std::max(f.dirtyBottom, y + int(bm.rows));
  }
  return g;
}

// Shapes s[begin, end) (one paragraph; the rest of s is its context) into the kept buffer.
unsigned Shape(SizedFont& f, std::string_view s, size_t begin, size_t end) {
  hb_buffer_clear_contents(g_shape);
  hb_buffer_add_utf8(g_shape, s.data(), int(s.size()), unsigned(begin), int(end - begin));
  hb_buffer_guess_segment_properties(g_shape);
  hb_shape(f.hb, g_shape, nullptr, 0);
  return hb_buffer_get_length(g_shape);
}

size_t ParagraphEnd(const std::string& s, size_t begin) {
  const size_t nl = s.find('\n', begin);
  return nl == std::string::npos ? s.size() : nl;
}

bool IsBreakSpace(char c) { return c == ' ' || c == '\t'; }

struct Line {
  size_t firstVertex = 0, endVertex = 0;
  int width = 0;  // pixels
};

}  // namespace

Text::Text() { raycastTarget = false; }
Text::~Text() = default;

void Text::PrepareSize(float size) {
  if (!layout) layout = std::make_unique<uidetail::TextLayout>();
  for (float s : layout->preparedSizes)
    if (s == size) return;
  layout->preparedSizes.push_back(size);
  layout->preparedScale = 0.f;  // opened at the next layout
}

namespace uidetail {

Vector2 MeasureText(const Text& t, float pixelSize) {
  const std::string& s = t.text;
  int px = std::max(1, int(std::lround(pixelSize)));
  int lines = 0;
  if (SizedFont* font = FontFor(FaceOf(t), px)) {
    hb_position_t widest = 0;
    for (size_t begin = 0;; begin = ParagraphEnd(s, begin) + 1) {
      const size_t end = ParagraphEnd(s, begin);
      ++lines;
      if (end > begin) {
        const unsigned n = Shape(*font, s, begin, end);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(g_shape, nullptr);
        hb_position_t w = 0;
        for (unsigned i = 0; i < n; ++i) w += pos[i].x_advance;
        widest = std::max(widest, w);
      }
      if (end >= s.size()) break;
    }
    return {float(Ceil26(widest)), float(font->lineSkip * lines)};
  }
  // No font: an even-width estimate keeps layouts sensible.
  int chars = 0, widest = 0;
  for (unsigned char c : s) {
    if (c == '\n') {
      ++lines;
      chars = 0;
    } else {
      chars += (c & 0xC0) != 0x80;
      widest = std::max(widest, chars);
    }
  }
  ++lines;
  return {float(widest) * pixelSize * 0.55f, float(lines) * pixelSize * 1.2f};
}

const TextLayout* LayOutText(const Text& t, float scaleFactor, int wrapWidth) {
  const int px = std::max(1, int(std::lround(t.fontSize * scaleFactor)));
  if (t.text.empty()) return nullptr;
  const int face = int(FaceOf(t));
  const int hAlign = int(t.alignment) % 3;
  wrapWidth = std::max(wrapWidth, 0);
  if (!t.layout) t.layout = std::make_unique<TextLayout>();
  TextLayout& l = *t.layout;
  if (l.vertices.capacity() == 0) {
    l.text.reserve(64);
    l.vertices.reserve(6 * 32);
  }
  if (l.preparedScale != scaleFactor) {
    l.preparedScale = scaleFactor;
    for (float size : l.preparedSizes) FontFor(Face(face), std::max(1, int(std::lround(size * scaleFactor))));
  }
  if (l.face == face && l.pixelSize == px && l.wrapWidth == wrapWidth && l.hAlign == hAlign && l.text == t.text)
    return l.font ? &l : nullptr;
  l.text = t.text;
  l.face = face;
  l.pixelSize = px;
  l.wrapWidth = wrapWidth;
  l.hAlign = hAlign;
  l.vertices.clear();
  l.width = l.height = 0.f;
  SizedFont* font = FontFor(Face(face), px);
  l.font = font;
  if (!font) return nullptr;

  // Lines are laid out from x = 0, then moved to their alignment once the widest is known.
  static std::vector<Line> lines;
  lines.clear();
  lines.reserve(64);
  const std::string& s = l.text;
  const hb_position_t wrap = hb_position_t(wrapWidth) * 64;
  auto emit = [&](const hb_glyph_info_t* info, const hb_glyph_position_t* pos, unsigned from, unsigned to) {
    Line line;
    line.firstVertex = l.vertices.size();
    const int top = int(lines.size()) * font->lineSkip;
    hb_position_t pen = 0, inked = 0;
    for (unsigned i = from; i < to; ++i) {
      const AtlasGlyph& g = Glyph(*font, info[i].codepoint);
      if (g.placed) {
        const float x0 = float(((pen + pos[i].x_offset) >> 6) + g.left);
        const float y0 = float(top + font->ascent - (pos[i].y_offset >> 6) - g.top);
        const float x1 = x0 + g.w, y1 = y0 + g.h;
        const float u0 = g.x, v0 = g.y, u1 = float(g.x + g.w), v1 = float(g.y + g.h);
        l.vertices.push_back({x0, y0, u0, v0});
        l.vertices.push_back({x1, y0, u1, v0});
        l.vertices.push_back({x1, y1, u1, v1});
        l.vertices.push_back({x0, y0, u0, v0});
        l.vertices.push_back({x1, y1, u1, v1});
        l.vertices.push_back({x0, y1, u0, v1});
      }
      pen += pos[i].x_advance;
      if (!IsBreakSpace(s[info[i].cluster])) inked = pen;  // trailing spaces take no width
    }
    line.endVertex = l.vertices.size();
    line.width = Ceil26(inked);
    lines.push_back(line);
  };
  for (size_t begin = 0;; begin = ParagraphEnd(s, begin) + 1) {
    const size_t end = ParagraphEnd(s, begin);
    const unsigned n = end > begin ? Shape(*font, s, begin, end) : 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(g_shape, nullptr);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(g_shape, nullptr);
    // Greedy wrapping: a line breaks at its last space before the glyph that would pass the
    // width, or before that glyph when the line has no space; the spaces at a break are dropped.
    unsigned start = 0;
    hb_position_t pen = 0;
    int lastSpace = -1;
    for (unsigned i = 0; i < n; ++i) {
      const bool space = IsBreakSpace(s[info[i].cluster]);
      if (wrap > 0 && !space && i > start && pen + pos[i].x_advance > wrap) {
        unsigned next = i;
        if (lastSpace >= int(start)) {
          emit(info, pos, start, unsigned(lastSpace));
          next = unsigned(lastSpace) + 1;
          while (next < i && IsBreakSpace(s[info[next].cluster])) ++next;
        } else {
          emit(info, pos, start, i);
        }
        start = next;
        pen = 0;
        for (unsigned k = start; k < i; ++k) pen += pos[k].x_advance;
        lastSpace = -1;
      }
      if (space) lastSpace = int(i);
      pen += pos[i].x_advance;
    }
    emit(info, pos, start, n);
    // A line break that ends the text starts no line of its own.
    if (end + 1 >= s.size()) break;
  }
  int widest = 0;
  for (const Line& line : lines) widest = std::max(widest, line.width);
  for (const Line& line : lines) {
    const int shift = hAlign == 0 ? 0 : hAlign == 1 ? (widest - line.width) / 2 : widest - line.width;
    for (size_t v = line.firstVertex; v < line.endVertex; ++v) l.vertices[v].x += float(shift);
  }
  l.width = float(widest);
  l.height = float(std::max(font->height, font->lineSkip) + font->lineSkip * (int(lines.size()) - 1));
  return &l;
}

unsigned AtlasTexture(const TextLayout& layout) {
  auto* f = static_cast<SizedFont*>(layout.font);
  if (!f || layout.vertices.empty()) return 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!f->texture || f->textureW != f->atlasW || f->textureH != f->atlasH) {
    if (!f->texture) glGenTextures(1, &f->texture);
    glBindTexture(GL_TEXTURE_2D, f->texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, f->atlasW, f->atlasH, 0, GL_RED, GL_UNSIGNED_BYTE, f->pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->textureW = f->atlasW;
    f->textureH = f->atlasH;
  } else if (f->dirtyBottom > f->dirtyTop) {
    glBindTexture(GL_TEXTURE_2D, f->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, f->dirtyTop, f->atlasW, f->dirtyBottom - f->dirtyTop, GL_RED, GL_UNSIGNED_BYTE,
                    &f->pixels[size_t(f->dirtyTop) * size_t(f->atlasW)]);
  }
  f->dirtyTop = f->dirtyBottom = 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return f->texture;
}

void ReleaseTextGraphics() {
  for (FontFace& face : g_faces)
    for (auto& [px, f] : face.sizes)
      if (f && f->texture) {
        glDeleteTextures(1, &f->texture);
        f->texture = 0;
        f->textureW = f->textureH = 0;
      }
}

}  // namespace uidetail

namespace UI {
std::string FontPath(bool bold, bool icons) { return FacePath(icons ? kIcons : (bold ? kBold : kRegular)); }
}  // namespace UI

}  // namespace engine
