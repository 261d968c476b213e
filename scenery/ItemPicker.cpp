// STAND-IN (see ItemPicker.h).
#include "scenery/ItemPicker.h"

#include <string>

#include "engine/Physics.h"

std::string_view ItemTypeName(Item::ItemType t) {
  switch (t) {
    case Item::ItemType::Item1: return "Item1";
    case Item::ItemType::Item2: return "Item2";
    case Item::ItemType::Item3: return "Item3";
  }
  static thread_local std::string number;
  number = std::to_string(int(t));
  return number;
}

void ItemPicker::OnTriggerEnter(engine::Collider* other) {
  if (!other) return;
  engine::GameObject* go = other->gameObject();
  if (go->layer() != engine::Layers::NameToLayer("Item")) return;
  Item* item = go->GetComponent<Item>();
  if (!item || go->IsDestroyRequested()) return;
  if (!OnPickedItem.Empty()) OnPickedItem.Invoke(item->itemType);
  engine::Destroy(go);
}
