#include "game/GameStates.h"

#include "engine/Prefs.h"

#include "game/GameFSM.h"
#include "game/GameParameters.h"
#include "game/GameUI.h"
#include "ui/TutorialScript.h"

namespace {
GameFSM* Machine(FSM* fsm) { return static_cast<GameFSM*>(fsm); }
GameUI* WindowHub() { return GameUI::Instance(); }
}  // namespace

void StartState::Enter() {
  if (GameUI* ui = WindowHub()) ui->ShowStartMenu();
}

void StartState::Exit() {
  if (GameUI* ui = WindowHub())
    if (ui->startWindow) ui->startWindow->HideStartMenu();
}

void PlayState::Enter() {
  // What the menus changed and left for a later save (the next rate-us offer, a setting) reaches
  // the disk as the run starts: a save in play (a record jump) then carries only what play changed,
  // and takes no memory for keys the store's file has never held.
  engine::PlayerPrefs::Save();
  GameParameters::SetVariableAngularDrag();
  if (GameUI* ui = WindowHub()) ui->ShowPlay();
  GameFSM* g = Machine(fsm);
  if (g && g->launchScript && g->launchScript->hitbox) g->launchScript->hitbox->detectHits = true;
}

void PlayState::Exit() {
  if (GameUI* ui = WindowHub()) ui->HidePlay();
}

void GameoverState::Enter(HitCollider::HitContext p) {
  GameFSM* g = Machine(fsm);
  if (g) {
    g->StartCoroutine(g->StopPlay());
    if (p == HitCollider::HitContext::Burn) {
      if (g->burnPlayer) g->burnPlayer->PlayFeedbacks();
    } else if (p == HitCollider::HitContext::None) {
      if (g->diePlayer) g->diePlayer->PlayFeedbacks();
    }
  }
  if (GameUI* ui = WindowHub()) ui->ShowGameOver();
}

void GameoverState::Exit() {
  if (GameUI* ui = WindowHub()) ui->HideGameOver();
}

void RewindState::Enter() {
  if (GameUI* ui = WindowHub()) ui->HideGameOver();
  GameFSM* g = Machine(fsm);
  if (!g) return;
  if (g->reTime) g->reTime->StartTimeRewind();
  if (g->rewindFX) g->rewindFX->PlayFeedbacks();
}

void TutorialState::Enter() {
  GameFSM* g = Machine(fsm);
  if (g && g->tutorialScript) g->tutorialScript->StartCoroutine(g->tutorialScript->Sequence());
}

void TutorialState::Exit() {
  GameFSM* g = Machine(fsm);
  if (!g || !g->tutorialScript) return;
  g->tutorialScript->isInit = false;
  g->tutorialScript->StopAllCoroutines();
}
