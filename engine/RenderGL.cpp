// Submitting a draw list to OpenGL 3.3 core: shadow pass, sky, instanced opaque and transparent
// meshes, billboard particles, the UI and the screen flash. Only reached with a window open.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "engine/Platform.h"
#include "engine/RenderInternal.h"
#include "engine/RenderShaders.h"
#include "engine/Renderer.h"
#include "engine/UI.h"
#include "engine/Window.h"

namespace engine {
namespace {

// Side of the square depth texture in texels. The viewport of the shadow pass and the uShadowTexel
// uniform (1/2048) both derive from it, so it can be changed here alone.
constexpr int kShadowMapSize = 2048;

// GL copy of one mesh. A zero vao means its geometry has not been uploaded yet, which is how
// EnsureMesh tells an empty entry from a finished one.
struct MeshGL {
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei indexCount = 0;
};

// Custom shader ids run from 1 to kMaxShaders and index the program arrays directly; the extra
// entry is slot 0, the built-in look.
constexpr int kPrograms = CustomShader::kMaxShaders + 1;
// Frames of timer queries in flight: their results are read when the GL has them, never waited for.
constexpr int kTimerFrames = 4;

// Every GL object the renderer owns, plus the CPU-side record of its state. The default values
// mean "nothing created", so assigning a fresh GLState is enough to make the next Submit build it
// all again.
struct GLState {
  bool ready = false;
  // Set when a built-in program does not build. EnsureReady then gives up at once on later frames
  // instead of compiling and logging again each time.
  bool failed = false;
  // Mesh and shadow programs by custom shader id (0 the built-in look); a custom one that does
  // not build is marked and drawn with the built-in one.
  GLuint meshProgs[kPrograms] = {}, shadowProgs[kPrograms] = {};
  // Remembers a failed custom shader, so it costs one build attempt and one log line rather than
  // one per batch per frame.
  bool progFailed[kPrograms] = {};
  GLuint skyProg = 0, overlayProg = 0, particleProg = 0;
  std::vector<MeshGL> meshes;
  GLuint instanceVbo = 0;
  // Size in bytes of the buffer's current storage, not the amount in use; Upload keeps it up to
  // date.
  size_t instanceCap = 0;
  GLuint particleVao = 0, quadVbo = 0, particleVbo = 0;
  size_t particleCap = 0;
  // Has no attributes. The core profile refuses to draw without a bound vertex array, even when
  // the vertex shader reads no buffers.
  GLuint emptyVao = 0;
  GLuint shadowFbo = 0, shadowTex = 0;
  LightShadows shadowFilter = LightShadows::None;
  bool hasTimer = false;
  GLuint timers[kTimerFrames][4] = {};  // timestamps: frame start, shadow pass start, its end, frame end
  bool timerIssued[kTimerFrames] = {};
  // Ring position of the next slot to write. When that slot is still issued, it is also the oldest
  // one waiting to be read.
  int timerNext = 0;
};
GLState g;

// Wrapper for the built-in programs only: a failure here turns off all rendering. Custom shaders
// call BuildShaderProgram directly, because their failure has a fallback.
GLuint Program(const char* vs, const char* fs, const char* what) {
  GLuint p = detail::BuildShaderProgram(vs, fs, what);
  if (!p) g.failed = true;
  return p;
}

// Returns -1 for a uniform the linker dropped or the shader does not have. GL ignores writes to
// location -1, so the setters can be used on programs that read only some of the uniforms.
GLint U(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }
// Matrix4 is stored column by column, as GL expects, hence no transpose.
void SetMat(GLuint p, const char* n, const Matrix4& m) { glUniformMatrix4fv(U(p, n), 1, GL_FALSE, &m[0][0]); }
void SetVec3(GLuint p, const char* n, const Vector3& v) { glUniform3f(U(p, n), v.x, v.y, v.z); }
void SetRgb(GLuint p, const char* n, const Color& c) { glUniform3f(U(p, n), c.r, c.g, c.b); }

// Marks locations 2 to 13 as advancing once per instance instead of once per vertex. This is
// recorded in the bound vertex array, so it is done once per mesh; the pointers themselves are set
// by PointInstances before each draw.
void SetInstanceLayout() {
  for (GLuint loc = 2; loc <= 13; ++loc) {
    glEnableVertexAttribArray(loc);
    glVertexAttribDivisor(loc, 1);
  }
}

// Aims the per-instance attributes of the bound vertex array at instance `first` of the shared
// buffer. GL 3.3 has no base-instance draw call, so the start is put into the pointers: first = 10
// begins at byte 10 * sizeof(InstanceData). The mesh's vertex array must be bound before the call,
// since the pointers are stored in it.
void PointInstances(int first) {
  glBindBuffer(GL_ARRAY_BUFFER, g.instanceVbo);
  const size_t stride = sizeof(InstanceData);
  const size_t base = size_t(first) * stride;
  // A matrix attribute takes four consecutive locations, one per column of 16 bytes: 2 to 5 for
  // the model matrix.
  for (GLuint col = 0; col < 4; ++col)
    glVertexAttribPointer(2 + col, 4, GL_FLOAT, GL_FALSE, GLsizei(stride),
                          reinterpret_cast<void*>(base + offsetof(InstanceData, model) + col * 16));
  glVertexAttribPointer(6, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(base + offsetof(InstanceData, color)));
  glVertexAttribPointer(7, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(base + offsetof(InstanceData, emission)));
  glVertexAttribPointer(8, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(base + offsetof(InstanceData, anchor)));
  glVertexAttribPointer(9, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(base + offsetof(InstanceData, part)));
  // Four more vec4s at locations 10 to 13 hold the custom shader floats, in the layout
  // Material::PackCustom writes.
  for (GLuint i = 0; i < 4; ++i)
    glVertexAttribPointer(10 + i, 4, GL_FLOAT, GL_FALSE, GLsizei(stride),
                          reinterpret_cast<void*>(base + offsetof(InstanceData, custom) + i * 16));
}

// The mesh shader's two stages for a custom shader's hooks (empty hooks for the built-in look).
std::string MeshVertexSource(const CustomShader* cs) {
  // Order matters: the property defines must precede the hook bodies that use those names, and
  // both hook functions must be defined before the main part that follows them.
  std::string src = shaders::kMeshVertexDecl;
  if (cs) src += cs->Defines(true);
  src += "vec3 ShapeLocal(vec3 p) {\n";
  // An absent hook becomes the identity, so the main part can call it unconditionally.
  src += cs && !cs->hooks().shapeLocal.empty() ? cs->hooks().shapeLocal : std::string("return p;");
  src += "\n}\nvec3 ShapeWorld(vec3 wp) {\n";
  src += cs && !cs->hooks().shapeWorld.empty() ? cs->hooks().shapeWorld : std::string("return wp;");
  src += "\n}\n";
  src += shaders::kMeshVertexMain;
  return src;
}

std::string MeshFragmentSource(const CustomShader* cs) {
  std::string src = shaders::kMeshFragmentDecl;
  if (cs) src += cs->Defines(false);
  src += "void Surface(inout vec4 albedo, inout vec3 emission) {\n";
  // With no hook the body stays empty, and the inout parameters come back unchanged.
  if (cs) src += cs->hooks().surface;
  src += "\n}\n";
  src += shaders::kMeshFragmentMain;
  return src;
}

// The programs of a custom shader, built on first use; the built-in ones when it cannot be built.
int EnsureProgram(int id, const CustomShader* cs) {
  if (id <= 0 || id >= kPrograms || !cs || g.progFailed[id]) return 0;
  if (g.meshProgs[id]) return id;
  const std::string what = "custom " + cs->name();
  const std::string vs = MeshVertexSource(cs);
  GLuint mesh = detail::BuildShaderProgram(vs.c_str(), MeshFragmentSource(cs).c_str(), what.c_str());
  // The shadow program reuses the same vertex source, so geometry moved by ShapeLocal or
  // ShapeWorld casts a shadow of its moved shape.
  GLuint shadow = mesh ? detail::BuildShaderProgram(vs.c_str(), shaders::kShadowFragment, what.c_str()) : 0;
  // Both programs are needed or neither is kept: a mesh program without its shadow partner is
  // deleted, and the shader falls back to slot 0 in both passes.
  if (!mesh || !shadow) {
    if (mesh) glDeleteProgram(mesh);
    g.progFailed[id] = true;
    Log::Error("Shader {} is drawn with the lit shader", cs->name());
    return 0;
  }
  g.meshProgs[id] = mesh;
  g.shadowProgs[id] = shadow;
  return id;
}

// Uploads a mesh on first use and returns its entry. The reference points into g.meshes, which may
// grow on the next call, so use it before asking for another mesh.
MeshGL& EnsureMesh(int id) {
  while (int(g.meshes.size()) <= id) g.meshes.emplace_back();
  MeshGL& m = g.meshes[size_t(id)];
  if (m.vao) return m;
  const MeshData& d = Meshes::Geometry(id);
  glGenVertexArrays(1, &m.vao);
  glBindVertexArray(m.vao);
  glGenBuffers(1, &m.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(d.vertices.size() * sizeof(float)), d.vertices.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Vertices are six tightly packed floats: attribute 0 is the first three, attribute 1 the three
  // from byte 12, with a stride of 24 bytes.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
  glGenBuffers(1, &m.ibo);
  // The index buffer binding is part of the vertex array, so it has to be made while m.vao is
  // bound and needs no rebinding at draw time.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(d.indices.size() * sizeof(uint32_t)), d.indices.data(), GL_STATIC_DRAW);
  m.indexCount = GLsizei(d.indices.size());
  SetInstanceLayout();
  glBindVertexArray(0);
  return m;
}

// Binds the shadow texture to the active texture unit only when the filter changes. Callers that
// need the texture bound must do so themselves afterwards.
void SetShadowFilter(LightShadows s) {
  if (g.shadowFilter == s) return;
  g.shadowFilter = s;
  glBindTexture(GL_TEXTURE_2D, g.shadowTex);
  // Hard and soft alike compare against the four nearest texels and blend the answers: a hard
  // shadow's edge is one texel wide instead of a staircase across a rider's clothes (soft adds a
  // wider kernel in the shader).
  GLint f = GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Creates the shared GL objects on the first frame; later calls return straight away. Custom
// programs and meshes are not made here but when a batch first needs them.
bool EnsureReady() {
  if (g.ready) return true;
  if (g.failed) return false;
  const std::string meshVs = MeshVertexSource(nullptr);
  g.meshProgs[0] = Program(meshVs.c_str(), MeshFragmentSource(nullptr).c_str(), "mesh");
  g.shadowProgs[0] = Program(meshVs.c_str(), shaders::kShadowFragment, "shadow");
  g.skyProg = Program(shaders::kScreenVertex, shaders::kSkyFragment, "sky");
  g.overlayProg = Program(shaders::kScreenVertex, shaders::kOverlayFragment, "overlay");
  g.particleProg = Program(shaders::kParticleVertex, shaders::kParticleFragment, "particle");
  // Checked after all five programs have been tried, so the log names each one that failed, not
  // just the first.
  if (g.failed) {
    Log::Error("Rendering is off: our shaders do not build on this OpenGL driver");
    return false;
  }
  glGenBuffers(1, &g.instanceVbo);
  glGenVertexArrays(1, &g.emptyVao);
  // A driver may expose timestamp queries with zero counter bits, meaning it has no usable clock;
  // timing is then left out entirely.
  GLint timerBits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &timerBits);
  g.hasTimer = timerBits > 0;
  if (g.hasTimer) glGenQueries(kTimerFrames * 4, &g.timers[0][0]);
  else Log::Info("This OpenGL driver has no GPU timer: the renderer reports CPU times only");

  glGenVertexArrays(1, &g.particleVao);
  glBindVertexArray(g.particleVao);
  // Two triangles forming a unit square centred on the origin, as x, y pairs: six vertices per
  // particle.
  const float quad[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  glGenBuffers(1, &g.quadVbo);
  glBindBuffer(GL_ARRAY_BUFFER, g.quadVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glGenBuffers(1, &g.particleVbo);
  glBindBuffer(GL_ARRAY_BUFFER, g.particleVbo);
  // Only the per-instance stepping is set here. The pointers for locations 1 and 2 are set at each
  // particle draw, after the upload.
  for (GLuint loc = 1; loc <= 2; ++loc) {
    glEnableVertexAttribArray(loc);
    glVertexAttribDivisor(loc, 1);
  }
  glBindVertexArray(0);

  glGenTextures(1, &g.shadowTex);
  glBindTexture(GL_TEXTURE_2D, g.shadowTex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kShadowMapSize, kShadowMapSize, 0, GL_DEPTH_COMPONENT,
               GL_UNSIGNED_INT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Makes texture lookups return the result of a depth comparison instead of the depth: 1 where
  // the reference depth is less than or equal to the stored one.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  // Differs from the Hard passed next, so SetShadowFilter does not return early and the new
  // texture gets its filters.
  g.shadowFilter = LightShadows::None;
  SetShadowFilter(LightShadows::Hard);
  glGenFramebuffers(1, &g.shadowFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, g.shadowFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, g.shadowTex, 0);
  // The framebuffer has depth only. Draw and read buffers must be set to none, or GL 3.3 counts it
  // as incomplete for want of a colour attachment.
  GLenum none = GL_NONE;
  glDrawBuffers(1, &none);
  glReadBuffer(GL_NONE);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    Log::Warning("The shadow map cannot be rendered on this driver; shadows are off");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  g.ready = true;
  return true;
}

// Replaces the contents of a streaming buffer and leaves it bound to GL_ARRAY_BUFFER. The storage
// is reallocated on each call, so the GPU can go on reading the old data while the new is written.
void Upload(GLuint vbo, size_t& cap, const void* data, size_t bytes) {
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  if (bytes > cap) {
    // At least doubles, so steady growth does not change the size every frame: with cap 1000, a
    // request for 1200 bytes gives 2000, one for 5000 gives 5000.
    cap = std::max(bytes, cap * 2);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(cap), nullptr, GL_STREAM_DRAW);
  } else {
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(cap), nullptr, GL_STREAM_DRAW);  // orphan last frame's
  }
  if (bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
}

// Reads the timer queries that have come back, oldest first, into the GPU times of `s`.
void ReadTimers(RenderStats& s) {
  if (!g.hasTimer) return;
  for (int i = 0; i < kTimerFrames; ++i) {
    // Starting at timerNext walks the ring from the oldest slot to the newest, so when several
    // have come back the latest frame's times are the ones left in `s`.
    const int slot = (g.timerNext + i) % kTimerFrames;
    if (!g.timerIssued[slot]) continue;
    GLint ready = 0;
    // Only the last of the four timestamps is polled: GL makes query results of one type available
    // in order, so the other three are ready too.
    glGetQueryObjectiv(g.timers[slot][3], GL_QUERY_RESULT_AVAILABLE, &ready);
    // Newer slots cannot be ready before this one. `s` keeps its previous times when nothing has
    // come back.
    if (!ready) break;
    GLuint64 t[4] = {};
    for (int k = 0; k < 4; ++k) glGetQueryObjectui64v(g.timers[slot][k], GL_QUERY_RESULT, &t[k]);
    // Timestamps are in nanoseconds.
    s.shadowGpuSeconds = double(t[2] - t[1]) * 1e-9;
    s.frameGpuSeconds = double(t[3] - t[0]) * 1e-9;
    g.timerIssued[slot] = false;
  }
}

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Draws three vertices with no vertex data, so the bound program's vertex stage has to make up
// their positions. One triangle larger than the screen avoids the diagonal seam of a quad.
void DrawFullScreen(int& calls) {
  glBindVertexArray(g.emptyVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++calls;
}

}  // namespace

// Draws the whole frame into `framebuffer` and fills stats_. The order is fixed: shadow map, sky,
// opaque, transparent, particles, UI, flash. Each step sets the GL state it depends on, and the
// end leaves blending off and no program or vertex array bound.
void Renderer::Submit(const DrawList& L, unsigned framebuffer, int width, int height, bool drawUi) {
  if (!EnsureReady()) return;
  ReadTimers(stats_);
  // A slot whose queries have not come back yet is skipped: this frame goes untimed.
  const int timerSlot = g.hasTimer && !g.timerIssued[g.timerNext] ? g.timerNext : -1;
  if (timerSlot >= 0) glQueryCounter(g.timers[timerSlot][0], GL_TIMESTAMP);
  // With finishPasses_ on, the GPU is drained around each timed section, so the CPU clock covers
  // the GPU work of that section and nothing queued earlier.
  if (finishPasses_) glFinish();
  const auto frameStart = std::chrono::steady_clock::now();
  int calls = 0, shadowCalls = 0, shadowTriangles = 0, mainTriangles = 0;
  // Without a camera no mesh is drawn, so a shadow map would have no use; the same holds with no
  // light or no casters.
  const bool shadows = L.hasCamera && L.hasLight && L.shadows != LightShadows::None && L.shadowCasterBatches() > 0;

  // Our meshes wind counter-clockwise in world terms; the left-handed to GL flip mirrors them.
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);

  // One upload serves the whole frame: shadow, opaque and transparent batches each pick their
  // range of this buffer through `first` and `count`.
  if (!L.instances.empty()) Upload(g.instanceVbo, g.instanceCap, L.instances.data(), L.instances.size() * sizeof(InstanceData));

  if (finishPasses_) glFinish();
  const auto shadowStart = std::chrono::steady_clock::now();
  // Written even when there is no shadow pass, as are the other timestamps, so that an issued slot
  // holds four valid results for ReadTimers.
  if (timerSlot >= 0) glQueryCounter(g.timers[timerSlot][1], GL_TIMESTAMP);
  if (shadows) {
    glBindFramebuffer(GL_FRAMEBUFFER, g.shadowFbo);
    glViewport(0, 0, kShadowMapSize, kShadowMapSize);
    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so writing has to be on before the clear.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    // Both sides of a surface cast, so open or single-sided meshes do not lose their shadow when
    // they face away from the light.
    glDisable(GL_CULL_FACE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes stored depths away from the light, by 1.5 times the surface's slope plus a constant 3
    // units, so surfaces do not shadow themselves.
    glPolygonOffset(1.5f, 3.f);
    int current = -1;
    for (const DrawBatch& b : L.shadow) {
      const int id = EnsureProgram(b.shader, L.customShaders[b.shader]);
      // Compares the program actually used, not the batch's shader: batches whose shaders fell
      // back to 0 share one program and switch nothing.
      if (id != current) {
        current = id;
        GLuint sp = g.shadowProgs[id];
        glUseProgram(sp);
        // The mesh vertex stage places vertices with uViewProj: here that is the light's.
        SetMat(sp, "uViewProj", L.lightViewProjection);
        SetMat(sp, "uLightViewProj", L.lightViewProjection);
        glUniform1f(U(sp, "uTime"), L.time);
      }
      MeshGL& m = EnsureMesh(b.mesh);
      glBindVertexArray(m.vao);
      PointInstances(b.first);
      glDrawElementsInstanced(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr, b.count);
      ++shadowCalls;
      shadowTriangles += m.indexCount / 3 * b.count;
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  if (finishPasses_) glFinish();
  stats_.shadowCpuSeconds = SecondsSince(shadowStart);
  if (timerSlot >= 0) glQueryCounter(g.timers[timerSlot][2], GL_TIMESTAMP);

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  glDepthMask(GL_TRUE);
  glClearColor(L.skyBottom.r, L.skyBottom.g, L.skyBottom.b, 1.f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_BLEND);
  // The sky is drawn without depth test, and with the test off GL writes no depth either, so
  // everything after it lands on top.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glUseProgram(g.skyProg);
  SetRgb(g.skyProg, "uSkyTop", L.skyTop);
  SetRgb(g.skyProg, "uSkyBottom", L.skyBottom);
  DrawFullScreen(calls);
  mainTriangles += 1;

  if (L.hasCamera) {
    const Matrix4 viewProj = L.projection * L.view;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // 0 for no shadows, 1 for hard, 2 for soft.
    const int shadowMode = shadows ? (L.shadows == LightShadows::Soft ? 2 : 1) : 0;
    glActiveTexture(GL_TEXTURE0);
    SetShadowFilter(L.shadows == LightShadows::Soft ? LightShadows::Soft : LightShadows::Hard);
    // Needed even right after SetShadowFilter, which leaves the binding alone when the filter has
    // not changed.
    glBindTexture(GL_TEXTURE_2D, g.shadowTex);
    // Uniform values stay with their program, so each program gets the frame's values once, on
    // first use. The array is local because camera and light differ between calls.
    bool prepared[kPrograms] = {};
    auto useProgram = [&](int id) {
      GLuint p = g.meshProgs[id];
      glUseProgram(p);
      if (prepared[id]) return p;
      prepared[id] = true;
      SetMat(p, "uViewProj", viewProj);
      SetMat(p, "uLightViewProj", L.lightViewProjection);
      glUniform1f(U(p, "uTime"), L.time);
      // With no light the direct part is black at zero intensity and ambient goes to 1, so a scene
      // without a light still shows its colours.
      SetVec3(p, "uLightDir", L.hasLight ? L.lightDirection : Vec3::down);
      SetRgb(p, "uLightColor", L.hasLight ? L.lightColor : Color::Black());
      glUniform1f(U(p, "uLightIntensity"), L.hasLight ? L.lightIntensity : 0.f);
      SetRgb(p, "uSkyTop", L.skyTop);
      SetRgb(p, "uSkyBottom", L.skyBottom);
      glUniform1f(U(p, "uAmbient"), L.hasLight ? L.ambientIntensity : 1.f);
      SetVec3(p, "uCameraPos", L.cameraPosition);
      glUniform1i(U(p, "uShadows"), shadowMode);
      glUniform1f(U(p, "uShadowStrength"), L.shadowStrength);
      glUniform1f(U(p, "uShadowBias"), L.shadowBias);
      glUniform1f(U(p, "uShadowNormalOffset"), L.shadowNormalOffset);
      glUniform1f(U(p, "uShadowTexel"), 1.f / kShadowMapSize);
      glUniform1i(U(p, "uShadowMap"), 0);
      return p;
    };

    // Draws batches in list order, switching program only when it changes. The caller sets
    // blending and depth writing; culling, uLit and uReceiveShadows are set per batch.
    auto drawBatches = [&](const std::vector<DrawBatch>& batches) {
      int current = -1;
      GLint uLit = -1, uReceive = -1;
      for (const DrawBatch& b : batches) {
        // Such a batch casts a shadow but is not itself seen.
        if (b.shadowOnly) continue;
        const int id = EnsureProgram(b.shader, L.customShaders[b.shader]);
        if (id != current) {
          current = id;
          GLuint p = useProgram(id);
          // Locations belong to one program, so they are looked up again after each switch.
          uLit = U(p, "uLit");
          uReceive = U(p, "uReceiveShadows");
        }
        MeshGL& m = EnsureMesh(b.mesh);
        if (b.doubleSided) glDisable(GL_CULL_FACE);
        else glEnable(GL_CULL_FACE);
        glUniform1i(uLit, b.lit ? 1 : 0);
        glUniform1i(uReceive, b.receiveShadows ? 1 : 0);
        glBindVertexArray(m.vao);
        PointInstances(b.first);
        glDrawElementsInstanced(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr, b.count);
        ++calls;
        mainTriangles += m.indexCount / 3 * b.count;
      }
    };
    glDepthMask(GL_TRUE);
    drawBatches(L.opaque);
    if (!L.transparent.empty()) {
      glEnable(GL_BLEND);
      // Alpha is blended separately so that the target collects coverage: a source alpha of 0.5
      // over 0 gives 0.5, and over 1 stays 1.
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      // Transparent surfaces are still hidden by opaque ones but do not hide each other, so their
      // look depends on the order of the list.
      glDepthMask(GL_FALSE);
      drawBatches(L.transparent);
    }

    if (!L.particles.empty() || !L.additiveParticles.empty()) {
      glEnable(GL_BLEND);
      glDepthMask(GL_FALSE);
      glDisable(GL_CULL_FACE);
      glUseProgram(g.particleProg);
      SetMat(g.particleProg, "uViewProj", viewProj);
      // The camera's right and up axes in world space, from which the particle shader can turn
      // each quad to face the view.
      SetVec3(g.particleProg, "uCamRight", L.cameraRotation * Vec3::right);
      SetVec3(g.particleProg, "uCamUp", L.cameraRotation * Vec3::up);
      glBindVertexArray(g.particleVao);
      const size_t stride = sizeof(ParticleInstance);
      auto drawParticles = [&](const std::vector<ParticleInstance>& ps) {
        if (ps.empty()) return;
        // The second call replaces the buffer's contents while the first draw may still be
        // pending. Upload gives the buffer new storage each time, so that draw keeps its own data.
        Upload(g.particleVbo, g.particleCap, ps.data(), ps.size() * stride);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(offsetof(ParticleInstance, position)));
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), reinterpret_cast<void*>(offsetof(ParticleInstance, color)));
        glDrawArraysInstanced(GL_TRIANGLES, 0, 6, GLsizei(ps.size()));
        ++calls;
        mainTriangles += 2 * int(ps.size());
      };
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      drawParticles(L.particles);
      // Adds colour on top of what is there, so the order of these particles does not matter; the
      // target's alpha is left as it was.
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      drawParticles(L.additiveParticles);
    }
  }

  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // Turned back on so that depth writing is not left off for whatever clears or draws next.
  glDepthMask(GL_TRUE);
  glBindVertexArray(0);
  stats_.uiTriangles = 0;
  stats_.uiDrawCalls = drawUi ? UI::Draw(width, height, &stats_.uiTriangles) : 0;

  if (L.flash.a > 0.f) {
    glEnable(GL_BLEND);
    // Drawn after the UI and so tints it as well. The zero and one factors keep the target's alpha
    // unchanged.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    glUseProgram(g.overlayProg);
    glUniform4f(U(g.overlayProg, "uColor"), L.flash.r, L.flash.g, L.flash.b, Mathf::Clamp01(L.flash.a));
    DrawFullScreen(calls);
    mainTriangles += 1;
  }
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glUseProgram(0);
  if (timerSlot >= 0) {
    glQueryCounter(g.timers[timerSlot][3], GL_TIMESTAMP);
    // Marked only once all four timestamps are written. The ring advances only after a timed
    // frame; a skipped frame tries the same slot again.
    g.timerIssued[timerSlot] = true;
    g.timerNext = (timerSlot + 1) % kTimerFrames;
  }
  if (finishPasses_) glFinish();
  stats_.frameCpuSeconds = SecondsSince(frameStart);
  // UI draw calls are not part of this sum; they are reported in uiDrawCalls.
  stats_.drawCalls = calls + shadowCalls;
  stats_.shadowDrawCalls = shadowCalls;
  stats_.shadowTriangles = shadowTriangles;
  stats_.mainTriangles = mainTriangles;
  stats_.instances = int(L.instances.size());
  stats_.particles = int(L.particles.size() + L.additiveParticles.size());
}

// Draws each pending screenshot into its own off-screen framebuffer by building a draw list at
// that size and running the normal Submit on it.
void Renderer::ProcessCaptures(int width, int height) {
  for (const ScreenCapture::Request& r : ScreenCapture::TakePending()) {
    GLint maxSize = 4096;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    int s = r.superSize;
    while (s > 1 && (width * s > maxSize || height * s > maxSize)) --s;
    if (s != r.superSize)
      Log::Warning("Screenshot {} taken at {}x the window size: {}x is more than this driver can draw", r.path.string(), s, r.superSize);
    int w = width * s, h = height * s;
    GLuint fbo = 0, rb[2] = {0, 0};
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(2, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      // Submit overwrites stats_, so the window frame's figures are put back and screenshots do
      // not show up in them.
      RenderStats keep = stats_;
      Submit(BuildDrawList(w, h), fbo, w, h, r.withUi);
      stats_ = keep;
      std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      // Rows come without padding, so a row is exactly w * 4 bytes, as the crop below assumes.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      // Blending can leave other alpha values in the target; the picture is written fully opaque.
      for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
      if (r.aspect > 0.f) {
        // The middle of the frame at the asked shape.
        int cw = w, ch = h;
        // Cuts the side that is too long. From 1920x1080, an aspect of 1 gives 1080x1080 starting
        // at x = 420, and an aspect of 2 gives 1920x960 starting at y = 60. The minimum of 1 keeps
        // extreme aspects from producing an empty picture.
        if (float(w) / float(h) > r.aspect) cw = std::max(1, int(float(h) * r.aspect));
        else ch = std::max(1, int(float(w) / r.aspect));
        const int x0 = (w - cw) / 2, y0 = (h - ch) / 2;
        std::vector<uint8_t> cut(size_t(cw) * size_t(ch) * 4);
        for (int y = 0; y < ch; ++y)
          std::copy_n(pixels.begin() + (ptrdiff_t(y0 + y) * w + x0) * 4, size_t(cw) * 4, cut.begin() + ptrdiff_t(y) * cw * 4);
        ScreenCapture::WritePng(r.path, cw, ch, cut.data(), true);
      } else {
        ScreenCapture::WritePng(r.path, w, h, pixels.data(), true);
      }
    } else {
      Log::Error("Screenshot {} not taken: an off-screen picture of {}x{} cannot be made", r.path.string(), w, h);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(2, rb);
    glDeleteFramebuffers(1, &fbo);
  }
  // The captures built their lists for their own sizes, so the list is built once more for the
  // window's size.
  BuildDrawList(width, height);
}

// Deletes the GL objects and resets all state, including the failure marks, so a later Submit
// starts over and tries every shader again. Needs the GL context still current when anything was
// created.
void Renderer::ReleaseGraphics() {
  if (g.ready) {
    // Entries never uploaded hold zero names, which the glDelete calls ignore.
    for (MeshGL& m : g.meshes) {
      glDeleteVertexArrays(1, &m.vao);
      glDeleteBuffers(1, &m.vbo);
      glDeleteBuffers(1, &m.ibo);
    }
    for (int i = 0; i < kPrograms; ++i) {
      if (g.meshProgs[i]) glDeleteProgram(g.meshProgs[i]);
      if (g.shadowProgs[i]) glDeleteProgram(g.shadowProgs[i]);
    }
    GLuint progs[] = {g.skyProg, g.overlayProg, g.particleProg};
    for (GLuint p : progs) glDeleteProgram(p);
    glDeleteBuffers(1, &g.instanceVbo);
    glDeleteBuffers(1, &g.quadVbo);
    glDeleteBuffers(1, &g.particleVbo);
    glDeleteVertexArrays(1, &g.particleVao);
    glDeleteVertexArrays(1, &g.emptyVao);
    glDeleteFramebuffers(1, &g.shadowFbo);
    glDeleteTextures(1, &g.shadowTex);
    if (g.hasTimer) glDeleteQueries(kTimerFrames * 4, &g.timers[0][0]);
  }
  g = GLState{};
  UI::ReleaseGraphics();
}

}  // namespace engine

namespace engine::detail {

namespace {
GLuint CompileShader(GLenum type, const char* body, const char* what) {
  GLuint s = glCreateShader(type);
  // GL reads the two strings as one source, with the header first.
  const char* parts[2] = {shaders::kHeader, body};
  glShaderSource(s, 2, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    Log::Error("The {} shader does not compile: {}", what, log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}
}  // namespace

unsigned BuildShaderProgram(const char* vertexBody, const char* fragmentBody, const char* what) {
  GLuint v = CompileShader(GL_VERTEX_SHADER, vertexBody, what);
  GLuint f = CompileShader(GL_FRAGMENT_SHADER, fragmentBody, what);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Attached shaders are only flagged for deletion here; GL frees them when the program that holds
  // them is deleted.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    Log::Error("The {} shader does not link: {}", what, log);
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

}  // namespace engine::detail
