// The scene's answer to the run: play levels that rise as the scene's jumps add up (running the
// events the scene wires to each level), celebratory particle effects on every jump that grow in
// number with the run, disappointed ones when a jump fails, the light's shadows by the "shadows"
// preference, and the item spawner (switched off in this game).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Callback.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Particles.h"
#include "jumper/HitCollider.h"

// The scene's item spawner. Spawning is switched off: items exist only where the scene puts them.
class ItemSpawner : public engine::Component {
 public:
  std::vector<const engine::Template*> itemsToSpawn;
  std::vector<engine::Vector3> spawnPoints;
  float chanceToSpawn = 1.f;

  // Logs "ITEM SPAWN DISABLED" and does nothing else.
  void Spawn();
};

class SceneController : public engine::Component {
 public:
  // What the scene runs when a level starts: a list of actions set up by the scene.
  using EventList = std::vector<std::function<void()>>;

  int32_t level1 = 5;
  int32_t level2 = 10;
  int32_t currentLevel = 0;
  int32_t jumpCounter = 0;
  // Raised with the new level (1 or 2), and with -1 when a jump fails.
  static inline engine::Callback<int32_t> OnChangedLevel;
  EventList level1Events;
  EventList level2Events;
  std::vector<engine::Handle<engine::ParticleSystem>> positiveReactions;
  std::vector<engine::Handle<engine::ParticleSystem>> negativeReactions;
  engine::Handle<ItemSpawner> itemSpawner;

  void Start() override;
  void OnDestroy() override;

  void HandleOnPerformedJump();
  void HandleOnFailedJump(HitCollider::HitContext hitContext);
  // `quantity` distinct indexes out of 0..maxIndex in random order, or all of them in order when
  // quantity is not smaller than their count; none for a quantity of 0.
  std::vector<int32_t> GetRandomIndexes(int32_t maxIndex, int32_t quantity);
  // The same into `out`, whose storage is kept (a jump's reactions take no memory).
  void GetRandomIndexes(int32_t maxIndex, int32_t quantity, std::vector<int32_t>& out);
  void PerformPositiveReactions();
  void PerformNegativeReactions();
  // How many celebratory effects a run of this many jumps earns.
  static int32_t PositiveReactionCount(int32_t currentJumps);

 private:
  bool subscribed_ = false;
  std::vector<int32_t> reactionIndexes_;
};
