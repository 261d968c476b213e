// The start menu's three selectors: each walks through its kind's catalogue list one record at a
// time and shows the record's name, whether it is the current choice, a button to choose it when
// it is unlocked, what unlocks it and how far the player has come when it is locked, a button to
// unlock it with a rewarded video when that is its condition, and a dot on a new item.
//
// The three are built the same way (ContentSelector); what differs is the list and its kind
// (SelectorKind: the progress store calls, the browsed id of the start menu, the event raised on
// choosing, the video unlock).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/Database.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/UI.h"
#include "ui/UnlockConditionsDrawer.h"

// What one kind of selector calls on the progress store and the start menu: plain functions, so
// the three selectors differ in data, not in code.
struct SelectorKind {
  std::string (*currentId)();              // the chosen record
  std::string (*browsedId)();              // the start menu's browsed record
  void (*setBrowsed)(std::string id);
  bool (*isCurrent)(std::string_view id);
  bool (*isUnlocked)(std::string_view id);
  bool (*wasSelected)(std::string_view id);
  void (*setCurrent)(std::string_view id);
  void (*unlock)(std::string_view id);     // by a rewarded video; null where no video unlocks
  const char* selectedEvent;               // raised on choosing
  const char* missingLog;                  // logged, followed by the id, when the chosen id is unknown
  const char* unlockLog;                   // logged, followed by the id, on a video unlock
};

class ContentSelector : public engine::Component {
 public:
  int currentPreselectedIdx = -1;  // the record on display; -1 until the first one is shown
  engine::Handle<engine::Text> textName;
  engine::Handle<engine::GameObject> selectedLabel;
  engine::Handle<engine::GameObject> selectButton;
  engine::Handle<engine::GameObject> adButton;
  engine::Handle<engine::GameObject> notif;
  engine::Handle<UnlockConditionsDrawer> unlockConditions;

  // Bound to the screen's buttons.
  void ShowNext();
  void ShowPrevious();
  void SelectButton();
  virtual void AdButton() = 0;
  void RefreshNotif();

  // Shows the current choice (or keeps the earlier position when the current id is unknown).
  void OnEnable() override;

  // The id and the unlock condition of the record on display ("" and nullptr before any).
  std::string DisplayedId() const;
  const Database::UnlockCondition* DisplayedCondition() const;

 protected:
  virtual const SelectorKind& Kind() const = 0;
  virtual int Count() const = 0;
  virtual const std::string& IdAt(int i) const = 0;
  virtual const std::string& NameAt(int i) const = 0;
  virtual const Database::UnlockCondition& ConditionAt(int i) const = 0;
  // Shows the record at the index (the kind's own show operation).
  virtual void PrintStatus(int i) = 0;
  // The shared part of every show operation: it shows the record it is given, which need not be
  // one of the list's own copies.
  void PrintRecord(const std::string& id, const std::string& name, const Database::UnlockCondition& uc);
  void Browse(int step);
};

// A selector whose locked items may be unlocked by a rewarded video: it asks the ad service for
// a video and unlocks the requested item when the reward was earned. Every press of its button
// answers: a video, or for a moment the words that there is none right now (and one is asked
// for). Its screen gets a video ready as it opens when a record of it unlocks by video, so the
// first press of an app run finds one.
class VideoUnlockSelector : public ContentSelector {
 public:
  // "No video right now": shown for kNoVideoSeconds of real time when a press finds no video.
  engine::Handle<engine::GameObject> noVideoMessage;
  static constexpr float kNoVideoSeconds = 2.f;

  void AdButton() override;
  void HandleOnVideoCallback(bool success);
  // Shows the current choice and gets a video ready when a locked record unlocks by one.
  void OnEnable() override;
  // Puts the current character and pogo back on the stage and drops the video subscription.
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  virtual std::string& Requested() = 0;
  virtual std::string Placement(const std::string& id) const = 0;

 private:
  engine::Routine ShowNoVideo();
  engine::Coroutine noVideo_;
};

class CharacterSelector : public VideoUnlockSelector {
 public:
  std::vector<Database::Character> characterList;
  std::string characterRequested;
  void Awake() override;
  void PrintCharacterStatus(const Database::Character& character);

 protected:
  const SelectorKind& Kind() const override;
  int Count() const override { return int(characterList.size()); }
  const std::string& IdAt(int i) const override { return characterList[size_t(i)].characterID; }
  const std::string& NameAt(int i) const override { return characterList[size_t(i)].name; }
  const Database::UnlockCondition& ConditionAt(int i) const override {
    return characterList[size_t(i)].unlockCondition;
  }
  void PrintStatus(int i) override { PrintCharacterStatus(characterList[size_t(i)]); }
  std::string& Requested() override { return characterRequested; }
  std::string Placement(const std::string& id) const override { return id == "sanic" ? "sanic" : "jumpers"; }
};

class PogoSelector : public VideoUnlockSelector {
 public:
  std::vector<Database::Pogo> pogoList;
  std::string pogoRequested;
  void Awake() override;
  void PrintPogoStatus(const Database::Pogo& p);

 protected:
  const SelectorKind& Kind() const override;
  int Count() const override { return int(pogoList.size()); }
  const std::string& IdAt(int i) const override { return pogoList[size_t(i)].pogoID; }
  const std::string& NameAt(int i) const override { return pogoList[size_t(i)].name; }
  const Database::UnlockCondition& ConditionAt(int i) const override { return pogoList[size_t(i)].unlockCondition; }
  void PrintStatus(int i) override { PrintPogoStatus(pogoList[size_t(i)]); }
  std::string& Requested() override { return pogoRequested; }
  std::string Placement(const std::string&) const override { return "pogo"; }
};

class SceneSelector : public ContentSelector {
 public:
  std::vector<Database::Scene> sceneList;
  // Shows the scene's picture.
  engine::Handle<engine::Image> picture;
  void Awake() override;
  void PrintSceneStatus(const Database::Scene& scene);
  // No video unlocks a scene: the button only reports itself.
  void AdButton() override;

 protected:
  const SelectorKind& Kind() const override;
  int Count() const override { return int(sceneList.size()); }
  const std::string& IdAt(int i) const override { return sceneList[size_t(i)].sceneID; }
  const std::string& NameAt(int i) const override { return sceneList[size_t(i)].name; }
  const Database::UnlockCondition& ConditionAt(int i) const override { return sceneList[size_t(i)].unlockCondition; }
  void PrintStatus(int i) override { PrintSceneStatus(sceneList[size_t(i)]); }
};
