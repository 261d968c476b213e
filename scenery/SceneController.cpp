/*
 * Answers the outcomes of jumps with level changes and particle effects. Start subscribes to the
 * jump and failure callbacks, and OnDestroy takes the handlers off again. A performed jump raises
 * the scene's own counter, may start a level and then plays cheers, whose number follows the
 * session's current jumps and not that counter. A failed jump announces -1 and plays the
 * disappointed effects by chance.
 */
#include "scenery/SceneController.h"

#include <algorithm>

#include "core/GeneraUtils.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Render.h"
#include "game/Blackboard.h"
#include "game/GameSession.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"

using namespace engine;

void ItemSpawner::Spawn() { Log::Error("ITEM SPAWN DISABLED"); }

void SceneController::Start() {
  Launch::OnPerformedJump.Add(this, &SceneController::HandleOnPerformedJump);
  HitBox::OnFailedJump.Add(this, &SceneController::HandleOnFailedJump);
  subscribed_ = true;
  if (Light* light = FindObjectOfType<Light>())
    light->shadows = PlayerPrefs::GetInt("shadows", 1) == 1 ? LightShadows::Hard : LightShadows::None;
  if (itemSpawner) itemSpawner->Spawn();
  // What the cheers of a jump use is made with the scene, not at the first jump that cheers: the
  // list of drawn reactions and the shuffler.
  reactionIndexes_.reserve(positiveReactions.size());
  (void)GeneraUtils::Instance();
}

void SceneController::OnDestroy() {
  // Without a Start there is nothing to remove; clearing the flag below makes a second call do
  // nothing.
  if (!subscribed_) return;
  Launch::OnPerformedJump.Remove(this, &SceneController::HandleOnPerformedJump);
  HitBox::OnFailedJump.Remove(this, &SceneController::HandleOnFailedJump);
  subscribed_ = false;
}

namespace {
void Run(const SceneController::EventList& events) {
  // An empty std::function throws when called, so unset entries are passed over.
  for (const auto& e : events)
    if (e) e();
}
}  // namespace

void SceneController::HandleOnPerformedJump() {
  ++jumpCounter;
  // One level at most per jump, and level 2 can only follow level 1: with the defaults 5 and 10,
  // the fifth jump starts level 1 and the tenth level 2.
  if (currentLevel == 1 && jumpCounter >= level2) {
    currentLevel = 2;
    Log::Error("PLAY LEVEL 2");
    OnChangedLevel.Invoke(2);
    Run(level2Events);
  } else if (currentLevel == 0 && jumpCounter >= level1) {
    currentLevel = 1;
    Log::Error("PLAY LEVEL 1");
    OnChangedLevel.Invoke(1);
    Run(level1Events);
  }
  PerformPositiveReactions();
}

void SceneController::HandleOnFailedJump(HitCollider::HitContext) {
  Log::Error("PLAY LEVEL ENDED");
  OnChangedLevel.Invoke(-1);
  PerformNegativeReactions();
}

std::vector<int32_t> SceneController::GetRandomIndexes(int32_t maxIndex, int32_t quantity) {
  std::vector<int32_t> out;
  GetRandomIndexes(maxIndex, quantity, out);
  return out;
}

void SceneController::GetRandomIndexes(int32_t maxIndex, int32_t quantity, std::vector<int32_t>& out) {
  out.clear();
  // A negative quantity asks for nothing, like 0 (it cannot keep "the first -1" entries).
  if (quantity <= 0) return;
  out.reserve(size_t(std::max(maxIndex + 1, 0)));  // the whole list at the first jump that asks
  for (int32_t i = 0; i <= maxIndex; ++i) out.push_back(i);
  // There are maxIndex + 1 indexes. With maxIndex 4 and quantity 3, 0..4 is shuffled and cut to
  // its first three; with quantity 5 the list stays whole and in order.
  if (quantity <= maxIndex) {
    if (GeneraUtils* utils = GeneraUtils::Instance()) utils->ShuffleInPlace(out);
    out.resize(size_t(quantity));
  }
}

int32_t SceneController::PositiveReactionCount(int32_t currentJumps) {
  if (currentJumps >= 20) return 8;
  if (currentJumps >= 14) return 5;
  if (currentJumps >= 8) return 3;
  if (currentJumps >= 4) return 1;
  return 0;
}

void SceneController::PerformPositiveReactions() {
  Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
  GameSession* session = bb ? bb->GetCurrentSession() : nullptr;
  if (!session) return;
  const int32_t number = PositiveReactionCount(session->currentJumps);
  const int32_t count = int32_t(positiveReactions.size());
  // With no effects in the scene maxIndex is -1, which gives an empty list, so the loop below
  // plays nothing.
  GetRandomIndexes(count - 1, number, reactionIndexes_);
  for (int32_t i : reactionIndexes_)
    if (ParticleSystem* ps = positiveReactions[size_t(i)].get()) ps->Play();
}

void SceneController::PerformNegativeReactions() {
  for (auto& effect : negativeReactions) {
    const int32_t draw = Random::Range(0, 99);
    if (effect && draw <= 74) effect->Play();
  }
}
