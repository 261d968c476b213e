// What the player owns and has chosen: unlocked characters, scenes and pogos, the current ones,
// which were ever made current (so newly unlocked ones can be flagged), the tutorial and rate-us
// flags. A stateless facade over the preferences store: every query reads it, every change
// writes it and saves it at once. Unlocked and was-selected keys use the id in lower case; the current ids
// are stored and compared with their letter case unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/Database.h"

class Progression {
 public:
  Progression() = delete;

  static inline const std::string defaultCharacter = "zelka";
  static inline const std::string defaultScene = "beach_map";
  static inline const std::string defaultPogo = "pogo01";

  // Unlocks the three defaults.
  static void InitializeSaveGame();

  static bool IsTutorialCompleted();
  static void CompleteTutorial();
  static bool HasRatedUs();
  static void DidRateUs();

  static void UnlockCharacter(std::string_view character);
  static bool IsCharacterUnlocked(std::string_view character);
  static void UnlockScene(std::string_view scene);
  static bool IsSceneUnlocked(std::string_view scene);
  static void UnlockPogo(std::string_view pogo);
  static bool IsPogoUnlocked(std::string_view pogo);

  // Equal (exactly) to any of the three default ids, whatever kind of item id names.
  static bool IsDefaultValue(std::string_view id);

  static std::string GetCurrentCharacter();
  static std::string GetCurrentScene();
  static std::string GetCurrentPogo();
  static bool IsCharacterCurrent(std::string_view _id);
  static bool IsSceneCurrent(std::string_view _id);
  static bool IsPogoCurrent(std::string_view _id);
  static void SetCurrentCharacter(std::string_view _id);
  static void SetCurrentScene(std::string_view _id);
  static void SetCurrentPogo(std::string_view _id);
  static bool WasSelectedCharacter(std::string_view _id);
  static bool WasSelectedScene(std::string_view _id);
  static bool WasSelectedPogo(std::string_view _id);

  // True when some record is unlocked, never made current and not a default (a new item).
  // Puts back the default of each stored current id that the catalogue does not hold (exact
  // match, as the model lookup finds models) or that is locked: one warning line per id, and the
  // store saved with the corrected value. Run once at start, before the menu reads the ids.
  static void CheckCurrentIds(const Database& database);

  static bool AreCharactersUnlockedNotSelected(const std::vector<Database::Character>& characterList);
  static bool AreScenesUnlockedNotSelected(const std::vector<Database::Scene>& scenesList);
  static bool ArePogosUnlockedNotSelected(const std::vector<Database::Pogo>& pogosList);

  // ASCII lower case, as the keys use it.
  static std::string ToLower(std::string_view s);
};
