// Maps character and pogo ids to the templates of their models. Sits on the blackboard hub's
// object; its entries come from the "assets" section of data/catalogue.json.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/Object.h"

class AssetsManager : public engine::Component {
 public:
  // `prefab` is the path under which the model's template is registered (engine::Resources).
  struct CharacterAsset {
    std::string id;
    std::string prefab;
  };
  struct PogoAsset {
    std::string id;
    std::string prefab;
  };

  std::vector<CharacterAsset> characterAssets;
  std::vector<PogoAsset> pogoAssets;


  // The template of the first entry whose id equals _id exactly (letter case counts); nullptr
  // when no entry matches, or (logged) when nothing is registered at the entry's path.
  const engine::Template* GetCharacterAssetPrefab(std::string_view _id) const;
  const engine::Template* GetPogoAssetPrefab(std::string_view _id) const;
};
