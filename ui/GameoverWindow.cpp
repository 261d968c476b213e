// STAND-IN (see GameoverWindow.h).
#include "ui/GameoverWindow.h"

#include "core/UIEvents.h"
#include "engine/Log.h"
#include "game/Blackboard.h"
#include "services/AdsManager.h"

namespace {
void Raise(const char* name) {
  if (!Blackboard::HasInstance()) return;
  Blackboard* bb = Blackboard::Instance();
  if (bb && bb->events) bb->events->RaiseEventWithName(name);
}
}  // namespace

void GameoverWindow::RewindButton() {
  Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
  AdsManager* ads = bb ? bb->adsManager.get() : nullptr;
  if (!ads) ads = engine::FindObjectOfType<AdsManager>();
  if (!ads && bb) {
    ads = bb->gameObject()->AddComponent<AdsManager>();
    bb->adsManager.Reset(ads);
  }
  if (!ads) {
    engine::Log::Error("GameoverWindow: no ad manager for the rewind video");
    return;
  }
  AdsManager::OnVideoCallback.Remove(this, &GameoverWindow::HandleOnVideoCallback);
  AdsManager::OnVideoCallback.Add(this, &GameoverWindow::HandleOnVideoCallback);
  ads->RequestVideoAds("retry");
}

void GameoverWindow::HandleOnVideoCallback(bool success) {
  AdsManager::OnVideoCallback.Remove(this, &GameoverWindow::HandleOnVideoCallback);
  if (success) DoRewind();
}

void GameoverWindow::DoRewind() { Raise("Menu.Rewind"); }

void GameoverWindow::RetryButton() { Raise("Menu.Retry"); }

void GameoverWindow::OnDestroy() { AdsManager::OnVideoCallback.Remove(this, &GameoverWindow::HandleOnVideoCallback); }
