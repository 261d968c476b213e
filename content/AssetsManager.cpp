/*
 * Finds the template behind a character or pogo id by a linear scan, with one helper for both
 * lists so that matching and error logging stay the same.
 */
#include "content/AssetsManager.h"

#include "engine/Log.h"

namespace {
template <class A>
const engine::Template* Lookup(const std::vector<A>& list, std::string_view id, const char* kind) {
  for (const A& a : list) {
    if (a.id != id) continue;
    const engine::Template* t = engine::Resources::Load(a.prefab);
    if (!t) engine::Log::Error("AssetsManager: no template is registered at '{}' for {} '{}'", a.prefab, kind, a.id);
    // A null template still ends the search, so later entries with the same id are not tried.
    return t;
  }
  return nullptr;
}
}  // namespace

const engine::Template* AssetsManager::GetCharacterAssetPrefab(std::string_view _id) const {
  return Lookup(characterAssets, _id, "character");
}
const engine::Template* AssetsManager::GetPogoAssetPrefab(std::string_view _id) const {
  return Lookup(pogoAssets, _id, "pogo");
}
