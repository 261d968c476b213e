// The renderer: a System that, in the frame's render pass, builds a draw list from the live
// mesh renderers, particle systems, light, sky and camera, and submits it to OpenGL 3.3 with
// instancing. Building the list needs no GL (benchmarks and tests build it headless); with no
// window open the render pass returns at once and nothing is built or drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Engine.h"
#include "engine/Particles.h"
#include "engine/Math.h"
#include "engine/Render.h"

namespace engine {

class MeshRenderer;
class ParticleSystem;
class Camera;

// One instance of a mesh: its world matrix and the material values the shader reads.
struct InstanceData {
  Matrix4 model;
  Color color;     // _BaseColor with _Alpha applied
  Color emission;  // _EmissionColor rgb, _Smoothness in a
  Vector4 anchor;  // xyz: the renderer's object in world space
  Vector4 part;    // a multi-part renderer's per-part data
  float custom[CustomShader::kMaxFloats];  // the custom shader's properties, packed
};

// One billboard particle.
struct ParticleInstance {
  Vector3 position;  // world
  float size;
  Color color;
};

// Instances of one mesh drawn with the same shader state, in one instanced draw.
struct DrawBatch {
  int mesh = 0;
  int shader = 0;  // custom shader id; 0 the built-in one
  bool lit = true;
  bool transparent = false;
  bool doubleSided = false;
  bool receiveShadows = true;
  bool castShadows = true;
  // Drawn in the shadow map only: off screen, but its shadow may fall where the camera looks.
  bool shadowOnly = false;
  // The mesh drawn in the shadow map: a coarser version of `mesh` (the same shape).
  int shadowMesh = 0;
  int first = 0;  // into DrawList::instances
  int count = 0;
};

struct DrawList {
  bool hasCamera = false;
  int width = 0, height = 0;
  Matrix4 view{1.f}, projection{1.f};
  Vector3 cameraPosition{0.f};
  Quaternion cameraRotation{1.f, 0.f, 0.f, 0.f};

  Color skyTop, skyBottom;
  float ambientIntensity = 0.45f;
  bool hasLight = false;
  Vector3 lightDirection{0.f, -1.f, 0.f};
  Color lightColor = Color::White();
  float lightIntensity = 1.f;
  LightShadows shadows = LightShadows::None;
  float shadowStrength = 0.8f;
  // Depth bias in the shadow map's depth units, and how far a receiving point is moved out along
  // its normal (world units) before its shadow-map lookup.
  float shadowBias = 0.f, shadowNormalOffset = 0.f;
  Matrix4 lightViewProjection{1.f};
  Color flash = Color::Clear();

  float time = 0.f;  // game time, for shaders that move
  // The custom shaders this list uses, by id.
  const CustomShader* customShaders[CustomShader::kMaxShaders + 1] = {};

  std::vector<InstanceData> instances;
  std::vector<DrawBatch> opaque;       // grouped by mesh and state
  std::vector<DrawBatch> transparent;  // back to front, neighbours with equal state merged
  std::vector<DrawBatch> shadow;       // the shadow pass: runs of `opaque` casters, coarse meshes
  std::vector<ParticleInstance> particles;          // alpha blended
  std::vector<ParticleInstance> additiveParticles;  // added

  // Instances left out of this list: off screen and casting no shadow where the shadow map sees.
  int culled = 0;

  int shadowCasterBatches() const;
  // Draw calls submitting this list costs (sky, shadow pass, opaque, transparent, particles, flash).
  int drawCalls() const;
  int objectCount() const { return int(instances.size()); }
};

// What the last frame submitted, by pass: the shadow map, the main view (sky, meshes, particles,
// the flash) and the UI.
struct RenderStats {
  int drawCalls = 0;    // 3D draw calls of the last frame (shadow pass and main view)
  int uiDrawCalls = 0;  // UI draw calls of the last frame
  int shadowDrawCalls = 0;
  int instances = 0;
  int particles = 0;
  int shadowTriangles = 0;
  int mainTriangles = 0;
  int uiTriangles = 0;
  int triangles() const { return shadowTriangles + mainTriangles + uiTriangles; }
  // CPU seconds spent issuing the shadow pass and the whole frame. A driver may do the drawing
  // itself later (a software one does it when the frame is shown), so these are the cost of the
  // calls, not of the pixels, unless `Renderer::SetFinishPasses(true)` waits for each pass.
  double shadowCpuSeconds = 0.0;
  double frameCpuSeconds = 0.0;
  // GPU seconds of the shadow pass and of the whole frame, from timer queries read a few frames
  // later (no stall); negative while none has come back or when the driver has no timer.
  double shadowGpuSeconds = -1.0;
  double frameGpuSeconds = -1.0;
};

class Renderer final : public System {
 public:
  // The renderer of the running engine, added to it on first use.
  static Renderer& Instance();

  void Render() override;
  int Order() const override { return 100; }

  // Gathers this frame's draw list for a viewport of width x height pixels (no GL calls).
  const DrawList& BuildDrawList(int width, int height);
  const DrawList& drawList() const { return list_; }
  const RenderStats& stats() const { return stats_; }

  // Registration by the components themselves.
  static void Register(MeshRenderer* r);
  static void Unregister(MeshRenderer* r);
  static void Register(SkinnedMeshRenderer* r);
  static void Unregister(SkinnedMeshRenderer* r);
  static void Register(Light* l);
  static void Unregister(Light* l);
  static void Register(SkyGradient* s);
  static void Unregister(SkyGradient* s);
  // The light used for lighting: the first enabled light on an active object.
  static Light* ActiveLight();

  // Frees GL resources (the window calls this before its context goes away).
  static void ReleaseGraphics();

  // For measuring: wait for the GL to finish the shadow pass and the frame, so the CPU times in
  // `stats()` include the drawing itself. Off in the game (it stalls the pipeline).
  void SetFinishPasses(bool on) { finishPasses_ = on; }
  // For measuring: every mesh drawn at its finest in the main view and the shadow map, and nothing
  // left out for being off screen.
  void SetFullDetail(bool on) { fullDetail_ = on; }

 private:
  void Submit(const DrawList& list, unsigned framebuffer, int width, int height, bool drawUi);
  void ProcessCaptures(int width, int height);
  DrawList list_;
  RenderStats stats_;
  struct Scratch {
    uint64_t key;
    int index;
    float depth;
  };
  std::vector<Scratch> scratch_;
  std::vector<InstanceData> gathered_;

  uint64_t lastKey_ = ~0ull;
  bool finishPasses_ = false;
  bool fullDetail_ = false;
};

}  // namespace engine
