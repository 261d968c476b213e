/*
 * Builds the rider and pogo at creation, then drives the game scene from startup to play, game
 * over, rewind and retry. Awake prepares what needs no content scene; Start waits for the scene
 * load and then subscribes the handlers, so menu events and jump callbacks have no effect here
 * before that. A handler usually changes state, swaps a model or sets camera priorities, and work
 * that spans frames runs in coroutines. The character, controller and pogo handles are shared by
 * the loaders, the run and the rewind reset, and the launch script holds copies that the loaders
 * refresh.
 */
#include "game/GameFSM.h"

#include <chrono>
#include <climits>

#include "content/AssetsManager.h"
#include "content/GooglePlayServices.h"
#include "content/Progression.h"
#include "content/SocialPlatform.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "engine/Physics.h"
#include "engine/Platform.h"
#include "engine/Prefs.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/Tween.h"
#include "game/Blackboard.h"
#include "game/GameSession.h"
#include "game/GameUI.h"
#include "jumper/JumperController.h"
#include "scenery/ItemPicker.h"
#include "services/FirebaseMetrics.h"
#include "services/Notifications.h"
#include "ui/StartMenuWindow.h"
#include "ui/TutorialScript.h"

using engine::NextFrame;
using engine::Routine;
using engine::Vector3;
using engine::WaitForSeconds;

namespace {
constexpr int kKeep = INT_MIN;  // a camera whose priority a situation leaves as it is

// Gives null when there is no hub, so callers test the result before use.
Blackboard* BlackboardHub() { return Blackboard::HasInstance() ? Blackboard::Instance() : nullptr; }
GameUI* UI() { return GameUI::Instance(); }

// Pairs an event name with its member handler. Subscribe and Unsubscribe walk the same table, so
// an entry added to it is both registered and removed.
struct EventBinding {
  const char* name;
  void (GameFSM::*handler)();
};
// The order in which the handlers are subscribed.
constexpr EventBinding kEvents[] = {
    {"Menu.Start", &GameFSM::HandleOnPressMenuStart},
    {"Menu.Retry", &GameFSM::HandleOnPressMenuRetry},
    {"Menu.Rewind", &GameFSM::HandleOnPressMenuRewind},
    {"Menu.SelectedCharacter", &GameFSM::HandleOnSelectedCharacter},
    {"Menu.SelectedScene", &GameFSM::HandleOnSelectedScene},
    {"Menu.SelectedPogo", &GameFSM::HandleOnSelectedPogo},
    {"Tutorial.End", &GameFSM::HandleOnEndTutorial},
    {"Menu.NextChar", &GameFSM::HandleNextCharacter},
    {"Menu.PrevChar", &GameFSM::HandlePrevCharacter},
    {"Menu.NextPogo", &GameFSM::HandleNextPogo},
    {"Menu.PrevPogo", &GameFSM::HandlePrevPogo},
};

// Velocities zero, gravity on, kinematic on, for every body of the hierarchy.
void HoldBodies(engine::Transform* root) {
  for (engine::Rigidbody* rb : root->gameObject()->GetComponentsInChildren<engine::Rigidbody>(true)) {
    // Motion is cleared before the body turns kinematic, so no old speed is left to carry on with
    // once it is released. Gravity has no effect while kinematic, but leaving it on means a
    // release only has to switch kinematic off.
    rb->SetVelocity(Vector3(0.f));
    rb->SetAngularVelocity(Vector3(0.f));
    rb->SetUseGravity(true);
    rb->SetIsKinematic(true);
  }
}
}  // namespace

// --- creation and scene start ----------------------------------------------------------------

void GameFSM::Awake() {
  // The hub is initialised first because LoadCharacter, further down, takes its models from the
  // hub's asset manager.
  if (Blackboard* bb = Blackboard::Instance()) bb->Init();
  if (GameUI* ui = UI()) ui->Init();
  engine::Application::SetTargetFrameRate(engine::PlayerPrefs::GetInt("fps", 60));
  if (song) {
    song->clip = clips.empty() ? nullptr : clips[0];
    song->volume = 0.5f;
    song->Play();
  }
  // The starting pose is recorded before any run can move the player. DoResetPlaying returns to it
  // after a rewind.
  if (player) {
    playerOriginWorldPos = player->position();
    playerOriginWorldRot = player->eulerAngles();
  }
  // With a zero offset and no earlier rider, the character is simply placed, with no slide in or
  // out.
  LoadCharacter(Progression::GetCurrentCharacter(), Vector3(0.f), false);
  if (GameUI* ui = UI()) {
    ui->HidePlay();
    ui->HideGameOver();
  }
  // Sign-in starts only when none is done or under way and automatic connection is enabled.
  if (!GooglePlayServices::IsAuthedOrTrying() && GooglePlayServices::AutoConnect()) GooglePlayServices::Auth();
  GooglePlayServices::ReportCachedAchievements();
  FirebaseMetrics::Startup();
}

void GameFSM::Start() { StartCoroutine(StartRoutine()); }

Routine GameFSM::StartRoutine() {
  // The intro camera wins with priority 1 against 0 for gameplay, select and pogo; kKeep leaves
  // the character camera at whatever priority it already has.
  SetPlaying(false);
  SetPriorities(1, 0, kKeep, 0, 0);
  if (loadScene) {
    if (placeholderGround) placeholderGround->SetActive(false);
    // Awaited, so InitRoutine and its subscriptions start only after the load has finished.
    // Without a hub the load is skipped and initialisation goes ahead.
    if (Blackboard* bb = BlackboardHub()) co_await bb->LoadScene(StartMenuWindow::SelectedScene(), true, false);
  } else {
    if (placeholderGround) placeholderGround->SetActive(enablePlaceholderGroundAtStartup);
    // The game scene starts under the cover; with no content scene to wait for it goes at once.
    if (GameUI* ui = UI()) ui->TransitionGoOut();
  }
  co_await InitRoutine();
}

Routine GameFSM::InitRoutine() {
  Subscribe();
  if (Blackboard* bb = BlackboardHub()) {
    bb->CheckAndUnlockAll();
  }
  if (!Progression::IsTutorialCompleted()) {
    // The tutorial script gets the launch script before the wait, so it is set up by the time
    // StartPlaying runs. StartPlaying makes the same completion test and so enters tutorialState
    // here.
    if (tutorialScript) tutorialScript->Initialize(launchScript.get());
    co_await WaitForSeconds{1.5f};
    StartPlaying();
  } else {
    ChangeState(&startState);
  }
  // The hub is looked up again because the wait above may have let many frames pass since the
  // first lookup.
  Blackboard* bb = BlackboardHub();
  if (bb && bb->notifs) {
    // Pending reminders are cancelled before the two new ones are scheduled, so repeated starts
    // don't pile them up. Each start moves them to 1 and 24 hours from now.
    bb->notifs->CancelAllNotifications();
    const auto now = std::chrono::system_clock::now();
    bb->notifs->SendNotification("BOUNDLE", "Hey! Do you wanna jump?", now + std::chrono::hours(1), std::nullopt, false);
    bb->notifs->SendNotification("BOUNDLE", "Hey! Do you wanna jump?", now + std::chrono::hours(24), std::nullopt, false);
  }
}

void GameFSM::Subscribe() {
  // A second call would register each handler twice, and one jump would then count as two. The
  // flag prevents that until Unsubscribe clears it.
  if (subscribed_) return;
  subscribed_ = true;
  if (Blackboard* bb = BlackboardHub()) {
    if (bb->events)
      for (const auto& e : kEvents) bb->events->AddListener(e.name, this, e.handler, true);
  }
  Launch::OnPerformedJump.Add(this, &GameFSM::HandleOnPerformedJump);
  HitBox::OnFailedJump.Add(this, &GameFSM::HandleOnFailedJump);
  ItemPicker::OnPickedItem.Add(this, &GameFSM::HandleOnPickedItem);
  CharacterController::Event_OnEndSelectAnimation.Add(this, &GameFSM::HandleOnEndSelectAnimation);
  ReTime::OnStopRewind.Add(this, &GameFSM::HandleOnStopRewind);
  StartMenuWindow::OnChangeState.Add(this, &GameFSM::HandleStartMenuOnChangeState);
}

// Undoes each registration made in Subscribe. The callbacks are static and outlive this object, so
// a binding left behind would call into a destroyed machine; a listener added to one method needs
// its removal in the other. The hub may already be gone during teardown, hence the check before
// the named events are removed.
void GameFSM::Unsubscribe() {
  if (Blackboard::HasInstance()) {
    Blackboard* bb = Blackboard::Instance();
    if (bb && bb->events)
      for (const auto& e : kEvents) bb->events->RemoveListener(e.name, this, e.handler);
  }
  Launch::OnPerformedJump.Remove(this, &GameFSM::HandleOnPerformedJump);
  HitBox::OnFailedJump.Remove(this, &GameFSM::HandleOnFailedJump);
  ItemPicker::OnPickedItem.Remove(this, &GameFSM::HandleOnPickedItem);
  CharacterController::Event_OnEndSelectAnimation.Remove(this, &GameFSM::HandleOnEndSelectAnimation);
  ReTime::OnStopRewind.Remove(this, &GameFSM::HandleOnStopRewind);
  StartMenuWindow::OnChangeState.Remove(this, &GameFSM::HandleStartMenuOnChangeState);
  subscribed_ = false;
}

void GameFSM::OnDestroy() {
  FSM::OnDestroy();
  Unsubscribe();
}

// --- helpers -------------------------------------------------------------------------------------

void GameFSM::SetPriorities(int intro, int gameplay, int character, int select, int pogo) {
  // Skips a camera that is unset or passed kKeep. For example, (0, 1, kKeep, 0, 0) raises the
  // gameplay camera, lowers intro, select and pogo, and leaves the character camera alone.
  auto set = [](engine::Handle<engine::VirtualCamera>& cam, int p) {
    if (p != kKeep && cam) cam->Priority = p;
  };
  set(vcameraIntro, intro);
  set(vcameraGameplay, gameplay);
  set(vcameraCharacter, character);
  set(vcameraSelect, select);
  set(vcameraPogo, pogo);
}

void GameFSM::SetPlaying(bool on) {
  GameUI* ui = UI();
  if (ui && ui->animator) ui->animator->SetBool("playing", on);
}

// --- named UI events -------------------------------------------------------------------------

void GameFSM::HandleOnPressMenuStart() { StartPlaying(); }

void GameFSM::HandleOnPressMenuRetry() {
  if (retried_) return;
  engine::Log::Error("PRESS RETRY");
  Retry();
}

void GameFSM::HandleOnPressMenuRewind() { ChangeState(&rewindState); }

void GameFSM::HandleOnSelectedCharacter() {
  // The choice is made in the menu; during a run nothing hides the jumper.
  if (currentState == &playState || currentState == &tutorialState) return;
  SetPriorities(0, 0, 0, 1, 0);
  // The pogo stays hidden during the select animation. HandleOnEndSelectAnimation shows it again,
  // or ShowJumper does if a run starts first.
  if (currentInstancedPogo) currentInstancedPogo->SetActive(false);
  if (currentInstancedCharacter)
    if (auto* cc = currentInstancedCharacter->GetComponent<CharacterController>()) cc->PlaySelectAnimation();
}

void GameFSM::HandleOnSelectedScene() {
  // Runs as a coroutine, so this handler returns before the scene has finished loading.
  if (Blackboard* bb = BlackboardHub()) StartCoroutine(bb->LoadScene(StartMenuWindow::SelectedScene(), true, true));
}

// The event is bound but changes nothing here; the model on show is swapped by HandleNextPogo and
// HandlePrevPogo.
void GameFSM::HandleOnSelectedPogo() {}

void GameFSM::HandleOnEndTutorial() {
  if (endTutorialFX) endTutorialFX->PlayFeedbacks();
}

// The sign of z sets the browsing direction. Next brings the new rider in from z = -2 while the
// old one leaves towards 2; HandlePrevCharacter mirrors this, with the new one coming from 2 and
// the old one leaving towards -2.
void GameFSM::HandleNextCharacter() { LoadCharacter(StartMenuWindow::SelectedCharacter(), Vector3(0.f, 0.f, -2.f), false); }

void GameFSM::HandlePrevCharacter() { LoadCharacter(StartMenuWindow::SelectedCharacter(), Vector3(0.f, 0.f, 2.f), false); }

void GameFSM::HandleNextPogo() {
  engine::Log::Error("HandleNextPogo ");
  LoadPogo(StartMenuWindow::SelectedPogo());
}

void GameFSM::HandlePrevPogo() {
  engine::Log::Error("HandlePrevPogo ");
  LoadPogo(StartMenuWindow::SelectedPogo());
}

// --- static callbacks ------------------------------------------------------------------------

void GameFSM::HandleOnPerformedJump() {
  Blackboard* bb = BlackboardHub();
  if (!bb || !bb->currentSession) return;
  // The count goes up before the record test, so the jump just made is included. With a record of
  // 7, the seventh jump is a tie and changes nothing; the eighth sets a new record and refreshes
  // the best-score text.
  bb->currentSession->currentJumps += 1;
  if (bb->currentSession->SetRecordMaxJumps()) {
    GameUI* ui = UI();
    if (ui && ui->playWindow && ui->playWindow->bestScore) ui->playWindow->bestScore->BestText();
  }
}

// The hit context travels with the state change, so the game-over state receives the details of
// the hit.
void GameFSM::HandleOnFailedJump(HitCollider::HitContext hitContext) { ChangeState(&gameoverState, hitContext); }

void GameFSM::HandleOnPickedItem(Item::ItemType itemType) {
  engine::Log::Error("PICKED ITEM OF TYPE {}", ItemTypeName(itemType));
  Blackboard* bb = BlackboardHub();
  if (bb && bb->currentSession) bb->currentSession->currentItems += 1;
}

// Hands the view back from the select camera. A run started during the animation gets the gameplay
// camera; otherwise the open submenu decides, and a missing start window counts as Home, which
// gives the intro camera priority 1.
void GameFSM::HandleOnEndSelectAnimation() {
  if (currentState == &playState || currentState == &tutorialState) {
    SetPriorities(0, 1, 0, 0, 0);
  } else {
    GameUI* ui = UI();
    const auto sub = ui && ui->startWindow ? ui->startWindow->CurrentSubMenu() : StartMenuWindow::SubMenu::Home;
    SetPriorities(sub == StartMenuWindow::SubMenu::Home ? 1 : 0, 0, sub == StartMenuWindow::SubMenu::Characters ? 1 : 0,
                  0, sub == StartMenuWindow::SubMenu::Pogos ? 1 : 0);
  }
  if (currentInstancedPogo) currentInstancedPogo->SetActive(true);
}

void GameFSM::HandleOnStopRewind() { StartCoroutine(DoResetPlaying()); }

void GameFSM::HandleStartMenuOnChangeState(StartMenuSubMenu subMenu) {
  switch (subMenu) {
    case StartMenuWindow::SubMenu::Home:
    case StartMenuWindow::SubMenu::Scenes:
      SetPriorities(1, 0, 0, 0, 0);
      break;
    case StartMenuWindow::SubMenu::Characters:
      SetPriorities(0, 0, 1, 0, 0);
      break;
    case StartMenuWindow::SubMenu::Pogos:
      SetPriorities(0, 0, 0, 0, 1);
      break;
  }
}

// --- characters and pogos ----------------------------------------------------------------------

void GameFSM::LoadCharacter(const std::string& characterId, Vector3 localPosition, bool quickReplace) {
  // The old rider is dealt with before the new one is built, so during a slide both exist for a
  // while. Its pogo needs no separate removal, because it is a child of the rider and goes with
  // it.
  if (currentInstancedCharacter) {
    engine::GameObject* old = currentInstancedCharacter.get();
    if (quickReplace) {
      engine::Destroy(old);
    } else {
      // The leaving rider slides away along the stage's depth, shrinking as it goes, and is off
      // the stage when its slide ends: it no longer stands beside the new one until it is gone.
      engine::DOLocalMoveZ(old->transform(), localPosition.z > 0.f ? -2.f : 2.f, 0.5f);
      // The callback holds a handle rather than a raw pointer, so it can tell whether the object
      // still exists when the tween completes.
      engine::DOScale(old->transform(), 0.f, 0.5f).OnComplete([leaving = engine::Handle<engine::GameObject>(old)] {
        if (engine::GameObject* go = leaving.get()) go->SetActive(false);
      });
      // The delay of 1.5 s outlasts both 0.5 s tweens, so they finish on a live object.
      engine::Destroy(old, 1.5f);
    }
  }
  Blackboard* bb = BlackboardHub();
  AssetsManager* assets = bb ? bb->assetsManager.get() : nullptr;
  if (!assets) {
    engine::Log::Error("GameFSM: no asset map to load the character '" + characterId + "'");
    return;
  }
  const engine::Template* tpl = assets->GetCharacterAssetPrefab(characterId);
  if (!tpl) {
    engine::Log::Error("GameFSM: no model for the character '" + characterId + "'");
    // The previous rider is already leaving or destroyed, so both handles are cleared rather than
    // left pointing at it.
    currentInstancedCharacter.Reset();
    characterController.Reset();
    return;
  }
  engine::GameObject* go = engine::Instantiate(*tpl, hipsTarget.get());
  go->transform()->SetLocalPosition(localPosition);
  go->transform()->SetLocalRotation(engine::Identity());
  currentInstancedCharacter.Reset(go);
  characterController.Reset(go->GetComponent<CharacterController>());
  // The controller may sit on a child of the model instead of its root, so the hierarchy is
  // searched as a fallback.
  if (!characterController) characterController.Reset(go->GetComponentInChildren<CharacterController>(true));
  // The hitbox must follow each new rider, or it would keep the ragdoll of the one just removed.
  // Without a controller it gets an empty handle.
  if (launchScript && launchScript->hitbox)
    launchScript->hitbox->ragDollScript = characterController ? characterController->ragDoll : engine::Handle<RagDoll>();

  // A new rider carries the pogo saved in the progression, not the one being browsed in the menu.
  if (const engine::Template* pogoTpl = assets->GetPogoAssetPrefab(Progression::GetCurrentPogo())) {
    engine::GameObject* pogo = engine::Instantiate(*pogoTpl, go->transform());
    if (characterController) characterController->BindJumper(pogo->transform());
    currentInstancedPogo.Reset(pogo);
  } else {
    engine::Log::Error("GameFSM: no model for the pogo '" + Progression::GetCurrentPogo() + "'");
    currentInstancedPogo.Reset();
  }
  // The launch script keeps its own handles, so they are refreshed whenever the rider or pogo is
  // replaced; LoadPogo does the same.
  if (launchScript) {
    launchScript->character = characterController;
    launchScript->jumper = currentInstancedPogo;
  }
  if (localPosition.z != 0.f && !quickReplace) engine::DOLocalMoveZ(go->transform(), 0.f, 0.5f);
  // Raised last, when the pogo and the launch script are already linked, so listeners receive a
  // fully assembled rider. The slide may still be running at this point.
  if (!OnLoadedCharacter.Empty()) OnLoadedCharacter.Invoke(go);
}

void GameFSM::LoadPogo(const std::string& pogoId) {
  if (currentInstancedPogo) engine::Destroy(currentInstancedPogo.get());
  Blackboard* bb = BlackboardHub();
  AssetsManager* assets = bb ? bb->assetsManager.get() : nullptr;
  const engine::Template* tpl = assets ? assets->GetPogoAssetPrefab(pogoId) : nullptr;
  if (!tpl) {
    engine::Log::Error("GameFSM: no model for the pogo '" + pogoId + "'");
    currentInstancedPogo.Reset();
    return;
  }
  // The pogo hangs from the rider so that it moves and leaves with it; without a rider it goes
  // directly under the hips target.
  engine::Transform* parent = currentInstancedCharacter ? currentInstancedCharacter->transform() : hipsTarget.get();
  engine::GameObject* pogo = engine::Instantiate(*tpl, parent);
  if (characterController) characterController->BindJumper(pogo->transform());
  currentInstancedPogo.Reset(pogo);
  if (launchScript) {
    launchScript->character = characterController;
    launchScript->jumper = currentInstancedPogo;
  }
}

void GameFSM::ReloadCurrentCharacter() {
  // Nothing is reloaded when both browsed choices match the saved ones. If either differs, one
  // LoadCharacter call restores both, since it also builds the saved pogo, and the quick
  // replacement skips the slide.
  if (StartMenuWindow::SelectedCharacter() == Progression::GetCurrentCharacter() &&
      StartMenuWindow::SelectedPogo() == Progression::GetCurrentPogo())
    return;
  LoadCharacter(Progression::GetCurrentCharacter(), Vector3(0.f), true);
}

// --- a run -------------------------------------------------------------------------------------

void GameFSM::StartPlaying() {
  // The new run's session comes first: the play HUD shown by the state's entry counts from it.
  if (Blackboard* bb = BlackboardHub()) bb->ResetSession();
  if (Progression::IsTutorialCompleted()) {
    ChangeState(&playState);
  } else {
    ChangeState(&tutorialState);
  }
  if (song) song->Stop();
  // The pogo hidden for a select animation comes back only when it ends, and a run started
  // during it cuts it off: a run shows the rider, its pogo and the jumper whatever came before.
  ShowJumper();
  SetPlaying(true);
  // Runs alongside the rest of this method: cameras, rider and recorder are set up now, while the
  // launch script is enabled 2 seconds later.
  StartCoroutine(StartPlay());
  SetPriorities(0, 1, kKeep, 0, 0);
  if (characterController) characterController->StartJumping();
  if (reTime) {
    // The recorder is initialised before it is asked to start feeding, so each new run begins from
    // a freshly prepared recorder.
    reTime->Initialize();
    reTime->DelayedStartFeeding();
  }
}

void GameFSM::ShowJumper() {
  if (player) player->gameObject()->SetActive(true);
  if (currentInstancedCharacter) currentInstancedCharacter->SetActive(true);
  if (currentInstancedPogo) currentInstancedPogo->SetActive(true);
}

Routine GameFSM::StartPlay() {
  co_await WaitForSeconds{2.f};
  if (launchScript) launchScript->EnablePlay();
}

Routine GameFSM::StopPlay() {
  if (launchScript)
    if (RagDoll* rd = launchScript->GetRagDoll()) rd->DisableRagdoll();
  // Requested before the pause, so the recorder's own delay runs in parallel with the 1.5 s wait
  // for the music.
  if (reTime) reTime->DelayedStopFeeding();
  co_await WaitForSeconds{1.5f};
  if (song) {
    // With fewer than two clips the source gets a null clip instead of an index past the end.
    song->clip = clips.size() > 1 ? clips[1] : nullptr;
    song->volume = 0.5f;
    song->Play();
  }
  SetPlaying(false);
}

void GameFSM::ShowRestartButton() { StartCoroutine(StopPlay()); }

void GameFSM::Retry() {
  if (retried_) return;
  retried_ = true;
  // Saving must precede ResetSession, which starts a new session; the other way round, the
  // finished run's jumps and items would be missing from the totals.
  SaveProgression();
  Blackboard* bb = BlackboardHub();
  if (!bb) return;
  bb->ResetSession();
  StartCoroutine(bb->ReloadAll());
}

void GameFSM::SaveProgression() {
  Blackboard* bb = BlackboardHub();
  if (bb && bb->currentSession) {
    GameSession& s = *bb->currentSession;
    // Comes first because it sets currentScore and raises the lifetime counters that the reports
    // below read.
    s.SaveRunToTotals();
    engine::Log::Error("TRY TO ReportScore " + std::to_string(s.currentScore));
    if (SocialPlatform::IsAuthed()) {
      // The leaderboard score is the lifetime total, this run included, while ReportRun sends just
      // this run's jumps and duration.
      SocialPlatform::ReportScore(GameSession::TotalScore(), SocialPlatform::DEFAULT_LEADERBOARD_ID, nullptr);
      SocialPlatform::ReportRun(s.currentJumps, s.PlaySeconds(), SocialPlatform::DEFAULT_LEADERBOARD_ID);
      // The fifth jump is the first to qualify: 4 jumps report nothing, 5 do.
      if (s.currentJumps > 4) {
        engine::Log::Error("TRY TO ReportAchievement 5 jumps");
        GooglePlayServices::ReportAchievement(SocialPlatform::TEST_ACHIEVEMENT_ID, nullptr);
      }
    }
    // Sent whether or not the player is signed in. The session total already includes this run,
    // because SaveRunToTotals has added it.
    FirebaseMetrics::Event_GameOver(s.currentJumps, GameSession::TotalSessions());
  }
  if (bb) {
    // Unlocks are checked after the totals are written, so the lifetime counters already contain
    // this run.
    bb->CheckAndUnlockAll();
  }
}

// --- after a rewind --------------------------------------------------------------------------

void GameFSM::ResetPlaying() { StartCoroutine(DoResetPlaying()); }

// Continues a run after a rewind: freeze the bodies, straighten the pogo, glide the player to a
// point above its start, then release it. It doesn't go through StartPlaying, so the session is
// not reset and the jump count carries on.
Routine GameFSM::DoResetPlaying() {
  if (song) song->Stop();
  SetPlaying(true);
  if (launchScript)
    if (RagDoll* rd = launchScript->GetRagDoll()) rd->DisableRagdoll();
  if (player) HoldBodies(player.get());
  co_await NextFrame{};

  if (currentInstancedPogo) {
    // The pogo is a child of the rider, so zero position and no rotation in local space put it
    // back in its place on the rider, wherever the player is now.
    engine::Transform* pt = currentInstancedPogo->transform();
    pt->SetLocalPosition(Vector3(0.f));
    pt->SetLocalRotation(engine::Identity());
    if (auto* jc = currentInstancedPogo->GetComponentInChildren<JumperController>(true)) {
      if (jc->rigidbody) {
        jc->rigidbody->SetVelocity(Vector3(0.f));
        jc->rigidbody->SetAngularVelocity(Vector3(0.f));
        jc->rigidbody->SetIsKinematic(true);
      }
    } else if (auto* rb = currentInstancedPogo->GetComponent<engine::Rigidbody>()) {
      rb->SetVelocity(Vector3(0.f));
      rb->SetAngularVelocity(Vector3(0.f));
      rb->SetIsKinematic(true);
    }
    // With its colliders off, the pogo can't strike anything while the player is carried through
    // the scene.
    for (engine::Collider* c : currentInstancedPogo->GetComponentsInChildren<engine::Collider>(true)) c->SetEnabled(false);
  }
  if (!player) co_return;
  const Vector3 startPos = player->position();
  const engine::Quaternion startRot = player->rotation();
  // The goal lies 3 units above the recorded origin, so the jumper starts with a fall. An origin
  // at y = 1 gives a target at y = 4.
  const Vector3 targetPos = playerOriginWorldPos + Vector3(0.f, 3.f, 0.f);
  const engine::Quaternion targetRot = engine::Euler(playerOriginWorldRot);
  const float totalTime = 1.f;
  float elapsed = 0.f;
  while (elapsed < totalTime) {
    // The fraction grows with elapsed time, so the glide takes about a second at any frame rate.
    // Going from y = 0 to y = 4, an elapsed 0.25 s gives f = 0.25 and y = 1.
    const float f = engine::Mathf::Clamp01(elapsed / totalTime);
    player->SetPosition(glm::mix(startPos, targetPos, f));
    player->SetRotation(engine::Nlerp(startRot, targetRot, f));
    elapsed += engine::Time::deltaTime();
    co_await NextFrame{};
    // The player may have been destroyed while the coroutine was suspended, so the handle is
    // tested again after the wait before it is used.
    if (!player) co_return;
  }
  // The loop ends once a full second has passed, so its last step normally falls short of f = 1.
  // Setting the pose here makes it land exactly on the target.
  player->SetPosition(targetPos);
  player->SetRotation(targetRot);
  co_await NextFrame{};
  if (!player) co_return;

  // Clears any motion again before the release. It has to come before the lines below, since it
  // makes each body kinematic and would undo the player's release.
  HoldBodies(player.get());
  if (auto* rb = player->gameObject()->GetComponent<engine::Rigidbody>()) {
    rb->SetUseGravity(true);
    rb->SetIsKinematic(false);
  }
  // The continued run is released like a new one: with a small spin of its own.
  if (launchScript) launchScript->GiveReleaseSpin();
  if (auto* col = player->gameObject()->GetComponent<engine::Collider>()) col->SetEnabled(true);
  if (launchScript && launchScript->hitbox)
    if (auto* hrb = launchScript->hitbox->gameObject()->GetComponent<engine::Rigidbody>()) {
      // The hitbox body is not released with the player: it stays kinematic and without gravity,
      // so physics forces don't move it by themselves.
      hrb->SetUseGravity(false);
      hrb->SetIsKinematic(true);
    }
  if (characterController) {
    if (characterController->ponytailRigidbody) characterController->ponytailRigidbody->SetIsKinematic(false);
    characterController->StartJumping();
  }
  co_await NextFrame{};

  // Feeding starts directly here, without the delay used for a new run and without initialising
  // the recorder again.
  if (reTime) reTime->StartFeeding();
  if (rewindFX) rewindFX->ResumeFeedbacks();
  // Play resumes only once the jumper is in place and released. The end-of-rewind event follows
  // the state change, so it announces a run that is already under way.
  ChangeState(&playState);
  if (Blackboard* bb = BlackboardHub())
    if (bb->events) bb->events->RaiseEventWithName("Menu.EndRewind");
}
