// The whole cycle of a run through the real game scene and its content scene, headless, with the
// tutorial completed: start menu, a run, a crash, a rewind paid by a rewarded video, the same run
// going on, a second crash, and the retry that saves it and reloads the game.
#include "tests/game/GameSceneFixture.h"

#include "app/InputScript.h"
#include "assets/Humanoid.h"
#include "engine/Log.h"
#include "engine/Physics.h"
#include "game/GameUI.h"
#include "jumper/RagDoll.h"
#include "scenery/PublicoScript.h"
#include "ui/GameoverWindow.h"

namespace {

// Where the rider sits on the jumper: its hips and head in the jumper root's own frame, and
// whether every ragdoll bone is held by the animation (kinematic) rather than falling.
struct RiderPose {
  engine::Vector3 hips{0.f}, head{0.f};
  bool allBonesKinematic = true;
};

RiderPose RiderOf(GameFSM* fsm) {
  RiderPose r;
  engine::Transform* root = fsm->player.get();
  engine::Transform* character = fsm->currentInstancedCharacter->transform();
  r.hips = root->InverseTransformPoint(character->Find(Humanoid::kHips)->position());
  r.head = root->InverseTransformPoint(character->Find(Humanoid::kHead)->position());
  for (auto& rb : fsm->characterController->ragDoll->_ragdollRigidbodies)
    if (rb && !rb->isKinematic()) r.allBonesKinematic = false;
  return r;
}

// How many of the content scene's spectators have their animator's "dead" set, out of how many.
std::pair<int, int> DeadSpectators() {
  int dead = 0, all = 0;
  for (PublicoScript* p : engine::FindObjectsOfType<PublicoScript>()) {
    ++all;
    dead += p->GetComponent<engine::Animator>()->GetBool("dead") ? 1 : 0;
  }
  return {dead, all};
}

class GameCycleTest : public GameSceneTest {
 protected:
  // Holds the pointer from the next take-off on until the run fails: the jumper over-rotates
  // and lands on its head.
  void CrashByHolding(GameFSM* fsm) {
    const int before = Session()->currentJumps;
    ASSERT_TRUE(RunUntil([&] { return Session()->currentJumps > before; }, 10.0)) << "no take-off";
    Press();
    ASSERT_TRUE(RunUntil([&] { return fsm->currentState == &fsm->gameoverState; }, 15.0)) << "no crash";
    Release();
  }
};

TEST_F(GameCycleTest, StartRunCrashRewindPlayOnCrashRetry) {
  Progression::CompleteTutorial();
  GameFSM* fsm = StartGame();
  ASSERT_NE(fsm, nullptr);
  engine::Handle<GameFSM> firstMachine(fsm);

  // The start menu, with the content scene loaded next to the game and the intro camera on.
  EXPECT_EQ(fsm->currentState, &fsm->startState);
  EXPECT_NE(engine::SceneManager::GetSceneByName("beach_map"), nullptr);
  EXPECT_EQ(Blackboard::Instance()->loadedScene, "beach_map");
  EXPECT_EQ(fsm->vcameraIntro->Priority, 1);
  EXPECT_EQ(fsm->vcameraGameplay->Priority, 0);
  ASSERT_TRUE(fsm->currentInstancedCharacter);
  ASSERT_TRUE(fsm->currentInstancedPogo);
  Launch* launch = fsm->launchScript.get();
  // Released upright, so the run bounces on until the test makes it crash.
  launch->releaseSpinMin = launch->releaseSpinMax = 0.f;
  engine::Rigidbody* body = launch->playerRigidBody.get();
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->isKinematic()) << "the jumper hangs still in the menu";
  EXPECT_TRUE(fsm->song->isPlaying());
  const auto [deadInMenu, spectators] = DeadSpectators();
  EXPECT_GE(spectators, 24) << "a crowd watches";
  EXPECT_EQ(deadInMenu, 0);

  // "Menu.Start": play state, a fresh session, the gameplay camera, the music off.
  Raise("Menu.Start");
  EXPECT_EQ(fsm->currentState, &fsm->playState);
  ASSERT_NE(Session(), nullptr);
  EXPECT_EQ(Session()->currentJumps, 0);
  EXPECT_EQ(fsm->vcameraGameplay->Priority, 1);
  EXPECT_EQ(fsm->vcameraIntro->Priority, 0);
  EXPECT_FALSE(fsm->song->isPlaying());
  EXPECT_TRUE(launch->hitbox->detectHits);

  // The first jump 2 s later.
  RunSeconds(1.9);
  EXPECT_TRUE(body->isKinematic()) << "still hanging before 2 s";
  RunSeconds(0.15);
  EXPECT_FALSE(body->isKinematic());
  EXPECT_GT(body->velocity().y, 0.5f) << "released with half a bounce upwards";

  // Jumps are counted, and the record is stored jump by jump.
  ASSERT_TRUE(RunUntil([&] { return Session()->currentJumps >= 3; }, 8.0));
  EXPECT_EQ(Session()->currentJumps, launch->internalJumpCounter);
  EXPECT_EQ(GameSession::MaxJumps(), Session()->currentJumps);
  EXPECT_TRUE(fsm->reTime->isFeeding) << "recording started 0.5 s into the run";
  const RiderPose riding = RiderOf(fsm);
  ASSERT_TRUE(riding.allBonesKinematic) << "the rider is animated while riding";
  // The rider stands on its pogo as before the crash: same place in the jumper's frame (a few
  // centimetres of animation aside), every bone kinematic.
  auto expectRiding = [&](const char* when) {
    const RiderPose now = RiderOf(fsm);
    EXPECT_TRUE(now.allBonesKinematic) << when;
    EXPECT_LT(glm::length(now.hips - riding.hips), 0.05f) << when;
    EXPECT_LT(glm::length(now.head - riding.head), 0.15f) << when;
  };

  // A crash: game over with the death effects and, 1.5 s later, the game-over music.
  CrashByHolding(fsm);
  const int jumpsAtFirstCrash = Session()->currentJumps;
  EXPECT_EQ(DeadSpectators().first, spectators) << "the whole crowd saw the crash";
  EXPECT_TRUE(fsm->diePlayer->IsPlaying());
  EXPECT_FALSE(fsm->burnPlayer->IsPlaying());
  EXPECT_TRUE(GameUI::Instance()->gameoverWindow->gameObject()->activeSelf());
  // 1.5 s of game time, stretched by the death's slow motion.
  RunSeconds(1.45);
  EXPECT_NE(fsm->song->clip, fsm->clips[1]);
  EXPECT_TRUE(RunUntil([&] { return fsm->song->clip == fsm->clips[1] && fsm->song->isPlaying(); }, 1.5));
  EXPECT_EQ(GameSession::TotalSessions(), 0) << "nothing is added before the retry";

  // The rewind: the game-over window asks for a video; the service has one and rewards it.
  RunSeconds(1.0);  // recording of the fall ends 3 s after the crash
  ads->available = true;
  ads->rewardOnShow = true;
  auto* window = engine::FindObjectOfType<GameoverWindow>();
  ASSERT_NE(window, nullptr);
  bool stopRewindSeen = false;
  double stopRewindAt = 0, endRewindAt = 0;
  engine::Vector3 midPose{0.f}, poseAtEnd{0.f};
  const void* stateAtEndRewind = nullptr;
  ReTime::OnStopRewind.Add(this, [&] {
    stopRewindSeen = true;
    stopRewindAt = engine::Time::timeAsDouble();
  });
  Blackboard::Instance()->events->AddListener(
      "Menu.EndRewind", NamedEvent::Listener(this, [&] {
        endRewindAt = engine::Time::timeAsDouble();
        stateAtEndRewind = fsm->currentState;
        poseAtEnd = fsm->player->position();
      }),
      true);
  window->RewindButton();
  ASSERT_TRUE(RunUntil([&] { return fsm->currentState == &fsm->rewindState; }, 0.2));
  EXPECT_EQ(ads->shows, std::vector<std::string>{"retry"});
  EXPECT_FALSE(GameUI::Instance()->gameoverWindow->gameObject()->activeSelf());
  EXPECT_TRUE(fsm->reTime->isRewinding);
  EXPECT_TRUE(fsm->rewindFX->IsPlaying());

  // Time runs back until the base recorder's history is used up (at most 5 s of it).
  ASSERT_TRUE(RunUntil([&] { return stopRewindSeen; }, 7.0));
  // The pose is reset over 1 s of game time towards 3 units above the start.
  RunSeconds(0.5);
  midPose = fsm->player->position();
  expectRiding("half way through the lift");
  ASSERT_TRUE(RunUntil([&] { return endRewindAt > 0; }, 2.0));
  const engine::Vector3 target = fsm->playerOriginWorldPos + engine::Vector3(0.f, 3.f, 0.f);
  EXPECT_NEAR(endRewindAt - stopRewindAt, 1.0, 0.1);
  EXPECT_EQ(stateAtEndRewind, &fsm->playState) << "\"Menu.EndRewind\" after the play state was entered";
  EXPECT_NEAR(poseAtEnd.y, target.y, 0.05);
  EXPECT_NEAR(poseAtEnd.x, target.x, 0.05);
  EXPECT_GT(midPose.y, 0.3f) << "half way up";
  EXPECT_GT(glm::length(midPose - target), 0.05f) << "not there yet";
  EXPECT_FALSE(body->isKinematic());
  EXPECT_TRUE(launch->hitbox->detectHits) << "armed again";
  EXPECT_FALSE(fsm->rewindFX->IsHolding()) << "the rewind look was resumed";
  ReTime::OnStopRewind.Remove(this);
  expectRiding("when the run goes on");

  // The same run goes on: the next take-off continues the count.
  ASSERT_EQ(Session()->currentJumps, jumpsAtFirstCrash);
  ASSERT_TRUE(RunUntil([&] { return Session()->currentJumps > jumpsAtFirstCrash; }, 5.0));
  EXPECT_EQ(Session()->currentJumps, jumpsAtFirstCrash + 1);
  expectRiding("after the first bounce of the continued run");
  ASSERT_TRUE(RunUntil([&] { return Session()->currentJumps >= jumpsAtFirstCrash + 2; }, 5.0));
  expectRiding("after the second bounce");
  EXPECT_EQ(DeadSpectators().first, spectators) << "a rewind does not bring the crowd back";
  // The input script's "where" sees the same: the documented paths of the jumper's root and the
  // rider's hips and head.
  {
    const engine::Vector3 hips = fsm->currentInstancedCharacter->transform()->Find(Humanoid::kHips)->position();
    const std::string line = boundle::DescribeWhere("Jumper/hipsTarget/zelka/Male3/LowManHips");
    EXPECT_EQ(line.rfind("where Jumper/hipsTarget/zelka/Male3/LowManHips: position (" +
                             fmt::format("{:.3f}, {:.3f}, {:.3f}", hips.x, hips.y, hips.z) + "), rotation (",
                         0),
              0u)
        << line;
    EXPECT_EQ(boundle::DescribeWhere("Jumper").find("no such object"), std::string::npos);
    EXPECT_EQ(boundle::DescribeWhere(std::string("Jumper/hipsTarget/zelka/") + Humanoid::kHead).find("no such object"),
              std::string::npos);
    EXPECT_EQ(boundle::DescribeWhere("Jumper/hipsTarget/ghost"), "where Jumper/hipsTarget/ghost: no such object");
  }

  // A second crash, then the retry.
  CrashByHolding(fsm);
  const int jumps = Session()->currentJumps;
  RunSeconds(1.0);
  log_->Clear();
  Raise("Menu.Retry");
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "PRESS RETRY"));
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "TRY TO ReportScore " + std::to_string(GameSession::CalculateScore(jumps))));
  EXPECT_EQ(GameSession::TotalScore(), GameSession::CalculateScore(jumps));
  EXPECT_EQ(GameSession::TotalJumps(), jumps);
  EXPECT_EQ(GameSession::TotalSessions(), 1);
  EXPECT_EQ(GameSession::MaxJumps(), jumps);
  const auto gameOvers = analytics->Named("g_over");
  ASSERT_EQ(gameOvers.size(), 1u);
  ASSERT_EQ(gameOvers[0].parameters.size(), 2u);
  EXPECT_EQ(gameOvers[0].parameters[0].name, "jump");
  EXPECT_EQ(std::get<int64_t>(gameOvers[0].parameters[0].value), jumps);
  EXPECT_EQ(gameOvers[0].parameters[1].name, "played");
  EXPECT_EQ(std::get<int64_t>(gameOvers[0].parameters[1].value), 1) << "the sessions played, this one included";

  // The game scene is built afresh and its machine enters the start state again.
  ASSERT_TRUE(RunUntil([&] { return !firstMachine; }, 3.0)) << "the old game scene was replaced";
  ASSERT_TRUE(RunUntil([&] { return Machine() && Machine()->currentState == &Machine()->startState; }, 5.0));
  EXPECT_EQ(engine::SceneManager::GetSceneByName("Game")->objectCount() > 0, true);
  EXPECT_NE(engine::SceneManager::GetSceneByName("beach_map"), nullptr);
  EXPECT_EQ(Session()->currentJumps, 0) << "the retry left a fresh, empty session";
  RunFrames(2);
  EXPECT_EQ(DeadSpectators(), std::make_pair(0, spectators)) << "the reloaded scene's crowd is fresh";
  EXPECT_EQ(GameSession::TotalSessions(), 1);
}

}  // namespace
