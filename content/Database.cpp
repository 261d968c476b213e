/*
 * Answers catalogue lookups by id, converts unlock-condition types to and from their names, and
 * picks the milestone a run has reached. The id lookups share one case-insensitive search. The
 * pointers handed back lead into the object's own vectors, so they hold only until those vectors
 * change.
 */
#include "content/Database.h"

#include "content/Progression.h"

namespace {
template <class R, class Id>
const R* FindById(const std::vector<R>& list, std::string_view id, Id R::*field) {
  const std::string wanted = Progression::ToLower(id);
  for (const R& r : list)
    if (Progression::ToLower(r.*field) == wanted) return &r;
  return nullptr;
}
}  // namespace

const Database::Character* Database::GetCharacter(std::string_view id) const {
  return FindById(characterList, id, &Character::characterID);
}
const Database::Scene* Database::GetScene(std::string_view id) const { return FindById(sceneList, id, &Scene::sceneID); }
const Database::Pogo* Database::GetPogo(std::string_view id) const { return FindById(pogoList, id, &Pogo::pogoID); }

// Null means the id is unknown; a known character whose condition was left at its default gives a
// pointer to one of type None.
const Database::UnlockCondition* Database::GetCharacterUnlockCondition(std::string_view id) const {
  const Character* c = GetCharacter(id);
  return c ? &c->unlockCondition : nullptr;
}
const Database::UnlockCondition* Database::GetSceneUnlockCondition(std::string_view id) const {
  const Scene* s = GetScene(id);
  return s ? &s->unlockCondition : nullptr;
}
const Database::UnlockCondition* Database::GetPogoUnlockCondition(std::string_view id) const {
  const Pogo* p = GetPogo(id);
  return p ? &p->unlockCondition : nullptr;
}

std::string_view ConditionTypeName(Database::ConditionType t) {
  switch (t) {
    case Database::ConditionType::None: return "None";
    case Database::ConditionType::BeatRecord: return "BeatRecord";
    case Database::ConditionType::TotalJumps: return "TotalJumps";
    case Database::ConditionType::WatchAd: return "WatchAd";
    case Database::ConditionType::Items: return "Items";
  }
  return "";
}

// The match is exact, so "beatrecord" fails, and out keeps its old value on failure. A new member
// must join this list as well as the switch above, or its name is not recognised.
bool TryParseEnum(std::string_view text, Database::ConditionType& out) {
  for (auto t : {Database::ConditionType::None, Database::ConditionType::BeatRecord,
                 Database::ConditionType::TotalJumps, Database::ConditionType::WatchAd,
                 Database::ConditionType::Items}) {
    if (ConditionTypeName(t) == text) {
      out = t;
      return true;
    }
  }
  return false;
}

bool MilestoneDB::GetCurrentMilestone(int32_t _jumps, const Milestone*& current) const {
  current = nullptr;
  // Scans to the end so that the last match wins: with thresholds 5, 10 and 20, a run of 12 gives
  // the 10 milestone and a run of 4 gives none.
  for (const Milestone& m : milestones)
    if (_jumps >= m.numJumps) current = &m;
  return current != nullptr;
}
