// Drawing the canvases: each graphic is one quad drawn by the UI shader (rounded rectangle with
// outline, shadow and fill, or a text texture), in hierarchy order.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "engine/Log.h"
#include "engine/RenderInternal.h"
#include "engine/RenderShaders.h"
#include "engine/UIInternal.h"

namespace engine {
namespace {

struct UiGL {
  bool ready = false, failed = false;
  GLuint prog = 0, vao = 0, vbo = 0;
  GLint uRect, uScreen, uColor, uOutlineColor, uOutline, uRadius, uSoftness, uShapeInset, uFillMethod, uFillAmount,
      uFillOrigin, uClockwise, uTextured, uTexture;
};
UiGL u;

bool Ready() {
  if (u.ready) return true;
  if (u.failed) return false;
  u.prog = detail::BuildShaderProgram(shaders::kUiVertex, shaders::kUiFragment, "UI");
  if (!u.prog) {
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
  glBindVertexArray(0);
  u.ready = true;
  return true;
}

struct DrawContext {
  float sf;
  float screenW, screenH;
  int calls = 0;
};

void Quad(DrawContext& ctx, const Rect& px) {
  glUniform4f(u.uRect, px.x, px.y, px.width, px.height);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  ++ctx.calls;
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
  glUniform4f(u.uColor, c.r, c.g, c.b, c.a);
  Quad(ctx, px);
}

void DrawText(DrawContext& ctx, const Text& t, const Rect& px, Vector2 scale, Color tint, float alpha) {
  Color c{t.color.r * tint.r, t.color.g * tint.g, t.color.b * tint.b, t.color.a * tint.a * alpha};
  if (c.a <= 0.f || t.text.empty()) return;
  // Rendered at the canvas scale only; the hierarchy's own scale (tweens) stretches the quad, so a
  // pulsing label does not make a new texture every frame.
  float sx = std::max(std::fabs(scale.x), 1e-4f), sy = std::max(std::fabs(scale.y), 1e-4f);
  int pxSize = std::max(1, int(std::lround(t.fontSize * ctx.sf)));
  int wrap = t.wrap ? std::max(1, int(px.width / sx)) : 0;
  const uidetail::TextImage* img = uidetail::RenderText(t, pxSize, wrap);
  if (!img || !img->texture) return;
  float w = float(img->width) * sx, h = float(img->height) * sy;
  int col = int(t.alignment) % 3, row = int(t.alignment) / 3;
  float x = col == 0 ? px.x : col == 1 ? px.x + (px.width - w) * 0.5f : px.x + px.width - w;
  float y = row == 0 ? px.y : row == 1 ? px.y + (px.height - h) * 0.5f : px.y + px.height - h;
  ResetShape();
  glUniform1i(u.uTextured, 1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, img->texture);
  glUniform1i(u.uTexture, 0);
  glUniform4f(u.uColor, c.r, c.g, c.b, c.a);
  Quad(ctx, {std::round(x), std::round(y), w, h});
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
  }
  for (const Transform* child : t->children()) DrawNode(ctx, child, uidetail::ChildFrame(frame, child), alpha);
}

}  // namespace

namespace UI {

int Draw(int width, int height) {
  uidetail::SweepTextCache();
  std::vector<Canvas*> list;
  for (Canvas* c : UISystem::canvases())
    if (c->isActiveAndEnabled() && uidetail::RootCanvasOf(c->transform()) == c) list.push_back(c);
  if (list.empty() || !Ready()) return 0;
  std::stable_sort(list.begin(), list.end(), [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  glUseProgram(u.prog);
  glBindVertexArray(u.vao);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glUniform2f(u.uScreen, float(width), float(height));
  DrawContext ctx{1.f, float(width), float(height)};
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
  return ctx.calls;
}

void ReleaseGraphics() {
  uidetail::ReleaseTextCache();
  if (u.ready) {
    glDeleteProgram(u.prog);
    glDeleteBuffers(1, &u.vbo);
    glDeleteVertexArrays(1, &u.vao);
  }
  u = UiGL{};
}

}  // namespace UI
}  // namespace engine
