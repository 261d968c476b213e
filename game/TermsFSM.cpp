/*
 * Runs the terms screen: two buttons open web pages or log an error if the address is empty, and
 * the third stores the acceptance before loading the game.
 */
#include "game/TermsFSM.h"

#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Scene.h"
#include "engine/Web.h"
#include "game/SplashFSM.h"

void TermsFSM::Start() {
  if (continueButton) continueButton->interactable = true;
}

void TermsFSM::OpenTerms() {
  if (termsUrl.empty()) engine::Log::Error("Terms: no terms address is set");
  else engine::Web::OpenURL(termsUrl);
}

void TermsFSM::OpenPrivacy() {
  if (privacyUrl.empty()) engine::Log::Error("Terms: no privacy policy address is set");
  else engine::Web::OpenURL(privacyUrl);
}

void TermsFSM::Continue() {
  StartCoroutine(DoContinue());
  if (continueButton) continueButton->interactable = false;
}

engine::Routine TermsFSM::DoContinue() {
  // Backs up the disabled button: a second call ends here, so the scene is loaded only once.
  if (pressedContinue) co_return;
  pressedContinue = true;
  engine::PlayerPrefs::SetInt(SplashFSM::kAcceptedTerms, 1);
  auto op = engine::SceneManager::LoadSceneAsync("Game", engine::LoadSceneMode::Single);
  co_await op;
}
