// A scriptable consent service for tests: network, the errors of the update and the form, whether
// a form is required, the player's answer in it, and a record of what was asked.
#pragma once

#include <optional>
#include <string>

#include "services/ConsentService.h"

class FakeConsentService : public ConsentService {
 public:
  bool network = true;
  std::optional<std::string> updateError;
  std::optional<std::string> formError;
  bool formRequired = false;
  bool answerInForm = true;  // what the player answers when a form is shown
  bool canRequestAdsWithoutForm = true;

  int updates = 0;
  int formsShown = 0;
  bool underAgeTag = true;

  bool HasNetworkConnection() override { return network; }
  void RequestConsentInfoUpdate(const ConsentRequestParameters& p,
                                std::function<void(std::optional<std::string>)> done) override {
    ++updates;
    underAgeTag = p.tagForUnderAgeOfConsent;
    done(updateError);
  }
  void LoadAndShowConsentFormIfRequired(std::function<void(std::optional<std::string>)> done) override {
    if (formRequired && !formError) {
      ++formsShown;
      canRequestAds_ = answerInForm;
    } else {
      canRequestAds_ = canRequestAdsWithoutForm;
    }
    done(formError);
  }
  bool CanRequestAds() override { return canRequestAds_; }

 private:
  bool canRequestAds_ = false;
};
