// Building the frame's draw list: no GL here, so it runs (and is measured) headless.
#include "engine/Renderer.h"

#include <algorithm>

#include "engine/Camera.h"
#include "engine/Effects.h"
#include "engine/Particles.h"
#include "engine/Platform.h"
#include "engine/Time.h"
#include "engine/RenderInternal.h"
#include "engine/Window.h"

namespace engine {
namespace {
std::vector<MeshRenderer*> g_renderers;
std::vector<SkinnedMeshRenderer*> g_skinned;
std::vector<Light*> g_lights;
std::vector<SkyGradient*> g_skies;

// A batch's state as a sort key, most significant first: transparency, custom shader, shadow
// casting, the shadow-map mesh, the main view's state, the mesh. Opaque instances sorted by it lie
// in one run per shader and shadow-map mesh, so the shadow pass draws each such run in one call
// whatever detail levels the main view split it into.
constexpr uint64_t kMeshMask = 0xffff;  // 16 bits of mesh id, shadow-map mesh at kShadowMeshShift
constexpr uint64_t kShadowOnly = 1ull << 16, kReceive = 1ull << 17, kDoubleSided = 1ull << 18, kLit = 1ull << 19;
constexpr int kShadowMeshShift = 20;
constexpr uint64_t kCast = 1ull << 36;
constexpr int kShaderShift = 37;  // 4 bits of custom shader id
constexpr uint64_t kTransparent = 1ull << 41;

constexpr float kShadowMapTexels = 2048.f;

// A round mesh whose radius covers fewer pixels (or shadow-map texels) than these is drawn one or
// two detail levels coarser: 12 slices round a circle of 12 pixels, or 8 round one of 5, stray
// from the true circle by less than half a pixel, as 24 slices do round a circle of 50.
constexpr float kLevel1BelowPixels = 12.f;
constexpr float kLevel2BelowPixels = 5.f;

int LevelForPixels(float radius) {
  return radius >= kLevel1BelowPixels ? 0 : radius >= kLevel2BelowPixels ? 1 : 2;
}

// How an instance is seen: in the camera's view, casting into the shadow map, and the detail
// levels of its round mesh on screen and (off screen) in the shadow map.
struct Sight {
  bool inView = false;
  bool casts = false;
  bool rounded = false;
  int level = 0;
  int offScreenLevel = 0;
};

}  // namespace

Renderer& Renderer::Instance() { return Engine::Get().GetSystem<Renderer>(); }

void Renderer::Register(MeshRenderer* r) {
  detail::EnsureSystem<Renderer>();
  detail::AddUnique(g_renderers, r);
}
void Renderer::Unregister(MeshRenderer* r) { detail::EraseValue(g_renderers, r); }
void Renderer::Register(SkinnedMeshRenderer* r) {
  detail::EnsureSystem<Renderer>();
  detail::AddUnique(g_skinned, r);
}
void Renderer::Unregister(SkinnedMeshRenderer* r) { detail::EraseValue(g_skinned, r); }
void Renderer::Register(Light* l) {
  detail::EnsureSystem<Renderer>();
  detail::AddUnique(g_lights, l);
}
void Renderer::Unregister(Light* l) { detail::EraseValue(g_lights, l); }
void Renderer::Register(SkyGradient* s) {
  detail::EnsureSystem<Renderer>();
  detail::AddUnique(g_skies, s);
}
void Renderer::Unregister(SkyGradient* s) { detail::EraseValue(g_skies, s); }

Light* Renderer::ActiveLight() {
  for (Light* l : g_lights)
    if (l->isActiveAndEnabled()) return l;
  return nullptr;
}

int DrawList::shadowCasterBatches() const {
  if (!hasLight || shadows == LightShadows::None) return 0;
  return int(shadow.size());
}

int DrawList::drawCalls() const {
  if (!hasCamera) return 1;  // the background only
  int shadowOnly = 0;
  for (const DrawBatch& b : opaque) shadowOnly += b.shadowOnly ? 1 : 0;
  return 1 + shadowCasterBatches() + int(opaque.size()) - shadowOnly + int(transparent.size()) +
         (particles.empty() ? 0 : 1) +
         (additiveParticles.empty() ? 0 : 1) + (flash.a > 0.f ? 1 : 0);
}

const DrawList& Renderer::BuildDrawList(int width, int height) {
  DrawList& L = list_;
  L.width = width;
  L.height = height;
  L.instances.clear();
  L.opaque.clear();
  L.transparent.clear();
  L.shadow.clear();
  L.particles.clear();
  L.additiveParticles.clear();
  L.culled = 0;
  L.flash = Effects::Flash();
  L.time = Time::time();
  for (auto& cs : L.customShaders) cs = nullptr;

  SkyGradient* sky = nullptr;
  for (SkyGradient* s : g_skies)
    if (s->isActiveAndEnabled()) {
      sky = s;
      break;
    }
  Camera* cam = Camera::main();
  L.hasCamera = cam != nullptr;
  if (sky) {
    L.skyTop = sky->top;
    L.skyBottom = sky->bottom;
    L.ambientIntensity = sky->ambientIntensity;
  } else {
    Color bg = cam ? cam->backgroundColor : Color(0.2f, 0.25f, 0.3f, 1.f);
    L.skyTop = L.skyBottom = bg;
    L.ambientIntensity = 0.45f;
  }
  if (!cam) return L;

  float aspect = height > 0 ? float(width) / float(height) : 1.f;
  L.view = cam->ViewMatrix();
  L.projection = cam->ProjectionMatrix(aspect);
  L.cameraPosition = cam->transform()->position();
  L.cameraRotation = cam->transform()->rotation();
  Vector3 camForward = L.cameraRotation * Vec3::forward;

  Light* light = ActiveLight();
  L.hasLight = light != nullptr;
  float shadowTexelsPerUnit = 0.f;
  if (light) {
    L.lightDirection = glm::normalize(light->direction());
    L.lightColor = light->color;
    L.lightIntensity = light->intensity;
    L.shadows = light->shadows;
    L.shadowStrength = Mathf::Clamp01(light->shadowStrength);
    if (light->shadows != LightShadows::None) {
      float radius = std::max(light->shadowDistance, 1.f) * 0.5f;
      shadowTexelsPerUnit = kShadowMapTexels / (2.f * radius);
      Vector3 centre = L.cameraPosition + camForward * radius;
      Vector3 up = std::fabs(L.lightDirection.y) > 0.99f ? Vec3::forward : Vec3::up;
      Quaternion rot = LookRotation(L.lightDirection, up);
      // Snap the centre to shadow-map texels so shadows do not crawl as the camera moves.
      glm::mat3 toLight = glm::mat3_cast(glm::inverse(rot));
      Vector3 lc = toLight * centre;
      float texel = 2.f * radius / kShadowMapTexels;
      lc.x = std::floor(lc.x / texel) * texel;
      lc.y = std::floor(lc.y / texel) * texel;
      centre = glm::mat3_cast(rot) * lc;
      Vector3 eye = centre - L.lightDirection * (radius * 3.f);
      Matrix4 world = glm::translate(Matrix4(1.f), eye) * glm::mat4_cast(rot);
      Matrix4 view = glm::scale(Matrix4(1.f), Vector3(1.f, 1.f, -1.f)) * glm::inverse(world);
      constexpr float kNear = 0.1f;
      const float far = radius * 6.f;
      L.lightViewProjection = glm::ortho(-radius, radius, -radius, radius, kNear, far) * view;
      // The bias is given in metres; the map stores depth over the light's whole range.
      L.shadowBias = std::max(light->shadowBias, 0.f) / (far - kNear);
      L.shadowNormalOffset = 1.5f * texel;
    }
  } else {
    L.shadows = LightShadows::None;
  }

  // Gather instances with a batching key; opaque ones are then grouped by key, transparent ones
  // ordered far to near.
  scratch_.clear();
  std::vector<InstanceData>& gathered = gathered_;
  gathered.clear();
  // Where an instance is drawn. In view: its mesh at the detail its size on screen needs, and in
  // the shadow map one level coarser (the map has about as many texels to a metre as the screen
  // has pixels where the stage is, and a shadow shows only the outline). Off screen: only into the
  // shadow map, at the level its size in texels needs, and only when it casts inside what the map
  // covers; otherwise it is left out.
  const bool reduce = !fullDetail_;
  const bool casting = L.hasLight && L.shadows != LightShadows::None;
  const Frustum viewVolume(L.projection * L.view);
  const Frustum lightVolume(L.lightViewProjection);
  const float pixelsAtUnitDepth = L.projection[1][1] * 0.5f * float(height);
  auto look = [&](int mesh, const Matrix4& model, const Material* m, bool cast) {
    Sight s;
    if (!reduce) {
      s.inView = true;
      return s;
    }
    const float reach = m->customShader ? m->customShader->vertexReach() : 0.f;
    const float lx = glm::length(Vector3(model[0])), ly = glm::length(Vector3(model[1]));
    const float lz = glm::length(Vector3(model[2]));
    const Vector3 centre(model[3]);
    const Meshes::MeshInfo& info = Meshes::Info(mesh);
    const float bound = info.radius * std::max({lx, ly, lz}) + std::max(reach, 0.f);
    s.inView = reach < 0.f || !viewVolume.Outside(centre, bound);
    // In view it is drawn into the shadow map with its batch anyway; off screen only if it casts there.
    s.casts = casting && cast && !m->transparent() && (s.inView || !lightVolume.Outside(centre, bound));
    s.rounded = info.rounded;
    if (!s.rounded || (!s.inView && !s.casts)) return s;
    const float roundRadius = 0.5f * std::max(lx, lz);  // across the unit mesh's round section
    const float depth = glm::dot(centre - L.cameraPosition, camForward) - bound;
    s.level = depth > 1e-3f ? LevelForPixels(roundRadius * pixelsAtUnitDepth / depth) : 0;
    s.offScreenLevel = std::max(1, LevelForPixels(roundRadius * shadowTexelsPerUnit));
    return s;
  };
  auto stateKey = [&](int mesh, const Material* m, bool receive, bool cast) {
    int shader = 0;
    if (m->customShader && m->customShader->id() > 0) {
      shader = m->customShader->id();
      L.customShaders[shader] = m->customShader.get();
    }
    const bool lit = shader > 0 || m->shader == Material::Shader::Lit;
    return (uint64_t(mesh) & kMeshMask) | (lit ? kLit : 0) | (m->doubleSided ? kDoubleSided : 0) | (receive ? kReceive : 0) |
           (cast ? kCast : 0) | (uint64_t(shader) << kShaderShift) | (m->transparent() ? kTransparent : 0);
  };
  auto placedKey = [&](int mesh, const Sight& s, const Material* m, bool receive, bool cast) {
    int drawn = mesh, shadowMesh = mesh;
    if (reduce && s.rounded) {
      const Meshes::MeshInfo& info = Meshes::Info(mesh);
      if (s.inView) {
        drawn = info.coarser[s.level];
        shadowMesh = info.coarser[std::min(s.level + 1, Meshes::kDetailLevels - 1)];
      } else {
        drawn = shadowMesh = info.coarser[s.offScreenLevel];
      }
    }
    return stateKey(drawn, m, receive, cast) | (s.inView ? 0 : kShadowOnly) |
           ((uint64_t(shadowMesh) & kMeshMask) << kShadowMeshShift);
  };
  float packed[CustomShader::kMaxFloats];
  auto add = [&](uint64_t key, const Matrix4& model, Color color, const Material* m, Vector3 anchor, Vector4 part,
                 const float* custom) {
    float depth = 0.f;
    if (key & kTransparent) depth = glm::dot(Vector3(model[3]) - L.cameraPosition, camForward);
    scratch_.push_back({key, int(gathered.size()), depth});
    InstanceData& d = gathered.emplace_back();
    d.model = model;
    d.color = color;
    d.emission = m->shaderEmission();
    d.anchor = Vector4(anchor, 1.f);
    d.part = part;
    std::copy(custom, custom + CustomShader::kMaxFloats, d.custom);
  };
  for (MeshRenderer* r : g_renderers) {
    if (!r->isActiveAndEnabled()) continue;
    const Material* m = r->sharedMaterial();
    Vector3 scale;
    int mesh = Meshes::MeshIdFor(r->mesh, &scale);
    Matrix4 model = r->transform()->localToWorldMatrix();
    model[0] *= scale.x;
    model[1] *= scale.y;
    model[2] *= scale.z;
    const Sight sight = look(mesh, model, m, r->castShadows);
    if (!sight.inView && !sight.casts) {
      ++L.culled;
      continue;
    }
    m->PackCustom(packed);
    add(placedKey(mesh, sight, m, r->receiveShadows, r->castShadows), model, m->shaderBaseColor(), m,
        Vector3(model[3]), Vector4(0.f), packed);
  }
  for (SkinnedMeshRenderer* r : g_skinned) {
    if (!r->isActiveAndEnabled()) continue;
    const Material* m = r->sharedMaterial();
    const Color base = m->shaderBaseColor();
    const Vector3 anchor = r->transform()->position();
    m->PackCustom(packed);  // once for the whole body
    for (const SkinnedMeshRenderer::Part& part : r->parts()) {
      Transform* bone = part.bone.get();
      if (!bone) continue;
      const Matrix4& boneMatrix = bone->localToWorldMatrix();
      // A bone scaled to nothing hides what hangs on it.
      if (glm::dot(Vector3(boneMatrix[0]), Vector3(boneMatrix[0])) < 1e-12f) continue;
      const Matrix4 model = boneMatrix * part.offset;
      // Each part at its own detail: a body's eyes need far fewer slices than its head.
      const Sight sight = look(part.meshId, model, m, r->castShadows);
      if (!sight.inView && !sight.casts) {
        ++L.culled;
        continue;
      }
      Color c{base.r * part.color.r, base.g * part.color.g, base.b * part.color.b, base.a * part.color.a};
      add(placedKey(part.meshId, sight, m, r->receiveShadows, r->castShadows), model, c, m, anchor, part.data,
          packed);
    }
  }
  auto split = std::partition(scratch_.begin(), scratch_.end(), [](const Scratch& s) { return !(s.key & kTransparent); });
  std::sort(scratch_.begin(), split, [](const Scratch& a, const Scratch& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  });
  std::sort(split, scratch_.end(), [](const Scratch& a, const Scratch& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.index < b.index;
  });
  auto emit = [&](std::vector<DrawBatch>& into, const Scratch& s) {
    uint64_t state = s.key & ~kTransparent;
    if (!into.empty()) {
      DrawBatch& last = into.back();
      if (lastKey_ == state && last.first + last.count == int(L.instances.size())) {
        ++last.count;
        L.instances.push_back(gathered[size_t(s.index)]);
        return;
      }
    }
    DrawBatch b;
    b.mesh = int(state & kMeshMask);
    b.lit = state & kLit;
    b.doubleSided = state & kDoubleSided;
    b.receiveShadows = state & kReceive;
    b.castShadows = state & kCast;
    b.shader = int((state >> kShaderShift) & 0xf);
    b.transparent = (s.key & kTransparent) != 0;
    b.shadowOnly = (state & kShadowOnly) != 0;
    b.shadowMesh = int((state >> kShadowMeshShift) & kMeshMask);
    b.first = int(L.instances.size());
    b.count = 1;
    into.push_back(b);
    lastKey_ = state;
    L.instances.push_back(gathered[size_t(s.index)]);
  };
  for (auto it = scratch_.begin(); it != split; ++it) emit(L.opaque, *it);
  lastKey_ = ~0ull;
  for (auto it = split; it != scratch_.end(); ++it) emit(L.transparent, *it);
  lastKey_ = ~0ull;
  // Transparent objects cast no shadows.
  for (DrawBatch& b : L.transparent) b.castShadows = false;
  // The shadow pass: neighbouring casters with the same shader and shadow-map mesh in one call.
  L.shadow.clear();
  if (casting)
    for (const DrawBatch& b : L.opaque) {
      if (!b.castShadows) continue;
      if (!L.shadow.empty()) {
        DrawBatch& last = L.shadow.back();
        if (last.shader == b.shader && last.mesh == b.shadowMesh && last.first + last.count == b.first) {
          last.count += b.count;
          continue;
        }
      }
      DrawBatch s = b;
      s.mesh = s.shadowMesh;
      s.shadowOnly = true;
      L.shadow.push_back(s);
    }

  for (ParticleSystem* p : ParticleSimulation::systems()) {
    if (!p->isActiveAndEnabled()) continue;
    p->AppendInstances(p->additive ? L.additiveParticles : L.particles);
  }
  return L;
}

void Renderer::Render() {
  if (!Window::IsOpen()) {
    // Nothing to show: screenshots asked for meanwhile cannot be honoured.
    if (ScreenCapture::HasPending()) ScreenCapture::TakePending();
    return;
  }
  int w = Window::Width(), h = Window::Height();
  if (w <= 0 || h <= 0) return;
  BuildDrawList(w, h);
  Submit(list_, 0, w, h, true);
  if (ScreenCapture::HasPending()) ProcessCaptures(w, h);
}

}  // namespace engine
