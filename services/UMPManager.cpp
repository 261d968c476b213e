/*
 * Runs the consent flow at start and passes the result on: update the consent information, show
 * the form if required, then give the answer to the ad mediation and store it in the preferences.
 * One instance survives scene changes and later ones destroy themselves. The service callbacks go
 * through _instance instead of a captured pointer, so an answer that arrives after the manager is
 * destroyed finds null and is skipped.
 */
#include "services/UMPManager.h"

#include <chrono>
#include <ctime>

#include "engine/Log.h"
#include "engine/Prefs.h"
#include "services/AdMediation.h"
#include "services/ConsentService.h"

namespace {
const char* BoolText(bool b) { return b ? "True" : "False"; }

// 10 January 2024, 00:00 on the local calendar.
bool BeforeTheFixedDate(std::time_t now) {
  std::tm fixed{};
  // tm counts years from 1900 and months from 0, so this is year 124, month 0. The -1 below lets
  // mktime work out daylight saving itself.
  fixed.tm_year = 2024 - 1900;
  fixed.tm_mon = 0;
  fixed.tm_mday = 10;
  fixed.tm_isdst = -1;
  return now < std::mktime(&fixed);
}

std::string LongDate(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  // For example "Wednesday, 10 January 2024" in the C locale.
  std::strftime(buffer, sizeof buffer, "%A, %d %B %Y", &local);
  return buffer;
}
}  // namespace

void UMPManager::Awake() {
  if (_instance && _instance != this) {
    // Start checks this, so a duplicate that still gets its Start call does not run the flow
    // again.
    duplicate_ = true;
    engine::Destroy(gameObject());
    return;
  }
  _instance = this;
  engine::DontDestroyOnLoad(gameObject());
}

void UMPManager::Start() {
  if (!duplicate_) CheckconsentimientoEuropeo();
}

void UMPManager::OnDestroy() {
  // A duplicate being destroyed must not clear the pointer to the surviving instance.
  if (_instance == this) _instance = nullptr;
}

void UMPManager::CheckconsentimientoEuropeo() {
  ConsentService* consent = ConsentService::Get();
  if (!_instance || !consent || !consent->HasNetworkConnection()) return;
  const std::time_t now = std::time(nullptr);
  // The date affects only this log line; the request below is made either way.
  if (BeforeTheFixedDate(now))
    engine::Log::Error("orvel [CheckconsentimientoEuropeo] aun no es fecha limite!! " + LongDate(now));
  engine::Log::Error("orvel [CheckconsentimientoEuropeo] Start");
  ConsentRequestParameters parameters;
  parameters.tagForUnderAgeOfConsent = false;
  consent->RequestConsentInfoUpdate(parameters, [](std::optional<std::string> error) {
    if (_instance) _instance->OnConsentInfoUpdated(std::move(error));
  });
}

void UMPManager::OnConsentInfoUpdated(std::optional<std::string> consentError) {
  if (consentError) {
    engine::Log::Error("orvel [OnConsentInfoUpdated] consentError: " + *consentError);
    // Stopping here leaves both the mediation consent and the stored UMPConsent value as they
    // were.
    return;
  }
  ConsentService* consent = ConsentService::Get();
  if (!consent) return;
  consent->LoadAndShowConsentFormIfRequired([](std::optional<std::string> formError) {
    if (formError) {
      engine::Log::Error("orvel [OnConsentInfoUpdated] formError: " + *formError);
      return;
    }
    // Looked up again because the form may be answered long after the request, when the service
    // could have changed.
    ConsentService* service = ConsentService::Get();
    if (!service) return;
    const bool canRequestAds = service->CanRequestAds();
    engine::Log::Error(std::string("orvel [OnConsentInfoUpdated] CanRequestAds: ") + BoolText(canRequestAds));
    // The mediation gets the answer even if the manager is gone; the preference is written only
    // while one exists.
    AdMediation::Get().SetConsent(canRequestAds);
    if (_instance) _instance->SetContent(canRequestAds);
  });
}

void UMPManager::SetContent(bool result) {
  engine::Log::Error(std::string("orvel [OnConsentInfoUpdated] SetContent: ") + BoolText(result));
  engine::PlayerPrefs::SetInt("UMPConsent", result ? 1 : 0);
}
