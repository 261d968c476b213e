/*
 * Walks the menu through the catalogue records and turns a press into a stored choice. Each
 * selector's Awake fills its own list, and the shared code reads it through Count, IdAt and
 * ConditionAt, so the list has to be in place before OnEnable looks for the current id. Showing a
 * record runs from PrintStatus through the kind's own print method to PrintRecord, which sets the
 * labels and buttons from what the table returned by Kind() reports. Rewarded videos add a detour:
 * AdButton notes the id, and the callback unlocks that id later, even if another record is on
 * display by then.
 */
#include "ui/Selectors.h"

#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "services/AdsManager.h"
#include "ui/ScenePictures.h"
#include "ui/StartMenuWindow.h"

namespace {
// Null when there is no Blackboard; callers test the result, and then the members they need,
// before use.
Blackboard* Hub() { return Blackboard::HasInstance() ? Blackboard::Instance() : nullptr; }

// Without a Blackboard or an event hub the event is dropped silently.
void Raise(const char* name) {
  if (Blackboard* bb = Hub(); bb && bb->events) bb->events->RaiseEventWithName(name);
}

// An unbound handle is skipped, so a screen may leave out parts it does not have.
void SetShown(engine::Handle<engine::GameObject>& go, bool on) {
  if (go) go->SetActive(on);
}
}  // namespace

// --- the shared selector ---------------------------------------------------------------------

void ContentSelector::OnEnable() {
  // Starts from the stored choice, not from the record last browsed to. With the current id at
  // index 2, the display opens at 2 even if the player left it at 4.
  const std::string id = Kind().currentId();
  int found = -1;
  for (int i = 0; i < Count(); ++i)
    if (IdAt(i) == id) {
      found = i;
      break;
    }
  if (found >= 0) currentPreselectedIdx = found;
  // Nothing to fall back on: the id is not in the list and no record was shown before. This is
  // also the path taken when the list is empty on the first opening.
  if (found < 0 && currentPreselectedIdx < 0) {
    engine::Log::Error(Kind().missingLog + id);
    return;
  }
  // An index kept from before may lie past the end of the list; then the display stays as it is.
  if (currentPreselectedIdx < Count()) PrintStatus(currentPreselectedIdx);
}

std::string ContentSelector::DisplayedId() const {
  return currentPreselectedIdx >= 0 && currentPreselectedIdx < Count() ? IdAt(currentPreselectedIdx) : "";
}

// Points into the selector's own list, so it holds only as long as that list is not reassigned or
// resized.
const Database::UnlockCondition* ContentSelector::DisplayedCondition() const {
  return currentPreselectedIdx >= 0 && currentPreselectedIdx < Count() ? &ConditionAt(currentPreselectedIdx) : nullptr;
}

// Lock state decides the layout. Unlocked records show either the label or the select button;
// locked ones show either the unlock conditions or the video button, and never the select button
// or the dot.
void ContentSelector::PrintRecord(const std::string& id, const std::string& name,
                                  const Database::UnlockCondition& uc) {
  if (textName) textName->text = name;
  const bool current = Kind().isCurrent(id);
  SetShown(selectedLabel, current);
  SetShown(selectButton, !current);
  if (Kind().isUnlocked(id)) {
    if (unlockConditions) unlockConditions->Hide();
    SetShown(adButton, false);
    // RefreshNotif takes the id from the start menu's browsed record, not from the id passed here.
    RefreshNotif();
    return;
  }
  const bool byVideo = uc.conditionType == Database::ConditionType::WatchAd;
  if (unlockConditions) {
    if (byVideo) unlockConditions->Hide();
    else unlockConditions->Show(uc);
  }
  // Overrides the earlier setting: a locked record is normally not current, so the select button
  // was just switched on.
  SetShown(selectButton, false);
  SetShown(adButton, byVideo);
  SetShown(notif, false);
}

// The dot marks a record that is unlocked, has never been chosen and is not a default one. The
// last condition keeps items owned from the start from looking new.
void ContentSelector::RefreshNotif() {
  const std::string id = Kind().browsedId();
  if (!Kind().isUnlocked(id) || Kind().wasSelected(id)) {
    SetShown(notif, false);
    return;
  }
  SetShown(notif, !Progression::IsDefaultValue(id));
}

// Wraps at both ends: with 4 records, 3 + 1 gives 4 and becomes 0, and 0 - 1 gives -1 and becomes
// 3. It clamps to the opposite end rather than taking a remainder, which suits steps of one.
void ContentSelector::Browse(int step) {
  const int n = Count();
  if (n == 0) return;
  int i = currentPreselectedIdx + step;
  if (i >= n) i = 0;
  if (i < 0) i = n - 1;
  currentPreselectedIdx = i;
  // Has to come before PrintStatus, because RefreshNotif reads the browsed id back while the
  // record is printed.
  Kind().setBrowsed(IdAt(i));
  PrintStatus(i);
}

void ContentSelector::ShowNext() { Browse(+1); }
void ContentSelector::ShowPrevious() { Browse(-1); }

// Does not test the lock itself; it relies on PrintRecord hiding the button for locked records.
void ContentSelector::SelectButton() {
  const std::string id = DisplayedId();
  if (id.empty()) return;
  // Stored first, so that PrintStatus finds the record current and swaps the button for the label,
  // and so that listeners of the event, such as the start menu's dots, read the new choice.
  Kind().setCurrent(id);
  PrintStatus(currentPreselectedIdx);
  Raise(Kind().selectedEvent);
}

// --- unlocking by video ----------------------------------------------------------------------

namespace {
// Null when either the Blackboard or its ads manager is absent.
AdsManager* Ads() {
  Blackboard* bb = Hub();
  return bb ? bb->adsManager.get() : nullptr;
}
}  // namespace

void VideoUnlockSelector::OnEnable() {
  ContentSelector::OnEnable();
  // One preload serves the whole screen, so the search stops at the first locked record that
  // unlocks by video.
  for (int i = 0; i < Count(); ++i)
    if (ConditionAt(i).conditionType == Database::ConditionType::WatchAd && !Kind().isUnlocked(IdAt(i))) {
      if (AdsManager* ads = Ads()) ads->PreloadVideo();
      break;
    }
}

void VideoUnlockSelector::AdButton() {
  // Kept apart from the display, since the player may browse on before the video's answer arrives.
  Requested() = DisplayedId();
  AdsManager* ads = Ads();
  if (!ads || !ads->HasRewardedVideoAvailable()) {
    // No video to show: the press still answers, and asks for one for the next press.
    if (ads) ads->PreloadVideo();
    // Stops the earlier message first. Otherwise, with presses at 0 and 1.5 seconds, the first
    // routine would hide the text at 2 seconds, only half a second after the second press.
    if (noVideo_.running()) StopCoroutine(noVideo_);
    noVideo_ = StartCoroutine(ShowNoVideo());
    return;
  }
  // Subscribed before the request, so an answer that comes at once is not lost.
  AdsManager::OnVideoCallback.Remove(this, &VideoUnlockSelector::HandleOnVideoCallback);
  // Removed just before it is added, so repeated presses leave one subscription and one answer is
  // handled once.
  AdsManager::OnVideoCallback.Add(this, &VideoUnlockSelector::HandleOnVideoCallback);
  SetShown(adButton, false);
  SetShown(noVideoMessage, false);
  // The placement depends on the id: for characters, "sanic" has its own and the others share
  // "jumpers"; pogos all use "pogo".
  ads->RequestVideoAds(Placement(Requested()), this);
}

engine::Routine VideoUnlockSelector::ShowNoVideo() {
  SetShown(noVideoMessage, true);
  // Waits in real time, so a paused or slowed game does not hold the message on screen.
  co_await engine::WaitForSecondsRealtime{kNoVideoSeconds};
  SetShown(noVideoMessage, false);
}

void VideoUnlockSelector::HandleOnVideoCallback(bool success) {
  // Without a reward nothing is stored, and the subscription stays until the next press or until
  // the screen closes.
  if (!success) return;
  const std::string id = Requested();
  engine::Log::Error(Kind().unlockLog + id);
  {
    engine::PlayerPrefs::Batch oneSave;  // unlocked and current reach the disk together
    // The unlock pointer is null for scenes, but SceneSelector does not derive from this class, so
    // the call is made only for kinds that set it.
    Kind().unlock(id);
    Kind().setCurrent(id);
  }
  // Only touches the label when the unlocked record is still the one on display.
  if (DisplayedId() == id) SetShown(selectedLabel, true);
}

void VideoUnlockSelector::OnDisable() {
  SetShown(noVideoMessage, false);
  // The lookup may find no GameFSM, for instance while the scene is being torn down.
  if (GameFSM* fsm = engine::FindObjectOfType<GameFSM>()) fsm->ReloadCurrentCharacter();
  AdsManager::OnVideoCallback.Remove(this, &VideoUnlockSelector::HandleOnVideoCallback);
}

void VideoUnlockSelector::OnDestroy() {
  // Removing a subscription that is not there is expected here, just as on the first press in
  // AdButton.
  AdsManager::OnVideoCallback.Remove(this, &VideoUnlockSelector::HandleOnVideoCallback);
}

// --- characters ------------------------------------------------------------------------------

void CharacterSelector::Awake() {
  // Takes a copy, so later changes to the database list do not show here. Without a database the
  // list stays empty and browsing does nothing.
  if (Blackboard* bb = Hub(); bb && bb->database) characterList = bb->database->characterList;
}
const SelectorKind& CharacterSelector::Kind() const {
  // Built on the first call and shared by every instance; the returned reference stays valid for
  // the rest of the run.
  static const SelectorKind kind{
      .currentId = &Progression::GetCurrentCharacter,
      .browsedId = &StartMenuWindow::SelectedCharacter,
      .setBrowsed = &StartMenuWindow::SetSelectedCharacter,
      .isCurrent = &Progression::IsCharacterCurrent,
      .isUnlocked = &Progression::IsCharacterUnlocked,
      .wasSelected = &Progression::WasSelectedCharacter,
      .setCurrent = &Progression::SetCurrentCharacter,
      .unlock = &Progression::UnlockCharacter,
      .selectedEvent = "Menu.SelectedCharacter",
      .missingLog = "ERROR CHARACTER NOT DEFINED: ",
      .unlockLog = "Has visto anuncio para desbloquear personaje: ",
  };
  return kind;
}
void CharacterSelector::PrintCharacterStatus(const Database::Character& character) {
  PrintRecord(character.characterID, character.name, character.unlockCondition);
}

// --- pogos -----------------------------------------------------------------------------------

void PogoSelector::Awake() {
  if (Blackboard* bb = Hub(); bb && bb->database) pogoList = bb->database->pogoList;
}
const SelectorKind& PogoSelector::Kind() const {
  // Must name pogo functions throughout: the signatures are the same for all kinds, so a character
  // function put here by mistake would still compile.
  static const SelectorKind kind{
      .currentId = &Progression::GetCurrentPogo,
      .browsedId = &StartMenuWindow::SelectedPogo,
      .setBrowsed = &StartMenuWindow::SetSelectedPogo,
      .isCurrent = &Progression::IsPogoCurrent,
      .isUnlocked = &Progression::IsPogoUnlocked,
      .wasSelected = &Progression::WasSelectedPogo,
      .setCurrent = &Progression::SetCurrentPogo,
      .unlock = &Progression::UnlockPogo,
      .selectedEvent = "Menu.SelectedPogo",
      .missingLog = "ERROR POGO NOT DEFINED: ",
      .unlockLog = "Has visto anuncio para desbloquear pogo: ",
  };
  return kind;
}
void PogoSelector::PrintPogoStatus(const Database::Pogo& p) { PrintRecord(p.pogoID, p.name, p.unlockCondition); }

// --- scenes ----------------------------------------------------------------------------------

void SceneSelector::Awake() {
  if (Blackboard* bb = Hub(); bb && bb->database) sceneList = bb->database->sceneList;
}
const SelectorKind& SceneSelector::Kind() const {
  static const SelectorKind kind{
      .currentId = &Progression::GetCurrentScene,
      .browsedId = &StartMenuWindow::SelectedScene,
      .setBrowsed = &StartMenuWindow::SetSelectedScene,
      .isCurrent = &Progression::IsSceneCurrent,
      .isUnlocked = &Progression::IsSceneUnlocked,
      .wasSelected = &Progression::WasSelectedScene,
      .setCurrent = &Progression::SetCurrentScene,
      .unlock = nullptr,  // no video unlocks a place
      .selectedEvent = "Menu.SelectedScene",
      .missingLog = "ERROR SCENE NOT DEFINED: ",
      .unlockLog = "",
  };
  return kind;
}
void SceneSelector::PrintSceneStatus(const Database::Scene& scene) {
  // The picture is set on every print, colour included, so moving from a locked place to an
  // unlocked one restores full brightness.
  if (picture) {
    picture->sprite = ScenePictures::PathFor(scene.sprite);
    // A locked place shows dimmed.
    picture->color = Progression::IsSceneUnlocked(scene.sceneID) ? engine::Color::White() : engine::Color(0.62f, 0.64f, 0.7f);
  }
  PrintRecord(scene.sceneID, scene.name, scene.unlockCondition);
}
void SceneSelector::AdButton() { engine::Log::Error("AdButton"); }
