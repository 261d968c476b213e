// One-shot bursts of particles (sparks, confetti, flames): every particle leaves at once when the
// system is played, in colours between two, and fades out over the end of its life.
#pragma once

#include <cstdint>

#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Particles.h"

// How a stage's bursts differ from another's.
struct BurstStyle {
  float duration = -1.f;      // seconds the system plays; below 0, the particles' life
  float slowest = 0.5f;       // the slowest particle's share of the speed
  float radius = 0.3f;        // of the emitting shape
  float coneAngle = 25.f;     // half-angle of a cone shape, degrees
  float fadeFrom = 0.7f;      // the share of its life after which a particle fades out
};

// Adds the burst to `go`: `count` particles (up to twice as many alive), each living 60 to 100 %
// of `life`, at `slowest` to 100 % of `speed`, 60 to 100 % of `size` across, pulled by `gravity`,
// in world space, from the given seed (the same burst every time).
engine::ParticleSystem* AddBurst(engine::GameObject* go, int count, engine::Color a, engine::Color b, float speed,
                                 float size, float life, float gravity, engine::ParticleShapeType shape,
                                 uint32_t seed, const BurstStyle& style);
