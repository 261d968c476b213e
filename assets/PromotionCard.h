// The house promotion card's screen: preview video at the top, icon, name, star bar with rating
// and review count, description, store button, and the close button with its countdown.
#pragma once

#include "engine/Object.h"

class GooglePlayStoreAd;

// Builds the card (hidden until shown) over its parent, with the apps of the loaded data.
GooglePlayStoreAd* BuildPromotionCard(engine::Transform* parent);
