// The content catalogue: characters, scenes and pogo sticks, each with one unlock condition, in
// the order the selectors browse them and the unlock sweep unlocks them. Loaded from
// data/catalogue.json; never changed at run time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Database {
 public:
  // Member names are shown to the player by the unlock-conditions drawer.
  enum class ConditionType : int32_t {
    None = 0,
    BeatRecord = 1,
    TotalJumps = 2,
    WatchAd = 3,
    Items = 4,
  };

  struct UnlockCondition {
    ConditionType conditionType = ConditionType::None;
    // For BeatRecord: the scene whose name the drawer quotes; the test does not look at it.
    std::string scene;
    int32_t score = 0;  // the threshold (jumps or items)
  };

  struct Character {
    std::string characterID;
    std::string name;
    UnlockCondition unlockCondition;
  };

  struct Scene {
    std::string sceneID;
    std::string name;
    UnlockCondition unlockCondition;
    std::string sprite;           // the picture shown in the scene selector
    bool burningHazards = false;  // the scene holds hazards that burn the jumper
  };

  struct Pogo {
    std::string pogoID;
    std::string name;
    UnlockCondition unlockCondition;
  };

  std::vector<Character> characterList;
  std::vector<Scene> sceneList;
  std::vector<Pogo> pogoList;

  // First record whose id equals the argument once both are lower-cased; nullptr when none.
  const Character* GetCharacter(std::string_view characterId) const;
  const Scene* GetScene(std::string_view sceneId) const;
  const Pogo* GetPogo(std::string_view pogoId) const;
  const UnlockCondition* GetCharacterUnlockCondition(std::string_view characterId) const;
  const UnlockCondition* GetSceneUnlockCondition(std::string_view sceneId) const;
  const UnlockCondition* GetPogoUnlockCondition(std::string_view pogoId) const;
};

// The member's name as spelled in the game ("BeatRecord"); "" for a value outside the members.
std::string_view ConditionTypeName(Database::ConditionType t);
bool TryParseEnum(std::string_view text, Database::ConditionType& out);

// Jump milestones: the share of the world's players a run of so many jumps beats.
class MilestoneDB {
 public:
  struct Milestone {
    int32_t numJumps = 0;
    float betterThan = 0.f;  // percent
  };
  // Authored in ascending order of numJumps.
  std::vector<Milestone> milestones;

  // The last milestone in list order whose numJumps the run reached; false (current = nullptr)
  // when the run reached none.
  bool GetCurrentMilestone(int32_t _jumps, const Milestone*& current) const;
};
