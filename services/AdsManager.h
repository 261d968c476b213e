// STAND-IN for the rewarded-video ad manager (services/AdsManager.h of the ads issue replaces
// this file). A request is answered by the provider that start-up or a test installs; without
// one no video is available and the request ends at once with OnVideoCallback(false).
#pragma once

#include <functional>
#include <string>

#include "engine/Callback.h"
#include "engine/Object.h"

class AdsManager : public engine::Component {
 public:
  // Raised once per finished request: true when the player earned the reward.
  static inline engine::Callback<bool> OnVideoCallback;
  // Answers a request for a placement; it must raise OnVideoCallback once (now or later).
  static inline std::function<void(const std::string& placementID)> provider;
  static inline std::string lastPlacement;

  bool HasRewardedVideoAvailable() const { return static_cast<bool>(provider); }
  void RequestVideoAds(const std::string& placementID) {
    lastPlacement = placementID;
    if (provider) {
      provider(placementID);
    } else if (!OnVideoCallback.Empty()) {
      OnVideoCallback.Invoke(false);
    }
  }
};
