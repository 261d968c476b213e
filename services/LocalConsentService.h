// The desktop consent service. A form is required when the region of the player's locale is one
// of the settings' regions (the European Economic Area and the United Kingdom by default) and the
// player has not answered it yet; the form is an in-game dialog with Agree and Disagree, and the
// answer is kept in consent.json in the data directory. Outside those regions ads may be
// requested without a form. "No network connection" means no interface other than the loopback
// one is up.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/ConsentService.h"

class LocalConsentService : public ConsentService {
 public:
  static constexpr const char* kFileName = "consent.json";

  // region: the player's region code ("DE"); empty: read from the locale.
  LocalConsentService(std::vector<std::string> formRegions, std::filesystem::path dataDir, std::string region = "");

  bool HasNetworkConnection() override;
  void RequestConsentInfoUpdate(const ConsentRequestParameters& parameters,
                                std::function<void(std::optional<std::string>)> done) override;
  void LoadAndShowConsentFormIfRequired(std::function<void(std::optional<std::string>)> done) override;
  bool CanRequestAds() override;

  bool FormRequired() const { return formRequired_; }
  const std::string& Region() const { return region_; }
  // The region of a locale name such as "de_DE.UTF-8" or "pt_BR@euro"; empty when it has none.
  static std::string RegionOfLocale(const std::string& locale);
  // The locale's region from LC_ALL, LC_MESSAGES or LANG.
  static std::string LocaleRegion();

 private:
  void Answer(bool agreed);
  std::vector<std::string> formRegions_;
  std::filesystem::path file_;
  std::string region_;
  bool updated_ = false;
  bool formRequired_ = false;
  std::optional<bool> answer_;  // the stored answer of the form
};
