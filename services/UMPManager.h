// Once per app start: asks the consent service whether the player must see a consent form, shows
// it when needed and records the outcome, both for the ad mediation service and in the
// preference "UMPConsent" (1: ads may be requested, 0: they may not), from where the rewarded
// videos forward it again when they initialise.
#pragma once

#include <optional>
#include <string>

#include "core/Singleton.h"

class UMPManager : public PersistentSingleton<UMPManager> {
 public:
  static inline UMPManager* _instance = nullptr;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  void CheckconsentimientoEuropeo();
  void OnConsentInfoUpdated(std::optional<std::string> consentError);
  void SetContent(bool result);

 private:
  bool duplicate_ = false;
};
