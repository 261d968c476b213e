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
  float shadowStrength = 0.8f, shadowBias = 0.003f;
  Matrix4 lightViewProjection{1.f};
  Color flash = Color::Clear();

  float time = 0.f;  // game time, for shaders that move
  // The custom shaders this list uses, by id.
  const CustomShader* customShaders[CustomShader::kMaxShaders + 1] = {};

  std::vector<InstanceData> instances;
  std::vector<DrawBatch> opaque;       // grouped by mesh and state
  std::vector<DrawBatch> transparent;  // back to front, neighbours with equal state merged
  std::vector<ParticleInstance> particles;          // alpha blended
  std::vector<ParticleInstance> additiveParticles;  // added

  int shadowCasterBatches() const;
  // Draw calls submitting this list costs (sky, shadow pass, opaque, transparent, particles, flash).
  int drawCalls() const;
  int objectCount() const { return int(instances.size()); }
};

struct RenderStats {
  int drawCalls = 0;    // 3D draw calls of the last frame
  int uiDrawCalls = 0;  // UI draw calls of the last frame
  int instances = 0;
  int particles = 0;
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
};

}  // namespace engine
