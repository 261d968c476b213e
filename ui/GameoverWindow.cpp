/*
 * Drives a game over from its result text to the rewind and retry offers. Show writes the jump
 * count and milestone message, then starts the Timer coroutine, which reveals the panels. A rewind
 * tap sends a request to the ad manager, whose answer returns through a static callback and leads
 * either to DoRewind or to the house card. EndVideoRequest cancels that exchange, so a late answer
 * cannot rewind a game over already left.
 */
#include "ui/GameoverWindow.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "content/DataFiles.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "game/Blackboard.h"
#include "services/AdsManager.h"
#include "services/GooglePlayStoreAd.h"

namespace {
void Raise(const char* name) {
  if (!Blackboard::HasInstance()) return;
  Blackboard* bb = Blackboard::Instance();
  if (bb && bb->events) bb->events->RaiseEventWithName(name);
}

void SetShown(const engine::Handle<engine::GameObject>& go, bool on) {
  if (go) go->SetActive(on);
}

// Tries the blackboard's handle, then any manager in the scene, and finally adds one to the
// blackboard's object and stores it there. The result is null only when there is neither a manager
// nor a blackboard.
AdsManager* Ads() {
  Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
  AdsManager* ads = bb ? bb->adsManager.get() : nullptr;
  if (!ads) ads = engine::FindObjectOfType<AdsManager>();
  if (!ads && bb) {
    ads = bb->gameObject()->AddComponent<AdsManager>();
    bb->adsManager.Reset(ads);
  }
  return ads;
}

// The format must contain "{0}", because replace throws when find returns npos.
std::string Fill(const char* format, const std::string& value) {
  std::string s = format;
  s.replace(s.find("{0}"), 3, value);
  return s;
}
}  // namespace

// Seven digits hide the float's binary tail: 99.99f prints as "99.99", not 99.98999786.
std::string GameoverWindow::FormatPercent(float p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", double(p));
  return buf;
}

// Bounds are inclusive and tested from the highest down, so the order matters: 70 gets the
// "winner" text, 69.9 the "Above" one.
std::string GameoverWindow::MessageFor(float p) {
  const std::string v = FormatPercent(p);
  if (p >= 90.f) return Fill("On top!\nYou've beaten {0}% of the world", v);
  if (p >= 70.f) return Fill("You're a winner!\nNot even {0}% of the world can touch you!", v);
  if (p >= 40.f) return Fill("I can't believe it!\nAbove {0}% of the world", v);
  if (p >= 20.f) return Fill("Impressive!\nYou've done better than {0}% of the world!", v);
  return Fill("You have outperformed {0}% of the world.\nKeep trying!", v);
}

// A milestone table assigned beforehand is kept. The subscribed_ flag stops a second call from
// adding the listeners twice.
void GameoverWindow::Awake() {
  if (!milestoneDB && GameData::IsLoaded()) milestoneDB = &GameData::Milestones();
  if (!subscribed_) {
    subscribed_ = true;
    if (Blackboard* bb = Blackboard::Instance(); bb && bb->events) {
      bb->events->AddListener("Menu.EndRewind", this, &GameoverWindow::HandleOnEndRewind, true);
      bb->events->AddListener("Menu.Retry", this, &GameoverWindow::EndVideoRequest, true);
    }
    if (googlePlayStoreAd) googlePlayStoreAd->OnClose.Add(this, &GameoverWindow::DoRewind);
  }
  SetRewindUsable(false);
}

void GameoverWindow::OnDestroy() {
  FSM::OnDestroy();
  // The callback is static and outlives this window, so the listener is removed whether or not a
  // request is pending.
  AdsManager::OnVideoCallback.Remove(this, &GameoverWindow::HandleOnVideoCallback);
  if (subscribed_ && Blackboard::HasInstance())
    if (Blackboard* bb = Blackboard::Instance(); bb && bb->events) {
      bb->events->RemoveListener("Menu.EndRewind", this, &GameoverWindow::HandleOnEndRewind);
      bb->events->RemoveListener("Menu.Retry", this, &GameoverWindow::EndVideoRequest);
    }
  if (subscribed_ && googlePlayStoreAd) googlePlayStoreAd->OnClose.Remove(this, &GameoverWindow::DoRewind);
  subscribed_ = false;
}

// RewindButton obeys the flag; the button's interactable state only mirrors it, so change both
// here.
void GameoverWindow::SetRewindUsable(bool on) {
  enableRewindButton = on;
  if (rewindButton) rewindButton->interactable = on;
}

void GameoverWindow::Restart() {
  EndVideoRequest();
  if (milestoneText) milestoneText->gameObject()->SetActive(false);
  SetShown(rewindFX, false);
  if (retryButton) retryButton->interactable = true;
}

void GameoverWindow::Show() {
  GameSession* session = Blackboard::HasInstance() ? Blackboard::Instance()->GetCurrentSession() : nullptr;
  if (!session) {
    engine::Log::Error("SESSION IS NULL");
    if (jumpsText) jumpsText->text = "0";
  } else {
    if (jumpsText) jumpsText->text = std::to_string(session->currentJumps);
    if (milestoneText) milestoneText->gameObject()->SetActive(true);
    const MilestoneDB::Milestone* m = nullptr;
    // A missing table, a failed lookup or a null row all fall back to the fixed message.
    const bool found = milestoneDB && milestoneDB->GetCurrentMilestone(session->currentJumps, m) && m;
    if (milestoneText) milestoneText->text = found ? MessageFor(m->betterThan) : kNoMilestoneMessage;
  }
  // The offers run even without a session, so the player can still retry.
  StartCoroutine(Timer());
}

engine::Routine GameoverWindow::Timer() {
  AdsManager::OnVideoCallback.Remove(this, &GameoverWindow::HandleOnVideoCallback);
  SetShown(rewindPanel, false);
  SetShown(retryPanel, false);
  SetShown(rewindFX, false);
  if (timer) timer->fillAmount = 1.f;
  co_await engine::WaitForSecondsRealtime{kPauseSeconds};
  SetRewindUsable(true);
  SetShown(rewindPanel, true);
  float elapsed = 0.f;
  while (elapsed < kCountdownSeconds) {
    elapsed += engine::Time::unscaledDeltaTime();
    // Time is added before drawing: at 1.5 s the ring is half full, and a last frame that
    // overshoots 3 s is clamped to 0.
    if (timer) timer->fillAmount = std::max(0.f, 1.f - elapsed / kCountdownSeconds);
    co_await engine::NextFrame{};
  }
  if (timer) timer->fillAmount = 0.f;
  SetShown(retryPanel, true);
}

void GameoverWindow::RewindButton() {
  if (!enableRewindButton) return;
  // Cleared before the request, so a second tap is ignored until the next countdown.
  SetRewindUsable(false);
  AdsManager* ads = Ads();
  if (!ads) {
    engine::Log::Error("GameoverWindow: no ad manager for the rewind video");
    return;
  }
  // Listening before asking: an ad manager may answer within the request itself. The request is
  // this game over's: it ends with it (a retry, the window hidden or gone).
  AdsManager::OnVideoCallback.Remove(this, &GameoverWindow::HandleOnVideoCallback);
  AdsManager::OnVideoCallback.Add(this, &GameoverWindow::HandleOnVideoCallback);
  ads->RequestVideoAds("retry", this);
}

void GameoverWindow::EndVideoRequest() {
  SetRewindUsable(false);  // nothing more to ask for in this game over (the countdown offers it anew)
  AdsManager::OnVideoCallback.Remove(this, &GameoverWindow::HandleOnVideoCallback);
  // Reads the handle directly rather than through Ads(), which could create a manager just to
  // cancel nothing.
  if (AdsManager* ads = Blackboard::HasInstance() ? Blackboard::Instance()->adsManager.get() : nullptr)
    ads->DropVideoRequests(this);
  if (cardRoutine_.running()) StopCoroutine(cardRoutine_);
}

void GameoverWindow::HandleOnVideoCallback(bool success) {
  if (success) {
    DoRewind();
    return;
  }
  // No video was there to watch: our own card stands in for it (a video closed early is not).
  AdsManager* ads = Ads();
  if (ads && ads->LastRequestFoundNoVideo() && googlePlayStoreAd) cardRoutine_ = StartCoroutine(WaitAndShowRandomApp());
}

engine::Routine GameoverWindow::WaitAndShowRandomApp() {
  if (!googlePlayStoreAd) co_return;
  googlePlayStoreAd->gameObject()->SetActive(true);
  co_await engine::NextFrame{};
  // The card may have been destroyed during the waited frame, so its handle is tested again.
  if (googlePlayStoreAd) googlePlayStoreAd->ShowRandomApp();
}

// Reached from a rewarded video and from closing the card; the effect stays until
// "Menu.EndRewind", Restart or the next Timer hides it.
void GameoverWindow::DoRewind() {
  Raise("Menu.Rewind");
  SetShown(rewindFX, true);
}

void GameoverWindow::HandleOnEndRewind() { SetShown(rewindFX, false); }
