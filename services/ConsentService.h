// The consent service as the game sees it: whether the device has a network connection at all,
// the consent-information update, the consent form when the player's region needs one, and
// whether ads may be requested. The app installs the desktop provider (an in-game form for the
// regions of the settings); tests install a scriptable fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct ConsentRequestParameters {
  bool tagForUnderAgeOfConsent = false;
};

class ConsentService {
 public:
  virtual ~ConsentService() = default;
  virtual bool HasNetworkConnection() = 0;
  // done(error text, or none) on the main thread.
  virtual void RequestConsentInfoUpdate(const ConsentRequestParameters& parameters,
                                        std::function<void(std::optional<std::string> error)> done) = 0;
  // Shows the form when the update said one is required; done(form error, or none) when it is
  // dismissed, or at once when no form is required.
  virtual void LoadAndShowConsentFormIfRequired(std::function<void(std::optional<std::string> formError)> done) = 0;
  virtual bool CanRequestAds() = 0;

  // The service in use; none installed: nullptr.
  static ConsentService* Get();
  static void Install(std::shared_ptr<ConsentService> service);
};
