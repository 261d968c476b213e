#include "ui/Selectors.h"

#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "services/AdsManager.h"
#include "ui/ScenePictures.h"
#include "ui/StartMenuWindow.h"

namespace {
Blackboard* Hub() { return Blackboard::HasInstance() ? Blackboard::Instance() : nullptr; }

void Raise(const char* name) {
  if (Blackboard* bb = Hub(); bb && bb->events) bb->events->RaiseEventWithName(name);
}

void SetShown(engine::Handle<engine::GameObject>& go, bool on) {
  if (go) go->SetActive(on);
}
}  // namespace

// --- the shared selector ---------------------------------------------------------------------

void ContentSelector::OnEnable() {
  const std::string id = CurrentId();
  int found = -1;
  for (int i = 0; i < Count(); ++i)
    if (IdAt(i) == id) {
      found = i;
      break;
    }
  if (found >= 0) currentPreselectedIdx = found;
  if (found < 0 && currentPreselectedIdx < 0) {
    LogMissing(id);
    return;
  }
  if (currentPreselectedIdx < Count()) PrintStatus(currentPreselectedIdx);
}

std::string ContentSelector::DisplayedId() const {
  return currentPreselectedIdx >= 0 && currentPreselectedIdx < Count() ? IdAt(currentPreselectedIdx) : "";
}

const Database::UnlockCondition* ContentSelector::DisplayedCondition() const {
  return currentPreselectedIdx >= 0 && currentPreselectedIdx < Count() ? &ConditionAt(currentPreselectedIdx) : nullptr;
}

void ContentSelector::PrintRecord(int i) {
  const std::string& id = IdAt(i);
  if (textName) textName->text = NameAt(i);
  const bool current = IsCurrent(id);
  SetShown(selectedLabel, current);
  SetShown(selectButton, !current);
  if (IsUnlocked(id)) {
    if (unlockConditions) unlockConditions->Hide();
    SetShown(adButton, false);
    RefreshNotif();
    return;
  }
  const Database::UnlockCondition& uc = ConditionAt(i);
  const bool byVideo = uc.conditionType == Database::ConditionType::WatchAd;
  if (unlockConditions) {
    if (byVideo) unlockConditions->Hide();
    else unlockConditions->Show(uc);
  }
  SetShown(selectButton, false);
  SetShown(adButton, byVideo);
  SetShown(notif, false);
}

void ContentSelector::RefreshNotif() {
  const std::string id = BrowsedId();
  if (!IsUnlocked(id) || WasSelected(id)) {
    SetShown(notif, false);
    return;
  }
  SetShown(notif, !Progression::IsDefaultValue(id));
}

void ContentSelector::Browse(int step) {
  const int n = Count();
  if (n == 0) return;
  int i = currentPreselectedIdx + step;
  if (i >= n) i = 0;
  if (i < 0) i = n - 1;
  currentPreselectedIdx = i;
  SetBrowsed(IdAt(i));
  PrintStatus(i);
}

void ContentSelector::ShowNext() { Browse(+1); }
void ContentSelector::ShowPrevious() { Browse(-1); }

void ContentSelector::SelectButton() {
  const std::string id = DisplayedId();
  if (id.empty()) return;
  SetCurrent(id);
  PrintStatus(currentPreselectedIdx);
  Raise(SelectedEvent());
}

// --- unlocking by video ----------------------------------------------------------------------

void VideoUnlockSelector::AdButton() {
  Requested() = DisplayedId();
  Blackboard* bb = Hub();
  AdsManager* ads = bb ? bb->adsManager.get() : nullptr;
  if (!ads || !ads->HasRewardedVideoAvailable()) return;
  // Subscribed before the request, so an answer that comes at once is not lost.
  AdsManager::OnVideoCallback.Remove(this, &VideoUnlockSelector::HandleOnVideoCallback);
  AdsManager::OnVideoCallback.Add(this, &VideoUnlockSelector::HandleOnVideoCallback);
  SetShown(adButton, false);
  ads->RequestVideoAds(Placement(Requested()));
}

void VideoUnlockSelector::HandleOnVideoCallback(bool success) {
  if (!success) return;
  const std::string id = Requested();
  engine::Log::Error(UnlockLog() + id);
  Unlock(id);
  SetCurrent(id);
  if (DisplayedId() == id) SetShown(selectedLabel, true);
}

void VideoUnlockSelector::OnDisable() {
  if (GameFSM* fsm = engine::FindObjectOfType<GameFSM>()) fsm->ReloadCurrentCharacter();
  AdsManager::OnVideoCallback.Remove(this, &VideoUnlockSelector::HandleOnVideoCallback);
}

void VideoUnlockSelector::OnDestroy() {
  AdsManager::OnVideoCallback.Remove(this, &VideoUnlockSelector::HandleOnVideoCallback);
}

// --- characters ------------------------------------------------------------------------------

void CharacterSelector::Awake() {
  if (Blackboard* bb = Hub(); bb && bb->database) characterList = bb->database->characterList;
}
void CharacterSelector::PrintCharacterStatus(const Database::Character& character) {
  PrintRecord(int(&character - characterList.data()));
}
std::string CharacterSelector::CurrentId() const { return Progression::GetCurrentCharacter(); }
std::string CharacterSelector::BrowsedId() const { return StartMenuWindow::SelectedCharacter(); }
void CharacterSelector::SetBrowsed(const std::string& id) { StartMenuWindow::selectedCharacter = id; }
bool CharacterSelector::IsCurrent(const std::string& id) const { return Progression::IsCharacterCurrent(id); }
bool CharacterSelector::IsUnlocked(const std::string& id) const { return Progression::IsCharacterUnlocked(id); }
bool CharacterSelector::WasSelected(const std::string& id) const { return Progression::WasSelectedCharacter(id); }
void CharacterSelector::SetCurrent(const std::string& id) { Progression::SetCurrentCharacter(id); }
void CharacterSelector::LogMissing(const std::string& id) const {
  engine::Log::Error("ERROR CHARACTER NOT DEFINED: " + id);
}
void CharacterSelector::Unlock(const std::string& id) { Progression::UnlockCharacter(id); }

// --- pogos -----------------------------------------------------------------------------------

void PogoSelector::Awake() {
  if (Blackboard* bb = Hub(); bb && bb->database) pogoList = bb->database->pogoList;
}
void PogoSelector::PrintPogoStatus(const Database::Pogo& p) { PrintRecord(int(&p - pogoList.data())); }
std::string PogoSelector::CurrentId() const { return Progression::GetCurrentPogo(); }
std::string PogoSelector::BrowsedId() const { return StartMenuWindow::SelectedPogo(); }
void PogoSelector::SetBrowsed(const std::string& id) { StartMenuWindow::selectedPogo = id; }
bool PogoSelector::IsCurrent(const std::string& id) const { return Progression::IsPogoCurrent(id); }
bool PogoSelector::IsUnlocked(const std::string& id) const { return Progression::IsPogoUnlocked(id); }
bool PogoSelector::WasSelected(const std::string& id) const { return Progression::WasSelectedPogo(id); }
void PogoSelector::SetCurrent(const std::string& id) { Progression::SetCurrentPogo(id); }
void PogoSelector::LogMissing(const std::string& id) const { engine::Log::Error("ERROR POGO NOT DEFINED: " + id); }
void PogoSelector::Unlock(const std::string& id) { Progression::UnlockPogo(id); }

// --- scenes ----------------------------------------------------------------------------------

void SceneSelector::Awake() {
  if (Blackboard* bb = Hub(); bb && bb->database) sceneList = bb->database->sceneList;
}
void SceneSelector::PrintSceneStatus(const Database::Scene& scene) {
  if (picture) {
    picture->sprite = ScenePictures::PathFor(scene.sprite);
    // A locked place shows dimmed.
    picture->color = Progression::IsSceneUnlocked(scene.sceneID) ? engine::Color::White() : engine::Color(0.62f, 0.64f, 0.7f);
  }
  PrintRecord(int(&scene - sceneList.data()));
}
void SceneSelector::AdButton() { engine::Log::Error("AdButton"); }
std::string SceneSelector::CurrentId() const { return Progression::GetCurrentScene(); }
std::string SceneSelector::BrowsedId() const { return StartMenuWindow::SelectedScene(); }
void SceneSelector::SetBrowsed(const std::string& id) { StartMenuWindow::selectedScene = id; }
bool SceneSelector::IsCurrent(const std::string& id) const { return Progression::IsSceneCurrent(id); }
bool SceneSelector::IsUnlocked(const std::string& id) const { return Progression::IsSceneUnlocked(id); }
bool SceneSelector::WasSelected(const std::string& id) const { return Progression::WasSelectedScene(id); }
void SceneSelector::SetCurrent(const std::string& id) { Progression::SetCurrentScene(id); }
void SceneSelector::LogMissing(const std::string& id) const {
  engine::Log::Error("ERROR SCENE NOT DEFINED: " + id);
}
