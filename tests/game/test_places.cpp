// Every place is fair to a newcomer. The human-model bot plays with a newcomer's timing and never
// steers: it drifts several metres a bounce, while the gameplay camera shows only a few metres
// either side of the jumper. Its runs on the volcano end on the lava as often as they would end
// on the ground anywhere else (a crash there is reported as a burn), but a brazier standing in the
// way of that drift burns runs that never saw it coming.
#include "tests/game/GameSceneFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/Bot.h"
#include "content/Progression.h"
#include "engine/Physics.h"
#include "engine/Random.h"
#include "engine/Time.h"
#include "jumper/HitBox.h"
#include "jumper/HitCollider.h"
#include "jumper/Launch.h"
#include "game/GameSession.h"
#include "scenery/Ambient.h"
#include "scenery/SceneController.h"

namespace {

// Put on a burning hazard: notes the physics steps at which the jumper's hit box touched it.
class HazardWitness : public engine::Component {
 public:
  std::vector<float>* touches = nullptr;
  void OnTriggerEnter(engine::Collider* other) override {
    if (touches && other && other->GetComponent<HitBox>()) touches->push_back(engine::Time::fixedTime());
  }
};

class PlaceFairnessTest : public GameSceneTest {
 protected:
  // A run that ended in a brazier's fire.
  struct BrazierDeath {
    int jumps = 0;        // the run's jumps
    bool warned = false;  // the hot ground glowed at the jumper's last take-off
  };
  struct Outcome {
    std::vector<int> jumps;  // of each run
    std::vector<BrazierDeath> atBrazier;
  };

  // Plays `runs` runs of the human-model bot on `sceneId` from a fixed seed and a fresh player's
  // data. A run ended in a brazier's fire when it failed burnt in the physics step in which the
  // jumper's hit box touched a burning hazard that is not ground (the lava is ground).
  Outcome PlayNewcomer(const std::string& sceneId, int runs, uint32_t seed) {
    Progression::UnlockScene(sceneId);
    Progression::SetCurrentScene(sceneId);
    engine::Random::Seed(seed);
    auto* bot = boundle::InstallAutoplayBot(runs, boundle::AutoplayBot::Mode::Human);
    bot->print = false;
    struct Watch {
      std::vector<float> touches;  // physics times at which the hit box touched a hazard
      std::vector<std::pair<float, BrazierDeath>> burns;
      bool warnedAtTakeOff = false;
      void OnJump() {
        warnedAtTakeOff = false;
        for (HeatWarning* w : engine::FindObjectsOfType<HeatWarning>()) warnedAtTakeOff |= w->heat > 0.f;
      }
      void OnFailed(HitCollider::HitContext context) {
        if (context != HitCollider::HitContext::Burn) return;
        GameSession* session = Blackboard::Instance()->GetCurrentSession();
        burns.push_back({engine::Time::fixedTime(), {session ? session->currentJumps : 0, warnedAtTakeOff}});
      }
    } watch;
    HitBox::OnFailedJump.Add(&watch, &Watch::OnFailed);
    Launch::OnPerformedJump.Add(&watch, &Watch::OnJump);
    BuildScene(GameScene::kName);
    // Every load of the place builds its hazards anew.
    engine::Handle<SceneController> place;
    auto watchHazards = [&] {
      SceneController* now = engine::FindObjectOfType<SceneController>();
      if (!now || now == place.get()) return;
      place.Reset(now);
      for (HitCollider* h : engine::FindObjectsOfType<HitCollider>())
        if (h->hitContext == HitCollider::HitContext::Burn && !h->gameObject()->CompareTag("ground") &&
            !h->GetComponent<HazardWitness>())
          h->gameObject()->AddComponent<HazardWitness>()->touches = &watch.touches;
    };
    EXPECT_TRUE(RunUntil(
        [&] {
          watchHazards();
          return bot->finished();
        },
        3000.0))
        << sceneId;
    HitBox::OnFailedJump.Remove(&watch, &Watch::OnFailed);
    Launch::OnPerformedJump.Remove(&watch, &Watch::OnJump);
    EXPECT_EQ(Blackboard::Instance()->loadedScene, sceneId);
    Outcome out;
    for (const auto& r : bot->results()) out.jumps.push_back(r.jumps);
    for (const auto& [at, death] : watch.burns)
      if (std::find(watch.touches.begin(), watch.touches.end(), at) != watch.touches.end())
        out.atBrazier.push_back(death);
    return out;
  }
};

// A newcomer's first bounces from the middle never reach a brazier, and when a later one does,
// the ground under the jumper was already glowing at the take-off before. With the braziers at
// the middle's edges (3.6 m) a run of this batch ended in their fire after 2 jumps, and there was
// no warning at all.
TEST_F(PlaceFairnessTest, ANewcomerOnTheVolcanoIsNotBurntByABrazierItCouldNotSeeComing) {
  constexpr int kRuns = 6;
  const Outcome volcano = PlayNewcomer("volcano_map", kRuns, 11);
  ASSERT_EQ(int(volcano.jumps.size()), kRuns);
  for (const BrazierDeath& d : volcano.atBrazier) {
    EXPECT_GE(d.jumps, 5) << "a run ended in a brazier's fire after " << d.jumps << " jumps";
    EXPECT_TRUE(d.warned) << "a run ended in a brazier's fire with no warning under the jumper";
  }
}

}  // namespace
