/*
 * Connects the settings panel's buttons to the sound manager, the frame-rate cap and the web
 * pages. Each sound or frame-rate toggle reads the live value, changes it at its source and then
 * calls Refresh, which rewrites the labels from the source, so the panel holds no state of its own
 * that could drift.
 */
#include "ui/SettingsWindow.h"

#include "engine/Log.h"
#include "engine/Platform.h"
#include "engine/Prefs.h"
#include "engine/Web.h"
#include "ui/RateUsPopup.h"

// Decided at compile time. Desktop Apple builds also define the first macro, so the second is
// needed to tell iOS apart.
bool SettingsWindow::RunsOnIOS() {
#if defined(__APPLE__) && defined(__ENVIRONMENT_IPHONE_OS_VERSION_MIN_REQUIRED__)
  return true;
#else
  return false;
#endif
}

void SettingsWindow::Awake() {
  // The listeners capture this, so the buttons must not fire after the window is gone.
  if (soundBtn) soundBtn->onClick.AddListener([this] { ToggleSfxOn(); });
  if (musicBtn) musicBtn->onClick.AddListener([this] { ToggleMusicOn(); });
  if (fpsBtn) fpsBtn->onClick.AddListener([this] { ToggleFPS(); });
  Refresh();
  // Only hides; buttons that were authored inactive are not switched on.
  if (!showIOSButtons && !RunsOnIOS())
    for (auto& go : iosOnlyBtns)
      if (go) go->SetActive(false);
}

void SettingsWindow::Refresh() {
  soundSettings = engine::SoundManager::Settings();
  if (soundText) soundText->text = soundSettings.SfxOn ? "ON" : "OFF";
  if (musicText) musicText->text = soundSettings.MusicOn ? "ON" : "OFF";
  // A cap of 0 or less leaves the pace to the display: that is the full rate.
  const int cap = engine::Application::targetFrameRate();
  // A cap of 30 reads "30", while 0, 60 and 120 all read "60".
  if (fpsText) fpsText->text = (cap > 0 && cap < 60) ? "30" : "60";
}

void SettingsWindow::ToggleSfxOn() {
  if (engine::SoundManager::Settings().SfxOn) engine::SoundManager::MuteSfx();
  else engine::SoundManager::UnmuteSfx();
  Refresh();
}

void SettingsWindow::ToggleMusicOn() {
  if (engine::SoundManager::Settings().MusicOn) engine::SoundManager::MuteMusic();
  else engine::SoundManager::UnmuteMusic();
  Refresh();
}

void SettingsWindow::ToggleMasterOn() {
  if (engine::SoundManager::Settings().MasterOn) engine::SoundManager::MuteMaster();
  else engine::SoundManager::UnmuteMaster();
  Refresh();
}

void SettingsWindow::ToggleFPS() {
  const int cap = engine::Application::targetFrameRate();
  // Same test as in Refresh, so the label and the switch agree: 30 goes to 60, while 60 and an
  // uncapped 0 go to 30.
  const int next = (cap > 0 && cap < 60) ? 60 : 30;
  engine::Application::SetTargetFrameRate(next);
  engine::PlayerPrefs::SetInt(kFpsKey, next);
  engine::PlayerPrefs::Save();  // a setting is kept at once, as the sound switches are
  Refresh();
}

void SettingsWindow::ToggleRateUs() {
  RateUsPopup* popup = rateUsPopup.get();
  if (!popup) return;
  // Asks the popup for its state, so closing it by other means does not put this switch out of
  // step.
  if (popup->IsShown()) popup->HideAll();
  else popup->ForceShow();
}

void SettingsWindow::OpenPrivacyPolicy() {
  if (privacyUrl.empty()) engine::Log::Error("Settings: no privacy policy address is set");
  else engine::Web::OpenURL(privacyUrl);
}

void SettingsWindow::OpenTerms() {
  if (termsUrl.empty()) engine::Log::Error("Settings: no terms address is set");
  else engine::Web::OpenURL(termsUrl);
}
