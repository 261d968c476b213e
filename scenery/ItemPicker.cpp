/*
 * Announces and bursts an item before requesting its destruction; an item already marked for
 * destruction is skipped, so a second trigger contact cannot count it twice.
 */
#include "scenery/ItemPicker.h"

#include "engine/Physics.h"

void ItemPicker::OnTriggerEnter(engine::Collider* other) {
  if (!other) return;
  engine::GameObject* go = other->gameObject();
  if (go->layer() != engine::Layers::NameToLayer("Item")) return;
  Item* item = go->GetComponent<Item>();
  if (!item || go->IsDestroyRequested()) return;
  if (!OnPickedItem.Empty()) OnPickedItem.Invoke(item->itemType);
  if (auto* look = go->GetComponent<ItemFloat>()) look->Burst();
  engine::Destroy(go);
}
