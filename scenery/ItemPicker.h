// On the jumper, next to a trigger collider: an object on the layer "Item" that enters the
// trigger is announced with its item type and destroyed (bursting, when it has the look for it).
#pragma once

#include "engine/Callback.h"
#include "engine/Object.h"
#include "scenery/Item.h"

class ItemPicker : public engine::Component {
 public:
  static inline engine::Callback<Item::ItemType> OnPickedItem;
  void OnTriggerEnter(engine::Collider* other) override;
};
