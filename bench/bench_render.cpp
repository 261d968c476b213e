// The renderer's frame on a busy stage: 300 props (boxes, spheres, cylinders, cones, planes and
// capsules in several materials, a few of them transparent), 40 humanoids of 15 parts each with
// their own material instances, and 500 particles in two systems, lit by a shadow-casting sun.
// Measured headless: the CPU time to build the frame's draw list (target 1 ms or less) and the
// draw calls that list costs to submit (target 60 or fewer), plus the particle simulation.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/AllocCounter.h"
#include "engine/Camera.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Particles.h"
#include "engine/Render.h"
#include "engine/Renderer.h"

using namespace engine;
using bench::AllocCounter;

namespace {

// material() gives the part its own instance, so the colour set here does not reach other
// renderers. The props take the opposite route and share materials.
void Part(Transform* parent, const char* name, MeshShape shape, Vector3 pos, Color c) {
  GameObject* go = GameObject::Create(name, parent);
  go->transform()->SetLocalPosition(pos);
  auto* r = go->AddComponent<MeshRenderer>();
  r->mesh = shape;
  r->material()->SetColor("_BaseColor", c);
}

// Hips, spine, chest, head, and two arms (upper, lower, hand) and legs (thigh, shin, foot).
void Humanoid(int i) {
  GameObject* root = GameObject::Create("Spectator");
  // Ten figures to a row, with i / 10 as an integer division picking the row: figure 23 stands at
  // x = 3 * 1.2 - 6 = -2.4 and z = 6 + 2 * 1.5 = 9.
  root->transform()->SetPosition({float(i % 10) * 1.2f - 6.f, 0.f, 6.f + float(i / 10) * 1.5f});
  // The skin shade cycles every 7 figures and the cloth shade every 9, so a pair of shades repeats
  // only after 63 and all 40 figures differ.
  Color skin{0.9f, 0.75f - 0.01f * float(i % 7), 0.6f}, cloth{0.2f + 0.02f * float(i % 9), 0.3f, 0.7f};
  Transform* t = root->transform();
  Part(t, "Hips", MeshShape::Box({0.35f, 0.2f, 0.2f}), {0.f, 0.9f, 0.f}, cloth);
  Part(t, "Spine", MeshShape::Box({0.32f, 0.25f, 0.18f}), {0.f, 1.12f, 0.f}, cloth);
  Part(t, "Chest", MeshShape::Box({0.4f, 0.3f, 0.22f}), {0.f, 1.38f, 0.f}, cloth);
  Part(t, "Head", MeshShape::Sphere(0.14f), {0.f, 1.7f, 0.f}, skin);
  // With the four parts above, two mirrored passes of six give 16 renderers per figure, 640 for
  // the crowd.
  for (float side : {-1.f, 1.f}) {
    Part(t, "UpperArm", MeshShape::Capsule(0.06f, 0.32f), {0.26f * side, 1.35f, 0.f}, cloth);
    Part(t, "LowerArm", MeshShape::Capsule(0.05f, 0.28f), {0.28f * side, 1.06f, 0.f}, skin);
    Part(t, "Hand", MeshShape::Box({0.08f, 0.1f, 0.04f}), {0.28f * side, 0.86f, 0.f}, skin);
    Part(t, "Thigh", MeshShape::Capsule(0.08f, 0.45f), {0.1f * side, 0.6f, 0.f}, cloth);
    Part(t, "Shin", MeshShape::Capsule(0.07f, 0.42f), {0.1f * side, 0.25f, 0.f}, cloth);
    Part(t, "Foot", MeshShape::Box({0.1f, 0.06f, 0.22f}), {0.1f * side, 0.03f, 0.05f}, Color(0.1f, 0.1f, 0.1f));
  }
}

// The scene both benchmarks measure. The engine is a member, so it is constructed before the
// constructor body creates objects, and it ends with the Stage.
struct Stage {
  Engine engine;
  Stage() {
    GameObject::Create("Sky")->AddComponent<SkyGradient>();
    GameObject* sun = GameObject::Create("Sun");
    sun->transform()->SetEulerAngles({50.f, 30.f, 0.f});
    sun->AddComponent<Light>()->shadows = LightShadows::Hard;
    GameObject* cam = GameObject::Create("Main Camera");
    cam->SetTag("MainCamera");
    cam->transform()->SetPosition({0.f, 3.f, -12.f});
    cam->transform()->SetEulerAngles({10.f, 0.f, 0.f});
    cam->AddComponent<Camera>();

    std::vector<std::shared_ptr<Material>> mats;
    const Color palette[] = {{0.9f, 0.3f, 0.2f}, {0.2f, 0.7f, 0.3f}, {0.95f, 0.85f, 0.3f}, {0.3f, 0.4f, 0.9f},
                             {0.8f, 0.8f, 0.8f}, {0.5f, 0.3f, 0.2f}};
    for (const Color& c : palette) mats.push_back(std::make_shared<Material>("Prop", Material::Shader::Lit, c));
    auto glass = std::make_shared<Material>("Glass", Material::Shader::Lit, Color(1.f, 1.f, 1.f, 0.4f));
    glass->surface = Material::Surface::Transparent;
    auto glow = std::make_shared<Material>("Glow", Material::Shader::Unlit, Color(1.f, 0.9f, 0.6f));
    const MeshShape shapes[] = {MeshShape::Box({1.f, 1.f, 1.f}), MeshShape::Sphere(0.5f), MeshShape::Cylinder(0.3f, 2.f),
                                MeshShape::Cone(0.5f, 1.f), MeshShape::Plane(2.f, 2.f), MeshShape::Capsule(0.3f, 1.2f)};
    for (int i = 0; i < 300; ++i) {
      GameObject* go = GameObject::Create("Prop");
      // Fills a grid of 20 columns, 3 layers and 5 rows in depth. Prop 137 lands at x = 17 * 1.5 -
      // 15 = 10.5, y = 6 % 3 = 0 and z = 2 * 3 = 6.
      go->transform()->SetPosition({float(i % 20) * 1.5f - 15.f, float((i / 20) % 3), float(i / 60) * 3.f});
      auto* r = go->AddComponent<MeshRenderer>();
      r->mesh = shapes[i % 6];
      // The order matters for prop 0, which matches both tests and becomes glass. That gives 12
      // glass props, 17 glowing ones and 271 in palette colours. Shapes and palette both have six
      // entries, so a palette-coloured prop's shape always comes with the same material; a palette
      // of another length would multiply the shape and material pairs and so change what the draw
      // call count measures.
      if (i % 25 == 0) r->SetSharedMaterial(glass);
      else if (i % 17 == 0) r->SetSharedMaterial(glow);
      else r->SetSharedMaterial(mats[size_t(i) % mats.size()]);
    }
    for (int i = 0; i < 40; ++i) Humanoid(i);
    for (int i = 0; i < 2; ++i) {
      GameObject* fx = GameObject::Create("Confetti");
      fx->transform()->SetPosition({i ? 4.f : -4.f, 1.f, 2.f});
      auto* p = fx->AddComponent<ParticleSystem>();
      p->main.maxParticles = 250;
      p->main.startLifetime = 100.f;
      p->main.startSpeed = 0.5f;
      p->emission.rateOverTime = 0.f;
      // One burst at time 0 fills the system to its maximum of 250, and with a rate of 0 nothing
      // trickles in afterwards. The 100 second lifetime outlasts the half second simulated below,
      // so the particles are spread out but none has expired.
      p->emission.bursts = {{0.f, 250}};
      // The second system is additive, so the two land in separate particle lists; the particles
      // counter has to add both.
      p->additive = i == 1;
      p->Simulate(0.5f);
    }
  }
};

void BM_BuildDrawList(benchmark::State& state) {
  Stage stage;
  Renderer& r = Renderer::Instance();
  r.BuildDrawList(540, 960);  // warm: buffers reach their size
  size_t allocs = 0, frames = 0;
  for (auto _ : state) {
    AllocCounter::Arm();
    // The size matches the warm-up call, so the buffers grown there fit and the count shows only
    // what a repeated frame allocates.
    const DrawList& list = r.BuildDrawList(540, 960);
    allocs += AllocCounter::Disarm();
    ++frames;
    benchmark::DoNotOptimize(list.instances.data());
  }
  // Read after the timed loop, so these counters describe the last list built, a single frame, and
  // are not sums over the iterations.
  const DrawList& list = r.drawList();
  state.counters["draw_calls"] = double(list.drawCalls());
  state.counters["shadow_calls"] = double(list.shadowCasterBatches());
  state.counters["instances"] = double(list.objectCount());
  state.counters["particles"] = double(list.particles.size() + list.additiveParticles.size());
  state.counters["allocs_per_frame"] = double(allocs) / double(frames);
}
BENCHMARK(BM_BuildDrawList)->Unit(benchmark::kMicrosecond);

// Steps the particle systems directly, with no engine tick and no draw list, so the time is that
// of the simulation alone. One iteration advances both systems by a sixtieth of a second.
void BM_Simulate500Particles(benchmark::State& state) {
  Stage stage;
  for (ParticleSystem* p : ParticleSimulation::systems()) p->Play();
  size_t allocs = 0, frames = 0;
  for (auto _ : state) {
    AllocCounter::Arm();
    for (ParticleSystem* p : ParticleSimulation::systems()) p->Step(1.f / 60.f);
    allocs += AllocCounter::Disarm();
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(allocs) / double(frames);
}
BENCHMARK(BM_Simulate500Particles)->Unit(benchmark::kMicrosecond);

}  // namespace
