#include "engine/Particles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/Lanes.h"
#include "engine/RenderInternal.h"
#include "engine/Renderer.h"
#include "engine/Time.h"

namespace engine {
namespace {
std::vector<ParticleSystem*> g_systems;
uint64_t g_autoSeeds = 0;
constexpr float kSimulateStep = 1.f / 50.f;
constexpr float kGravity = 9.81f;

// Four particles' worth of one quantity.
lanes::Lanes LoadAt(const float* f) {
  lanes::Lanes l;
  std::memcpy(&l, f, sizeof l);
  return l;
}
void StoreAt(float* f, lanes::Lanes l) { std::memcpy(f, &l, sizeof l); }
// Whether any of four lane comparisons holds.
using LaneMask = int __attribute__((vector_size(16)));
bool AnyLane(LaneMask m) {
#if defined(__SSE__)
  return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
#else
  return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

// --- ParticleSystem -----------------------------------------------------------------------------

void ParticleSystem::ResetAutoSeeds() { g_autoSeeds = 0; }

uint64_t ParticleSystem::SeedValue() const { return useAutoRandomSeed ? seed_ : Mix(uint64_t(randomSeed) + 1); }

float ParticleSystem::Rand01() {
  rng_ = Mix(rng_);
  return float(rng_ >> 40) / float((1ull << 24) - 1);
}

std::vector<ParticleSystem*> ParticleSystem::Family(bool withChildren) const {
  if (!withChildren) return {const_cast<ParticleSystem*>(this)};
  auto all = gameObject()->GetComponentsInChildren<ParticleSystem>(true);
  // The system itself first, then its children in hierarchy order.
  auto it = std::find(all.begin(), all.end(), this);
  if (it != all.end()) all.erase(it);
  all.insert(all.begin(), const_cast<ParticleSystem*>(this));
  return all;
}

namespace {
// Calls f on every particle system below t (inactive ones too), in hierarchy order, except self.
template <class F>
void EachBelow(const Transform* t, const ParticleSystem* self, F& f) {
  for (const auto& c : t->gameObject()->components())
    if (auto* p = dynamic_cast<ParticleSystem*>(c.get()); p && p != self) f(p);
  for (const Transform* child : t->children()) EachBelow(child, self, f);
}


// The system itself, then (withChildren) its children in hierarchy order, as Family lists them,
// without a list: for the calls that change no hierarchy, so a play or a stop takes no memory.
template <class F>
void EachInFamily(ParticleSystem* self, bool withChildren, F f) {
  f(self);
  if (withChildren) EachBelow(self->transform(), self, f);
}
}  // namespace

void ParticleSystem::EnsurePool() {
  size_t cap = size_t(std::max(main.maxParticles, 0));
  if (capacity_ != cap) {
    // A new pool keeps the particles that fit, in their places.
    const size_t stride = (cap + 3) / 4 * 4;
    std::vector<float> motion(size_t(kQuantities) * stride);
    count_ = std::min(count_, cap);
    for (int q = 0; q < kQuantities; ++q)
      std::copy_n(Of(Quantity(q)), count_, motion.data() + size_t(q) * stride);
    motion_ = std::move(motion);
    looks_.resize(cap);
    capacity_ = cap;
    stride_ = stride;
  }
  if (!seeded_) {
    seed_ = Mix(++g_autoSeeds * 7919u);
    rng_ = SeedValue();
    seeded_ = true;
  }
}

void ParticleSystem::Restart() {
  EnsurePool();
  count_ = 0;
  time_ = 0.f;
  rateCarry_ = 0.f;
  rng_ = SeedValue();
  emitting_ = true;
}

void ParticleSystem::Play(bool withChildren) {
  EachInFamily(this, withChildren, [](ParticleSystem* p) {
    p->autoPlayPending_ = false;
    p->idle_ = false;
    p->EnsurePool();
    if (p->state_ == State::Paused) {
      p->state_ = State::Playing;
    } else if (p->state_ == State::Stopped) {
      p->time_ = 0.f;
      p->rateCarry_ = 0.f;
      p->emitting_ = true;
      p->state_ = State::Playing;
      // Bursts at time 0 come out at once, as a player would expect from "play".
      p->EmitOver(-1.f, 0.f);
    }
  });
}

void ParticleSystem::Stop(bool withChildren, ParticleStopBehavior behavior) {
  EachInFamily(this, withChildren, [behavior](ParticleSystem* p) {
    p->autoPlayPending_ = false;
    p->idle_ = false;  // particles out while paused live on again
    p->emitting_ = false;
    p->state_ = State::Stopped;
    if (behavior == ParticleStopBehavior::StopEmittingAndClear) p->count_ = 0;
  });
}

void ParticleSystem::Pause(bool withChildren) {
  EachInFamily(this, withChildren, [](ParticleSystem* p) {
    p->autoPlayPending_ = false;
    if (p->state_ == State::Playing || p->count_ > 0) p->state_ = State::Paused;
  });
}

void ParticleSystem::Clear(bool withChildren) {
  EachInFamily(this, withChildren, [](ParticleSystem* p) { p->count_ = 0; });
}

void ParticleSystem::Simulate(float t, bool withChildren, bool restart) {
  for (ParticleSystem* p : Family(withChildren)) {
    p->autoPlayPending_ = false;
    p->idle_ = false;
    if (restart) {
      p->Restart();
      p->state_ = State::Playing;
      p->EmitOver(-1.f, 0.f);
    } else {
      p->EnsurePool();
      if (p->state_ == State::Stopped) {
        p->emitting_ = true;
        p->time_ = 0.f;
      }
      p->state_ = State::Playing;
    }
    float left = std::max(t, 0.f);
    while (left > 1e-6f) {
      float dt = std::min(kSimulateStep, left);
      p->Step(dt);
      left -= dt;
    }
    p->state_ = State::Paused;
  }
}

void ParticleSystem::Emit(int n) {
  idle_ = false;
  EnsurePool();
  Spawn(n);
}

bool ParticleSystem::IsAlive(bool withChildren) const {
  bool alive = false;
  EachInFamily(const_cast<ParticleSystem*>(this), withChildren, [&alive](ParticleSystem* p) {
    alive = alive || p->count_ > 0 || (p->state_ != State::Stopped && p->emitting_);
  });
  return alive;
}

void ParticleSystem::Spawn(int n) {
  Transform* t = transform();
  bool world = main.simulationSpace == ParticleSimulationSpace::World;
  Matrix4 toWorld = world ? t->localToWorldMatrix() : Matrix4(1.f);
  for (int i = 0; i < n && count_ < capacity_; ++i) {
    Vector3 pos{0.f}, dir = Vec3::up;
    if (shape.enabled) {
      switch (shape.shapeType) {
        case ParticleShapeType::Sphere:
        case ParticleShapeType::Hemisphere: {
          float z = Rand01() * 2.f - 1.f, a = Rand01() * 2.f * Mathf::PI;
          float r = std::sqrt(std::max(0.f, 1.f - z * z));
          dir = {r * std::cos(a), z, r * std::sin(a)};
          if (shape.shapeType == ParticleShapeType::Hemisphere) dir.y = std::fabs(dir.y);
          pos = dir * (shape.radius * std::cbrt(Rand01()));
          break;
        }
        case ParticleShapeType::Cone: {
          float a = Rand01() * 2.f * Mathf::PI, d = std::sqrt(Rand01());
          Vector3 radial{std::cos(a), 0.f, std::sin(a)};
          pos = radial * (d * shape.radius);
          float tilt = glm::radians(Mathf::Clamp(shape.angle, 0.f, 90.f)) * (shape.radius > 0.f ? d : Rand01());
          dir = Vec3::up * std::cos(tilt) + radial * std::sin(tilt);
          break;
        }
        case ParticleShapeType::Box:
          pos = {(Rand01() - 0.5f) * shape.boxSize.x, (Rand01() - 0.5f) * shape.boxSize.y,
                 (Rand01() - 0.5f) * shape.boxSize.z};
          dir = Vec3::up;
          break;
      }
    }
    const size_t at = count_;
    Look& l = looks_[at];
    ++count_;
    float speed = Pick(main.startSpeed);
    Vector3 position, velocity;
    if (world) {
      position = Vector3(toWorld * Vector4(pos, 1.f));
      velocity = glm::normalize(Vector3(toWorld * Vector4(dir, 0.f))) * speed;
    } else {
      position = pos;
      velocity = dir * speed;
    }
    const float lifetime = std::max(Pick(main.startLifetime), 1e-3f);
    const float values[kQuantities] = {position.x, position.y, position.z, 0.f, velocity.x, velocity.y, velocity.z, lifetime};
    for (int q = 0; q < kQuantities; ++q) Of(Quantity(q))[at] = values[q];
    l.size = Pick(main.startSize);
    l.color = main.randomBetweenColors ? Lerp(main.startColor, main.startColor2, Rand01()) : main.startColor;
  }
}

void ParticleSystem::EmitOver(float from, float to) {
  if (!emission.enabled) return;
  for (const ParticleBurst& b : emission.bursts)
    if (b.time > from && b.time <= to) Spawn(b.count);
}

void ParticleSystem::Step(float dt) {
  if (autoPlayPending_) {
    autoPlayPending_ = false;
    if (main.playOnAwake && state_ == State::Stopped) Play(false);
  }
  if (state_ == State::Paused) {
    idle_ = true;
    return;
  }
  if (dt <= 0.f) return;
  if (state_ == State::Playing && emitting_) {
    float duration = std::max(main.duration, 1e-3f);
    float from = time_, to = time_ + dt;
    if (emission.enabled) {
      rateCarry_ += std::max(emission.rateOverTime, 0.f) * dt;
      int n = int(rateCarry_);
      rateCarry_ -= float(n);
      Spawn(n);
    }
    if (to >= duration) {
      EmitOver(from, duration);
      if (main.loop) {
        to = std::fmod(to - duration, duration);
        EmitOver(-1.f, to);
      } else {
        to = duration;
        emitting_ = false;
      }
    } else {
      EmitOver(from, to);
    }
    time_ = to;
  }
  // Particles live on after Stop, and freeze only when paused.
  if (count_ == 0) {
    if (state_ == State::Playing && !emitting_) state_ = State::Stopped;
    idle_ = state_ == State::Stopped;
    return;
  }
  Vector3 gravity{0.f, -kGravity * main.gravityModifier, 0.f};
  if (main.simulationSpace == ParticleSimulationSpace::Local)
    gravity = transform()->InverseTransformDirection(gravity);
  // Per particle: velocity += gravity dt, position += velocity dt + 0, age += lifetime 0 + dt (the
  // very sums a particle's four-wide place and speed got: the same rounding, signed zeros
  // included), four particles at a time. A particle whose age has reached its lifetime is gone;
  // that takes a second walk, and only in a step where one went.
  using namespace lanes;
  const Lanes pullX = Splat(gravity.x * dt), pullY = Splat(gravity.y * dt), pullZ = Splat(gravity.z * dt);
  const Lanes step = Splat(dt), zero = Splat(0.f);
  float* const x = Of(kX);
  float* const y = Of(kY);
  float* const z = Of(kZ);
  float* const age = Of(kAge);
  float* const vx = Of(kVx);
  float* const vy = Of(kVy);
  float* const vz = Of(kVz);
  float* const life = Of(kLife);
  const size_t n = count_;
  // The rows are whole fours long: the lanes past the last particle are worked out and thrown
  // away. Their lifetime is made endless first (its age becomes NaN), so they never count as gone.
  for (size_t k = n; k % 4 != 0; ++k) life[k] = std::numeric_limits<float>::infinity();
  auto move = [&](size_t i) {
    const Lanes sx = LoadAt(vx + i) + pullX, sy = LoadAt(vy + i) + pullY, sz = LoadAt(vz + i) + pullZ;
    StoreAt(vx + i, sx);
    StoreAt(vy + i, sy);
    StoreAt(vz + i, sz);
    StoreAt(x + i, LoadAt(x + i) + (sx * step + zero));
    StoreAt(y + i, LoadAt(y + i) + (sy * step + zero));
    StoreAt(z + i, LoadAt(z + i) + (sz * step + zero));
    const Lanes lives = LoadAt(life + i);
    const Lanes aged = LoadAt(age + i) + (lives * zero + step);
    StoreAt(age + i, aged);
    return AnyLane(aged >= lives);
  };
  size_t i = 0;
  while (i < n && !move(i)) i += 4;
  const size_t firstGone = i;
  for (i += 4; i < n; i += 4) move(i);
  if (firstGone < n) {
    // In order: a particle that is gone takes the last one's place, which is looked at next.
    size_t end = n;
    for (size_t at = firstGone; at < end;) {
      if (age[at] >= life[at]) {
        --end;
        for (int q = 0; q < kQuantities; ++q) Of(Quantity(q))[at] = Of(Quantity(q))[end];
        looks_[at] = looks_[end];
        continue;
      }
      ++at;
    }
    count_ = end;
  }
  if (state_ == State::Playing && !emitting_ && count_ == 0) state_ = State::Stopped;
  idle_ = state_ == State::Stopped && count_ == 0;
}

void ParticleSystem::AppendInstances(std::vector<ParticleInstance>& out) const {
  if (out.empty()) {
    // The first system of a frame makes room for every system at its fullest, so the draw list
    // does not grow when the effects that wait for a good moment first play.
    size_t all = 0;
    for (const ParticleSystem* p : g_systems) all += p->capacity_;
    if (out.capacity() < all) out.reserve(all);
  }
  if (count_ == 0) return;
  bool local = main.simulationSpace == ParticleSimulationSpace::Local;
  Matrix4 toWorld = local ? transform()->localToWorldMatrix() : Matrix4(1.f);
  float scale = local ? std::max({std::fabs(transform()->lossyScale().x), 1e-6f}) : 1.f;
  // Room for this system at its fullest, growing the list geometrically: a draw list that has
  // held every system at its fullest once never grows again.
  const size_t room = out.size() + std::max(capacity_, count_);
  if (out.capacity() < room) out.reserve(std::max(room, 2 * out.capacity()));
  for (size_t i = 0; i < count_; ++i) {
    const Look& p = looks_[i];
    float life = Of(kAge)[i] / Of(kLife)[i];
    Color c = p.color;
    if (colorOverLifetime.enabled) {
      Color k = colorOverLifetime.color.Evaluate(life);
      c = {c.r * k.r, c.g * k.g, c.b * k.b, c.a * k.a};
    }
    float size = p.size * (sizeOverLifetime.enabled ? sizeOverLifetime.size.Evaluate(life) : 1.f);
    const Vector3 position(Of(kX)[i], Of(kY)[i], Of(kZ)[i]);
    Vector3 pos = local ? Vector3(toWorld * Vector4(position, 1.f)) : position;
    out.push_back({pos, size * scale, c});
  }
}

ParticleSystem::~ParticleSystem() { detail::EraseValue(g_systems, this); }

void ParticleSystem::Awake() { EnsurePool(); }

void ParticleSystem::OnEnable() {
  detail::EnsureSystem<ParticleSimulation>();
  detail::AddUnique(g_systems, this);
  idle_ = false;
  // Played at the next simulation step rather than here, so that settings made right after
  // AddComponent (outside a scene builder) are already in place.
  autoPlayPending_ = main.playOnAwake;
}

void ParticleSystem::OnDisable() { detail::EraseValue(g_systems, this); }

// --- ParticleSimulation -------------------------------------------------------------------------

ParticleSimulation& ParticleSimulation::Instance() { return Engine::Get().GetSystem<ParticleSimulation>(); }
const std::vector<ParticleSystem*>& ParticleSimulation::systems() { return g_systems; }

void ParticleSimulation::Animate(float) {
  float dt = Time::deltaTime();
  for (size_t i = 0; i < g_systems.size(); ++i)
    if (ParticleSystem* p = g_systems[i]; !p->idle_) p->Step(dt);
}

}  // namespace engine
