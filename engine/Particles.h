// Particle systems: a fixed pool of particles emitted over time and in bursts from a shape,
// moved by their speed and gravity, tinted and sized over their life, drawn as camera-facing
// billboards. Simulation runs every frame on scaled time (so it keeps going headless; only the
// drawing needs a window) and is repeatable: each system draws from its own seeded generator.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Curve.h"
#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

struct ParticleInstance;

// A value picked uniformly between min and max for each particle (equal for a constant).
struct MinMaxFloat {
  float min = 0.f, max = 0.f;
  MinMaxFloat() = default;
  MinMaxFloat(float v) : min(v), max(v) {}  // NOLINT: a constant reads naturally as a number
  MinMaxFloat(float a, float b) : min(a), max(b) {}
};

enum class ParticleSimulationSpace : unsigned char { Local, World };
// Emission shapes, in the emitter's own axes. The cone opens along +y (up).
enum class ParticleShapeType : unsigned char { Sphere, Hemisphere, Cone, Box };
enum class ParticleStopBehavior : unsigned char { StopEmitting, StopEmittingAndClear };

struct ParticleBurst {
  float time = 0.f;  // seconds into the cycle
  int count = 10;
};

class ParticleSystem : public Component {
 public:
  struct MainModule {
    float duration = 5.f;
    bool loop = true;
    MinMaxFloat startLifetime{5.f};
    MinMaxFloat startSpeed{5.f};
    MinMaxFloat startSize{1.f};
    Color startColor = Color::White();
    Color startColor2 = Color::White();  // each particle picks between startColor and this
    bool randomBetweenColors = false;
    float gravityModifier = 0.f;  // times 9.81 m/s² downwards
    int maxParticles = 1000;
    ParticleSimulationSpace simulationSpace = ParticleSimulationSpace::Local;
    bool playOnAwake = true;  // plays when the object becomes active
  } main;
  struct EmissionModule {
    bool enabled = true;
    float rateOverTime = 10.f;  // particles per second
    std::vector<ParticleBurst> bursts;
  } emission;
  struct ShapeModule {
    bool enabled = true;
    ParticleShapeType shapeType = ParticleShapeType::Cone;
    float radius = 1.f;
    float angle = 25.f;  // cone half-angle in degrees
    Vector3 boxSize{1.f};
  } shape;
  struct ColorOverLifetimeModule {
    bool enabled = false;
    Gradient color;  // multiplies the start colour
  } colorOverLifetime;
  struct SizeOverLifetimeModule {
    bool enabled = false;
    Curve size = Curve::Constant(1.f);  // multiplies the start size
  } sizeOverLifetime;
  bool additive = false;  // added to the picture instead of blended over it
  bool useAutoRandomSeed = true;
  uint32_t randomSeed = 0;  // used when useAutoRandomSeed is false
  // Auto seeds are handed out in the order systems first run; a new engine starts the count
  // again, so what a run's particles do never depends on the systems of an earlier engine.
  static void ResetAutoSeeds();

  // Starts (from time 0 when stopped) or resumes a paused system.
  void Play(bool withChildren = true);
  // Stops emitting; the particles already out live their lives (or vanish with ...AndClear).
  void Stop(bool withChildren = true, ParticleStopBehavior behavior = ParticleStopBehavior::StopEmitting);
  // Freezes emission and particles where they are.
  void Pause(bool withChildren = true);
  // Removes every particle.
  void Clear(bool withChildren = true);
  // Advances by t seconds in fixed steps (from a fresh start when restart is set) and leaves the
  // system paused there. Particles come out the same for the same t and seed.
  void Simulate(float t, bool withChildren = true, bool restart = true);
  // Emits count particles now.
  void Emit(int count);
  // Has particles, or will make more (it is playing or paused while still emitting).
  bool IsAlive(bool withChildren = true) const;
  bool isPlaying() const { return state_ == State::Playing; }
  bool isPaused() const { return state_ == State::Paused; }
  bool isStopped() const { return state_ == State::Stopped; }
  bool isEmitting() const { return state_ != State::Stopped && emitting_; }
  // Playback time in seconds (within the current cycle for a looping system).
  float time() const { return time_; }
  int particleCount() const { return int(count_); }

  // One simulation step (the particle system calls it every frame with the scaled delta).
  void Step(float dt);
  // Appends the live particles as world-space billboards.
  void AppendInstances(std::vector<ParticleInstance>& out) const;

  ~ParticleSystem() override;
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  enum class State : unsigned char { Stopped, Playing, Paused };
  // The particles, split by use: what every step moves, one array per quantity (position x, y, z,
  // age, velocity x, y, z, lifetime) so that a step moves four particles with each sum, and what
  // only the drawing reads.
  enum Quantity { kX, kY, kZ, kAge, kVx, kVy, kVz, kLife, kQuantities };
  float* Of(Quantity q) { return motion_.data() + size_t(q) * stride_; }
  const float* Of(Quantity q) const { return motion_.data() + size_t(q) * stride_; }
  struct Look {
    float size;
    Color color;
  };
  std::vector<ParticleSystem*> Family(bool withChildren) const;
  void EnsurePool();
  void Restart();
  void Spawn(int n);
  void EmitOver(float from, float to);  // bursts and rate within [from, to) of the cycle
  float Rand01();
  uint64_t SeedValue() const;
  float Pick(const MinMaxFloat& m) { return m.min + (m.max - m.min) * Rand01(); }

  std::vector<float> motion_;  // the pool: room for every particle, each quantity in a row
  std::vector<Look> looks_;
  size_t capacity_ = 0;  // particles the pool holds
  size_t stride_ = 0;    // floats a row: the capacity rounded up to whole fours
  size_t count_ = 0;
  State state_ = State::Stopped;
  bool emitting_ = false;
  float time_ = 0.f;
  float rateCarry_ = 0.f;
  uint64_t rng_ = 1;
  uint64_t seed_ = 1;
  bool seeded_ = false;
  bool autoPlayPending_ = false;
  // A step would change nothing (stopped and empty, or paused): the simulation passes it by until
  // a call above wakes it.
  bool idle_ = false;
  friend class ParticleSimulation;
};

// Runs every enabled particle system once a frame.
class ParticleSimulation final : public System {
 public:
  static ParticleSimulation& Instance();
  void Animate(float dt) override;
  static const std::vector<ParticleSystem*>& systems();
};

}  // namespace engine
