// STAND-IN for the collectable item (scenery/Item.h of the scenery issue replaces this file).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/Object.h"

class Item : public engine::Component {
 public:
  enum class ItemType : int32_t { Item1 = 10, Item2 = 20, Item3 = 30 };
  ItemType itemType = ItemType::Item1;
};

// The member name of an item type ("Item1"); the number for a value outside the members.
std::string_view ItemTypeName(Item::ItemType t);
