// A collectable: its type, and the look that makes it worth catching (it spins, bobs and its glow
// pulses; when picked it bursts). Items sit on the layer "Item", where the jumper's picker finds
// them.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/Object.h"
#include "engine/Particles.h"
#include "engine/Render.h"

class Item : public engine::Component {
 public:
  enum class ItemType : int32_t { Item1 = 10, Item2 = 20, Item3 = 30 };
  ItemType itemType = ItemType::Item1;
};

// The member name of an item type ("Item1"); the number for a value outside the members.
std::string_view ItemTypeName(Item::ItemType t);

// Spins the item's visual about the world up axis, bobs it up and down and pulses its glow; the
// collider stays where the scene put it. `Burst()` plays the pick-up burst where the item is and
// leaves it to finish on its own once the item is gone.
class ItemFloat : public engine::Component {
 public:
  engine::Handle<engine::Transform> visual;       // the spinning, bobbing part (a child)
  engine::Handle<engine::MeshRenderer> glow;       // its renderer: the emission pulses
  engine::Handle<engine::ParticleSystem> burst;    // played when picked
  engine::Color glowColor = engine::Color(1.f, 0.8f, 0.2f);
  float spinDegreesPerSecond = 120.f;
  float bobHeight = 0.12f;
  float bobSeconds = 1.6f;
  float phase = 0.f;  // seconds, so neighbouring items do not bob in step

  void Update() override;
  void Burst();
};
