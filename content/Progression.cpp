/*
 * Turns progress questions and changes into integer flags and strings in PlayerPrefs, keeping no
 * copy in memory. Flag setters go through SetAndSave and flag queries through IsOne, with Key
 * building the names of the per-item flags. The current ids are plain strings that fall back to
 * the defaults when nothing is stored. InitializeSaveGame has to run before CheckCurrentIds, which
 * counts a default that is not yet unlocked as locked.
 */
#include "content/Progression.h"

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Prefs.h"

using engine::PlayerPrefs;

std::string Progression::ToLower(std::string_view s) {
  std::string out(s);
  // Only the bytes A to Z change, whatever the locale, so other bytes of a UTF-8 id pass through.
  // Saved keys depend on this mapping: changing it would make existing unlocks unreachable.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

namespace {
// A missing key reads as 0, so it counts as not set, as does any stored value other than 1.
bool IsOne(const std::string& key) { return PlayerPrefs::GetInt(key, 0) == 1; }
// What the player owns and chose reaches the disk at once: left for the next save it would be lost
// to a kill or a crash before that.
void SetAndSave(const std::string& key, int32_t v) {
  PlayerPrefs::SetInt(key, v);
  PlayerPrefs::Save();
}
// Only the id is lowered, not the prefix: "CHAR_" with "Zelka" gives "CHAR_zelka". Ids that differ
// only in ASCII case therefore share one flag.
std::string Key(const char* prefix, std::string_view id) { return prefix + Progression::ToLower(id); }
}  // namespace

// Safe to repeat, since it only sets flags to 1 again. It marks nothing as selected and leaves the
// current ids alone.
void Progression::InitializeSaveGame() {
  UnlockCharacter(defaultCharacter);
  UnlockScene(defaultScene);
  UnlockPogo(defaultPogo);
}

bool Progression::IsTutorialCompleted() { return IsOne("FTUE_PASS"); }
void Progression::CompleteTutorial() { SetAndSave("FTUE_PASS", 1); }
bool Progression::HasRatedUs() { return IsOne("SHOWNRATEUS"); }
void Progression::DidRateUs() { SetAndSave("SHOWNRATEUS", 1); }

void Progression::UnlockCharacter(std::string_view c) { SetAndSave(Key("CHAR_", c), 1); }
bool Progression::IsCharacterUnlocked(std::string_view c) { return IsOne(Key("CHAR_", c)); }
void Progression::UnlockScene(std::string_view s) { SetAndSave(Key("SCENE_", s), 1); }
bool Progression::IsSceneUnlocked(std::string_view s) { return IsOne(Key("SCENE_", s)); }
void Progression::UnlockPogo(std::string_view p) { SetAndSave(Key("POGO_", p), 1); }
bool Progression::IsPogoUnlocked(std::string_view p) { return IsOne(Key("POGO_", p)); }

bool Progression::IsDefaultValue(std::string_view id) {
  return id == defaultPogo || id == defaultCharacter || id == defaultScene;
}

std::string Progression::GetCurrentCharacter() { return PlayerPrefs::GetString("CUR_CHAR", defaultCharacter); }
std::string Progression::GetCurrentScene() { return PlayerPrefs::GetString("CUR_SCENE", defaultScene); }
std::string Progression::GetCurrentPogo() { return PlayerPrefs::GetString("CUR_POGO", defaultPogo); }
bool Progression::IsCharacterCurrent(std::string_view id) { return GetCurrentCharacter() == id; }
bool Progression::IsSceneCurrent(std::string_view id) { return GetCurrentScene() == id; }
bool Progression::IsPogoCurrent(std::string_view id) { return GetCurrentPogo() == id; }

// The string is set first so that the save inside SetAndSave writes both values. Passing "Zelka"
// stores CUR_CHAR as "Zelka" but sets WSEL_CHAR_zelka, and IsCharacterCurrent("zelka") is then
// false. Whether the id is unlocked is not checked here.
void Progression::SetCurrentCharacter(std::string_view id) {
  PlayerPrefs::SetString("CUR_CHAR", std::string(id));
  SetAndSave(Key("WSEL_CHAR_", id), 1);
}
void Progression::SetCurrentScene(std::string_view id) {
  PlayerPrefs::SetString("CUR_SCENE", std::string(id));
  SetAndSave(Key("WSEL_SCENE_", id), 1);
}
void Progression::SetCurrentPogo(std::string_view id) {
  PlayerPrefs::SetString("CUR_POGO", std::string(id));
  SetAndSave(Key("WSEL_POGO_", id), 1);
}
bool Progression::WasSelectedCharacter(std::string_view id) { return IsOne(Key("WSEL_CHAR_", id)); }
bool Progression::WasSelectedScene(std::string_view id) { return IsOne(Key("WSEL_SCENE_", id)); }
bool Progression::WasSelectedPogo(std::string_view id) { return IsOne(Key("WSEL_POGO_", id)); }

bool Progression::AreCharactersUnlockedNotSelected(const std::vector<Database::Character>& list) {
  for (const auto& r : list) {
    if (!IsCharacterUnlocked(r.characterID)) continue;
    if (WasSelectedCharacter(r.characterID)) continue;
    // The defaults are unlocked without being marked as selected, so without this test a fresh
    // save would report them as new.
    if (IsDefaultValue(r.characterID)) continue;
    return true;
  }
  return false;
}
bool Progression::AreScenesUnlockedNotSelected(const std::vector<Database::Scene>& list) {
  for (const auto& r : list) {
    if (!IsSceneUnlocked(r.sceneID)) continue;
    if (WasSelectedScene(r.sceneID)) continue;
    if (IsDefaultValue(r.sceneID)) continue;
    return true;
  }
  return false;
}
bool Progression::ArePogosUnlockedNotSelected(const std::vector<Database::Pogo>& list) {
  for (const auto& r : list) {
    if (!IsPogoUnlocked(r.pogoID)) continue;
    if (WasSelectedPogo(r.pogoID)) continue;
    if (IsDefaultValue(r.pogoID)) continue;
    return true;
  }
  return false;
}

namespace {
// The member pointer names the id field, so one template serves all three record types. The match
// is case-sensitive, unlike the lookups in Database.
template <class R, class Id>
bool InCatalogue(const std::vector<R>& list, Id id, const std::string& wanted) {
  for (const R& r : list)
    if (r.*id == wanted) return true;
  return false;
}

// True when the stored id had to be replaced.
bool FixCurrent(const char* key, const char* kind, const std::string& current, const std::string& fallback,
                bool known, bool unlocked) {
  // An id that is both unknown and locked is reported as not in the catalogue. The fallback is
  // written without being checked itself, and saving is left to the caller.
  if (known && unlocked) return false;
  engine::Log::Warning("Progression: the stored current {} '{}' ({}) {}; using '{}'", kind, engine::ClipText(current, 80), key,
                       known ? "is locked" : "is not in the catalogue", fallback);
  PlayerPrefs::SetString(key, fallback);
  return true;
}
}  // namespace

void Progression::CheckCurrentIds(const Database& database) {
  const std::string character = GetCurrentCharacter(), scene = GetCurrentScene(), pogo = GetCurrentPogo();
  bool changed = false;
  // The |= operator always evaluates its right side, so all three ids are checked even after one
  // was replaced; a short-circuiting || would skip the rest.
  changed |= FixCurrent("CUR_CHAR", "character", character, defaultCharacter,
                        InCatalogue(database.characterList, &Database::Character::characterID, character),
                        IsCharacterUnlocked(character));
  changed |= FixCurrent("CUR_SCENE", "scene", scene, defaultScene,
                        InCatalogue(database.sceneList, &Database::Scene::sceneID, scene), IsSceneUnlocked(scene));
  changed |= FixCurrent("CUR_POGO", "pogo", pogo, defaultPogo,
                        InCatalogue(database.pogoList, &Database::Pogo::pogoID, pogo), IsPogoUnlocked(pogo));
  // One save covers up to three replacements, and a store with valid ids is not rewritten.
  if (changed) PlayerPrefs::Save();
}
