/*
 * Animates an item from the clock alone: one sine wave drives both height and glow, keeping them
 * in step, while Burst detaches the particles before the item is destroyed.
 */
#include "scenery/Item.h"

#include <cmath>
#include <string>

#include "engine/Time.h"

using namespace engine;

std::string_view ItemTypeName(Item::ItemType t) {
  switch (t) {
    case Item::ItemType::Item1: return "Item1";
    case Item::ItemType::Item2: return "Item2";
    case Item::ItemType::Item3: return "Item3";
  }
  // The returned view points into this buffer, so it holds only until the next unknown value on
  // the same thread.
  static thread_local std::string number;
  number = std::to_string(int(t));
  return number;
}

void ItemFloat::Update() {
  const float t = Time::time() + phase;
  const float wave = std::sin(t * 6.2831853f / std::max(bobSeconds, 0.05f));
  if (visual) {
    visual->SetLocalPosition({0.f, bobHeight * wave, 0.f});
    visual->SetLocalEulerAngles({0.f, std::fmod(t * spinDegreesPerSecond, 360.f), 20.f});
  }
  if (glow) {
    // The wave's -1 to 1 becomes a brightness between 0.45 and 0.8, so the glow never goes dark.
    const float k = 0.45f + 0.35f * (0.5f + 0.5f * wave);
    glow->material()->SetColor("_EmissionColor", Color(glowColor.r * k, glowColor.g * k, glowColor.b * k));
  }
}

void ItemFloat::Burst() {
  ParticleSystem* ps = burst.get();
  if (!ps) return;
  // The burst outlives the item: it leaves the item's hierarchy and goes when it is done.
  Transform* t = ps->transform();
  t->SetParent(nullptr, true);
  ps->Play();
  Destroy(ps->gameObject(), ps->main.duration + ps->main.startLifetime.max + 0.1f);
}
