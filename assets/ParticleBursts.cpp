/*
 * Fills in every setting of a new ParticleSystem and hands it back silent: it neither loops nor
 * starts by itself, so the caller has to play it.
 */
#include "assets/ParticleBursts.h"

engine::ParticleSystem* AddBurst(engine::GameObject* go, int count, engine::Color a, engine::Color b, float speed,
                                 float size, float life, float gravity, engine::ParticleShapeType shape,
                                 uint32_t seed, const BurstStyle& style) {
  using engine::Color;
  auto* ps = go->AddComponent<engine::ParticleSystem>();
  // A duration of 0 is kept as given; just a negative one falls back to the life.
  ps->main.duration = style.duration >= 0.f ? style.duration : life;
  ps->main.loop = false;
  ps->main.playOnAwake = false;
  ps->main.startLifetime = {life * 0.6f, life};
  ps->main.startSpeed = {speed * style.slowest, speed};
  ps->main.startSize = {size * 0.6f, size};
  ps->main.startColor = a;
  ps->main.startColor2 = b;
  ps->main.randomBetweenColors = true;
  ps->main.gravityModifier = gravity;
  ps->main.maxParticles = count * 2;
  ps->main.simulationSpace = engine::ParticleSimulationSpace::World;
  ps->emission.rateOverTime = 0.f;
  ps->emission.bursts = {{0.f, count}};
  ps->shape.shapeType = shape;
  ps->shape.radius = style.radius;
  ps->shape.angle = style.coneAngle;
  ps->colorOverLifetime.enabled = true;
  // With fadeFrom 0.7, a particle that lives 2 s stays opaque for 1.4 s and fades over the last
  // 0.6 s.
  ps->colorOverLifetime.color = {{{0.f, Color::White()}, {style.fadeFrom, Color::White()}, {1.f, Color(1, 1, 1, 0)}}};
  // Automatic seeding must be off for the given seed to repeat the burst.
  ps->useAutoRandomSeed = false;
  ps->randomSeed = seed;
  return ps;
}
