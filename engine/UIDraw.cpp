// Drawing the canvases in hierarchy order: each image is one quad drawn by the UI shader (rounded
// rectangle with outline, shadow and fill, or a picture); each text is one call of the text shader
// over its glyph quads, which are written into one vertex buffer kept from frame to frame.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "engine/Log.h"
#include "engine/RenderInternal.h"
#include "engine/RenderShaders.h"
#include "engine/Time.h"
#include "engine/Texture.h"
#include "engine/UIInternal.h"

namespace engine {
namespace {

struct UiGL {
  bool ready = false, failed = false;
  GLuint prog = 0, vao = 0, vbo = 0;
  GLint uRect, uScreen, uColor, uOutlineColor, uOutline, uRadius, uSoftness, uShapeInset, uFillMethod, uFillAmount,
      uFillOrigin, uClockwise, uTextured, uTexture;
  // Texts: glyph quads streamed into textVbo, from its start again each frame.
  GLuint textProg = 0, textVao = 0, textVbo = 0;
  GLint tScreen, tOrigin, tScale, tColor, tAtlas;
  size_t textCapacity = 0, textUsed = 0;  // bytes
};
UiGL u;

bool Ready() {
  if (u.ready) return true;
  if (u.failed) return false;
  u.prog = detail::BuildShaderProgram(shaders::kUiVertex, shaders::kUiFragment, "UI");
  u.textProg = u.prog ? detail::BuildShaderProgram(shaders::kUiTextVertex, shaders::kUiTextFragment, "UI text") : 0;
  if (!u.prog || !u.textProg) {
    Log::Error("The UI is not drawn: its shader could not be built");
    u.failed = true;
    return false;
  }
  auto L = [](const char* n) { return glGetUniformLocation(u.prog, n); };
  u.uRect = L("uRect");
  u.uScreen = L("uScreen");
  u.uColor = L("uColor");
  u.uOutlineColor = L("uOutlineColor");
  u.uOutline = L("uOutline");
  u.uRadius = L("uRadius");
  u.uSoftness = L("uSoftness");
  u.uShapeInset = L("uShapeInset");
  u.uFillMethod = L("uFillMethod");
  u.uFillAmount = L("uFillAmount");
  u.uFillOrigin = L("uFillOrigin");
  u.uClockwise = L("uClockwise");
  u.uTextured = L("uTextured");
  u.uTexture = L("uTexture");
  glGenVertexArrays(1, &u.vao);
  glBindVertexArray(u.vao);
  const float corners[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  glGenBuffers(1, &u.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, u.vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  u.tScreen = glGetUniformLocation(u.textProg, "uScreen");
  u.tOrigin = glGetUniformLocation(u.textProg, "uOrigin");
  u.tScale = glGetUniformLocation(u.textProg, "uScale");
  u.tColor = glGetUniformLocation(u.textProg, "uColor");
  u.tAtlas = glGetUniformLocation(u.textProg, "uAtlas");
  glGenVertexArrays(1, &u.textVao);
  glBindVertexArray(u.textVao);
  glGenBuffers(1, &u.textVbo);
  glBindBuffer(GL_ARRAY_BUFFER, u.textVbo);
  u.textCapacity = 256 * 1024;
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(u.textCapacity), nullptr, GL_STREAM_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(uidetail::GlyphVertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(uidetail::GlyphVertex),
                        reinterpret_cast<const void*>(offsetof(uidetail::GlyphVertex, u)));
  glBindVertexArray(0);
  u.ready = true;
  return true;
}

// Pictures of images by file, loaded on first use and again when the file changes (a picture
// may be written while the game runs). A file that cannot be read is asked for again later.
struct Picture {
  GLuint texture = 0;
  std::filesystem::path file;  // made once: asking for the file's time again takes no memory
  std::filesystem::file_time_type stamp{};
  float checkedAt = -1.f;
};
std::unordered_map<std::string, Picture> g_pictures;
float g_clock = 0.f;

GLuint PictureFor(const std::string& path) {
  Picture& p = g_pictures[path];
  if (p.checkedAt >= 0.f && g_clock - p.checkedAt < 1.f) return p.texture;
  p.checkedAt = g_clock;
  if (p.file.empty()) p.file = path;
  std::error_code ec;
  auto stamp = std::filesystem::last_write_time(p.file, ec);
  if (ec) return p.texture;
  if (p.texture && stamp == p.stamp) return p.texture;
  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!pixels) {
    Log::Warning("The picture '{}' could not be read: {}", path, stbi_failure_reason());
    return p.texture;
  }
  if (!p.texture) glGenTextures(1, &p.texture);
  glBindTexture(GL_TEXTURE_2D, p.texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  stbi_image_free(pixels);
  p.stamp = stamp;
  Log::Debug("Picture {} loaded ({}x{})", path, w, h);
  return p.texture;
}

struct DrawContext {
  float sf;
  float screenW, screenH;
  int calls = 0, triangles = 0;
};

void Quad(DrawContext& ctx, const Rect& px) {
  glUniform4f(u.uRect, px.x, px.y, px.width, px.height);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  ++ctx.calls;
  ctx.triangles += 2;
}

// Writes a text's glyph quads after the ones drawn so far this frame; returns the first vertex.
// A frame that needs more room gets a bigger buffer (the draws made already keep the old one).
GLint StreamGlyphs(const std::vector<uidetail::GlyphVertex>& v) {
  const size_t bytes = v.size() * sizeof(uidetail::GlyphVertex);
  if (u.textUsed + bytes > u.textCapacity) {
    while (u.textCapacity < bytes) u.textCapacity *= 2;
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(u.textCapacity), nullptr, GL_STREAM_DRAW);
    u.textUsed = 0;
  }
  glBufferSubData(GL_ARRAY_BUFFER, GLintptr(u.textUsed), GLsizeiptr(bytes), v.data());
  const GLint first = GLint(u.textUsed / sizeof(uidetail::GlyphVertex));
  u.textUsed += bytes;
  return first;
}

void ResetShape() {
  glUniform1f(u.uOutline, 0.f);
  glUniform1f(u.uRadius, 0.f);
  glUniform1f(u.uSoftness, 0.f);
  glUniform2f(u.uShapeInset, 0.f, 0.f);
  glUniform1i(u.uFillMethod, 0);
  glUniform1i(u.uTextured, 0);
}

void DrawImage(DrawContext& ctx, const Image& img, const Rect& px, float pixelScale, Color tint, float alpha) {
  Color c{img.color.r * tint.r, img.color.g * tint.g, img.color.b * tint.b, img.color.a * tint.a * alpha};
  if (c.a <= 0.f && !(img.shadow && img.shadowColor.a > 0.f)) return;
  float radius = std::max(img.cornerRadius, 0.f) * pixelScale;
  bool filled = img.type == Image::Type::Filled;
  float fill = Mathf::Clamp01(img.fillAmount);
  if (filled && fill <= 0.f) return;

  if (img.shadow && img.shadowColor.a > 0.f && alpha > 0.f) {
    float soft = std::max(img.shadowSoftness, 0.f) * pixelScale;
    Rect s{px.x + img.shadowOffset.x * pixelScale - soft, px.y - img.shadowOffset.y * pixelScale - soft,
           px.width + 2.f * soft, px.height + 2.f * soft};
    ResetShape();
    glUniform1f(u.uRadius, radius + soft * 0.5f);
    glUniform1f(u.uSoftness, soft);
    glUniform2f(u.uShapeInset, soft, soft);
    glUniform4f(u.uColor, img.shadowColor.r, img.shadowColor.g, img.shadowColor.b, img.shadowColor.a * alpha * tint.a);
    Quad(ctx, s);
  }
  if (c.a <= 0.f) return;
  ResetShape();
  glUniform1f(u.uRadius, radius);
  glUniform1f(u.uOutline, std::max(img.outlineWidth, 0.f) * pixelScale);
  glUniform4f(u.uOutlineColor, img.outlineColor.r * tint.r, img.outlineColor.g * tint.g, img.outlineColor.b * tint.b,
              img.outlineColor.a * tint.a * alpha);
  if (filled && fill < 1.f) {
    int method = img.fillMethod == Image::FillMethod::Horizontal ? 1 : img.fillMethod == Image::FillMethod::Vertical ? 2 : 3;
    glUniform1i(u.uFillMethod, method);
    glUniform1f(u.uFillAmount, fill);
    glUniform1i(u.uFillOrigin, img.fillOrigin);
    glUniform1i(u.uClockwise, img.fillClockwise ? 1 : 0);
  }
  if (!img.sprite.empty()) {
    if (GLuint tex = PictureFor(img.sprite)) {
      glUniform1i(u.uTextured, 2);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, tex);
      glUniform1i(u.uTexture, 0);
    }
  }
  glUniform4f(u.uColor, c.r, c.g, c.b, c.a);
  Quad(ctx, px);
}

void DrawText(DrawContext& ctx, const Text& t, const Rect& px, Vector2 scale, Color tint, float alpha) {
  Color c{t.color.r * tint.r, t.color.g * tint.g, t.color.b * tint.b, t.color.a * tint.a * alpha};
  if (c.a <= 0.f || t.text.empty()) return;
  // Laid out at the canvas scale only; the hierarchy's own scale (tweens) stretches the glyph
  // quads, so a pulsing label is not laid out again every frame.
  float sx = std::max(std::fabs(scale.x), 1e-4f), sy = std::max(std::fabs(scale.y), 1e-4f);
  int wrap = t.wrap ? std::max(1, int(px.width / sx)) : 0;
  const uidetail::TextLayout* layout = uidetail::LayOutText(t, ctx.sf, wrap);
  if (!layout) return;
  const GLuint atlas = uidetail::AtlasTexture(*layout);
  if (!atlas) return;
  float w = layout->width * sx, h = layout->height * sy;
  int col = int(t.alignment) % 3, row = int(t.alignment) / 3;
  float x = col == 0 ? px.x : col == 1 ? px.x + (px.width - w) * 0.5f : px.x + px.width - w;
  float y = row == 0 ? px.y : row == 1 ? px.y + (px.height - h) * 0.5f : px.y + px.height - h;
  glUseProgram(u.textProg);
  glBindVertexArray(u.textVao);
  glBindBuffer(GL_ARRAY_BUFFER, u.textVbo);
  const GLint first = StreamGlyphs(layout->vertices);
  const GLsizei count = GLsizei(layout->vertices.size());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, atlas);
  glUniform1i(u.tAtlas, 0);
  glUniform2f(u.tScreen, ctx.screenW, ctx.screenH);
  glUniform2f(u.tScale, sx, sy);
  const Vector2 at{std::round(x), std::round(y)};
  auto draw = [&](Vector2 origin, Color color) {
    glUniform2f(u.tOrigin, origin.x, origin.y);
    glUniform4f(u.tColor, color.r, color.g, color.b, color.a);
    glDrawArrays(GL_TRIANGLES, first, count);
    ++ctx.calls;
    ctx.triangles += count / 3;
  };
  const float unit = ctx.sf * sy;  // screen pixels per reference pixel here
  if (t.shadowColor.a > 0.f)
    draw({at.x + t.shadowOffset.x * unit, at.y - t.shadowOffset.y * unit},
         {t.shadowColor.r, t.shadowColor.g, t.shadowColor.b, t.shadowColor.a * tint.a * alpha});
  if (t.outlineWidth > 0.f && t.outlineColor.a > 0.f) {
    // Eight copies around the glyphs make the outline; thin enough that the steps do not show.
    const float r = t.outlineWidth * unit;
    const Color oc{t.outlineColor.r, t.outlineColor.g, t.outlineColor.b, t.outlineColor.a * tint.a * alpha};
    for (int i = 0; i < 8; ++i) {
      const float a = float(i) * 0.7853982f;
      draw({at.x + std::cos(a) * r, at.y + std::sin(a) * r}, oc);
    }
  }
  draw(at, c);
  glUseProgram(u.prog);
  glBindVertexArray(u.vao);
}

void DrawRawImage(DrawContext& ctx, const RawImage& img, const Rect& px, Color tint, float alpha) {
  Color c{img.color.r * tint.r, img.color.g * tint.g, img.color.b * tint.b, img.color.a * tint.a * alpha};
  if (c.a <= 0.f || !img.texture) return;
  const unsigned tex = img.texture->Upload();
  if (!tex) return;
  // px is in screen pixels with y down; the fitted rectangle is measured from the lower left.
  Rect fit = img.FittedRect({px.width, px.height});
  Rect r{px.x + fit.x, px.y + (px.height - fit.y - fit.height), fit.width, fit.height};
  ResetShape();
  glUniform1i(u.uTextured, 2);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glUniform1i(u.uTexture, 0);
  glUniform4f(u.uColor, c.r, c.g, c.b, c.a);
  Quad(ctx, r);
}

void DrawNode(DrawContext& ctx, const Transform* t, const uidetail::Frame& frame, float alpha) {
  GameObject* go = t->gameObject();
  if (!go->activeInHierarchy()) return;
  if (auto* g = go->GetComponent<CanvasGroup>(); g && g->enabled()) alpha = (g->ignoreParentGroups ? 1.f : alpha) * Mathf::Clamp01(g->alpha);
  if (alpha <= 0.f) return;
  Rect px = uidetail::ToScreen(frame.CanvasRect(), ctx.sf, ctx.screenH);
  Button* button = go->GetComponent<Button>();
  for (const auto& c : go->components()) {
    auto* g = dynamic_cast<Graphic*>(c.get());
    if (!g || !g->enabled() || g->IsDestroyRequested()) continue;
    Color tint = Color::White();
    if (button && button->enabled() && button->graphic() == g) tint = button->CurrentTint();
    if (auto* img = dynamic_cast<Image*>(g))
      DrawImage(ctx, *img, px, ctx.sf * std::fabs(frame.scale.y), tint, alpha);
    else if (auto* txt = dynamic_cast<Text*>(g))
      DrawText(ctx, *txt, px, frame.scale, tint, alpha);
    else if (auto* raw = dynamic_cast<RawImage*>(g))
      DrawRawImage(ctx, *raw, px, tint, alpha);
  }
  for (const Transform* child : t->children()) DrawNode(ctx, child, uidetail::ChildFrame(frame, child), alpha);
}

}  // namespace

namespace UI {

int Draw(int width, int height, int* triangles) {
  if (triangles) *triangles = 0;
  g_clock = Time::unscaledTime();
  // The root canvases by sorting order (ties in the order they were made), in storage kept from
  // frame to frame; an insertion sort is stable without a buffer of its own.
  static std::vector<Canvas*> list;
  list.clear();
  for (Canvas* c : UISystem::canvases())
    if (c->isActiveAndEnabled() && uidetail::RootCanvasOf(c->transform()) == c) list.push_back(c);
  if (list.empty() || !Ready()) return 0;
  for (size_t i = 1; i < list.size(); ++i) {
    Canvas* c = list[i];
    size_t j = i;
    for (; j > 0 && list[j - 1]->sortingOrder > c->sortingOrder; --j) list[j] = list[j - 1];
    list[j] = c;
  }
  glUseProgram(u.prog);
  glBindVertexArray(u.vao);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glUniform2f(u.uScreen, float(width), float(height));
  DrawContext ctx{1.f, float(width), float(height)};
  // This frame's texts start the text buffer again, in fresh storage (the last frame's draws may
  // still read the old).
  glBindBuffer(GL_ARRAY_BUFFER, u.textVbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(u.textCapacity), nullptr, GL_STREAM_DRAW);
  u.textUsed = 0;
  for (Canvas* c : list) {
    Vector2 screen{float(width), float(height)};
    ctx.sf = c->ScaleFactorFor(screen);
    uidetail::Frame root;
    root.rectSize = screen / ctx.sf;
    const Transform* t = c->transform();
    // The canvas object's own graphics, then its children.
    DrawNode(ctx, t, root, 1.f);
  }
  glBindVertexArray(0);
  glUseProgram(0);
  if (triangles) *triangles = ctx.triangles;
  return ctx.calls;
}

void ReleaseGraphics() {
  uidetail::ReleaseTextGraphics();
  for (auto& [path, p] : g_pictures)
    if (p.texture) glDeleteTextures(1, &p.texture);
  g_pictures.clear();
  Texture::ReleaseAll();
  if (u.ready) {
    glDeleteProgram(u.prog);
    glDeleteProgram(u.textProg);
    glDeleteBuffers(1, &u.vbo);
    glDeleteVertexArrays(1, &u.vao);
    glDeleteBuffers(1, &u.textVbo);
    glDeleteVertexArrays(1, &u.textVao);
  }
  u = UiGL{};
}

}  // namespace UI
}  // namespace engine
