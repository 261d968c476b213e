// The settings panel: sound effects and music on and off, the frame-rate cap between 60 and 30,
// the privacy-policy and terms pages, and the rate-us popup on demand. It stores only "fps"; the
// sound switches are the sound manager's.
#pragma once

#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/Object.h"
#include "engine/UI.h"

class RateUsPopup;

class SettingsWindow : public engine::Component {
 public:
  engine::SoundManagerSettings soundSettings;  // the sound manager's switches as last read
  engine::Handle<engine::Button> soundBtn, musicBtn, fpsBtn;
  engine::Handle<engine::Text> soundText, musicText, fpsText;
  std::vector<engine::Handle<engine::GameObject>> iosOnlyBtns;
  engine::Handle<RateUsPopup> rateUsPopup;
  bool showIOSButtons = false;
  // The web pages (deployment settings).
  std::string privacyUrl, termsUrl;

  static constexpr const char* kFpsKey = "fps";

  void Refresh();
  void ToggleSfxOn();
  void ToggleMusicOn();
  void ToggleMasterOn();
  void ToggleFPS();
  void ToggleRateUs();
  void OpenPrivacyPolicy();
  void OpenTerms();
  // Declared for the panel's data; does nothing (no account to delete on this platform).
  void DeleteAccount() {}

  // Whether the game runs on iOS (never on the desktop builds).
  static bool RunsOnIOS();

  void Awake() override;
};
