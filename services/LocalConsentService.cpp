/*
 * Decides whether ads may be requested from two facts: whether the player's region is on the form
 * list, and the yes or no the player gave earlier. The constructor loads that answer,
 * RequestConsentInfoUpdate works out whether the form is still needed, and
 * LoadAndShowConsentFormIfRequired, which must come after it, shows the dialog and hands the
 * result to Answer for storing.
 */
#include "services/LocalConsentService.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Network.h"
#include "services/ConsentDialog.h"

LocalConsentService::LocalConsentService(std::vector<std::string> formRegions, std::filesystem::path dataDir,
                                         std::string region)
    : formRegions_(std::move(formRegions)),
      file_(dataDir.empty() ? std::filesystem::path() : dataDir / kFileName),
      region_(region.empty() ? LocaleRegion() : std::move(region)) {
  if (file_.empty()) return;
  std::string text, why;
  const engine::FileRead read = engine::ReadRegularFile(file_, 4096, &text, &why);
  if (read == engine::FileRead::Missing) return;
  // Parsing without exceptions yields a discarded value for bad text, and an unreadable file
  // yields null; neither is an object, so both reach the error path below.
  nlohmann::json doc = read == engine::FileRead::Ok ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  if (doc.is_object() && doc.contains("canRequestAds") && doc["canRequestAds"].is_boolean()) {
    answer_ = doc["canRequestAds"].get<bool>();
    return;
  }
  // A damaged answer is as good as none: the form is asked again.
  std::filesystem::path aside;
  std::string asideWhy;
  // Only a file that could be read is moved aside; an unreadable one stays where it is.
  if (read == engine::FileRead::Ok && engine::Files::SetAside(file_, &aside, &asideWhy))
    engine::Log::Error("Consent answer '{}' is damaged; kept as '{}', the form will be shown again", file_.string(),
                       aside.string());
  else
    engine::Log::Error("Consent answer '{}' cannot be read ({}); the form will be shown again", file_.string(), why);
}

std::string LocalConsentService::RegionOfLocale(const std::string& locale) {
  // language[_TERRITORY][.codeset][@modifier]
  const size_t underscore = locale.find('_');
  if (underscore == std::string::npos) return "";
  std::string region;
  // Letters are taken up to the first other character: de_at.UTF-8 gives AT, while es_419 stops at
  // once and has no region.
  for (size_t i = underscore + 1; i < locale.size() && std::isalpha(static_cast<unsigned char>(locale[i])); ++i)
    region += static_cast<char>(std::toupper(static_cast<unsigned char>(locale[i])));
  return region.size() == 2 ? region : "";
}

std::string LocalConsentService::LocaleRegion() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // The first variable that is set and not empty decides, even when it names no region: LC_ALL=C
    // hides LANG=de_DE.
    if (v && *v) return RegionOfLocale(v);
  }
  return "";
}

bool LocalConsentService::HasNetworkConnection() { return engine::Network::HasConnection(); }

void LocalConsentService::RequestConsentInfoUpdate(const ConsentRequestParameters&,
                                                   std::function<void(std::optional<std::string>)> done) {
  const bool inRegion = std::find(formRegions_.begin(), formRegions_.end(), region_) != formRegions_.end();
  // An answer of no also counts as answered, so the form is not shown again for it.
  formRequired_ = inRegion && !answer_;
  updated_ = true;
  if (done) done(std::nullopt);
}

void LocalConsentService::LoadAndShowConsentFormIfRequired(std::function<void(std::optional<std::string>)> done) {
  if (!updated_) {
    if (done) done(std::string("the consent information was not updated first"));
    return;
  }
  if (!formRequired_) {
    if (done) done(std::nullopt);
    return;
  }
  ConsentDialog::Show([this, done = std::move(done)](bool agreed) {
    // Stored before done runs, so a CanRequestAds call inside done already sees the new answer.
    // The callback holds this, so the service has to outlive the dialog.
    Answer(agreed);
    if (done) done(std::nullopt);
  });
}

void LocalConsentService::Answer(bool agreed) {
  // Memory comes first: if the write below fails, the answer still holds for this run.
  answer_ = agreed;
  formRequired_ = false;
  if (file_.empty()) return;
  std::string why;
  if (!engine::Files::WriteAtomically(file_, nlohmann::json{{"canRequestAds", agreed}}.dump() + "\n", &why))
    engine::Log::Error("Consent answer not saved: {}", why);
}

bool LocalConsentService::CanRequestAds() {
  const bool inRegion = std::find(formRegions_.begin(), formRegions_.end(), region_) != formRegions_.end();
  // Outside the form regions a stored answer is ignored; inside them, no answer yet counts as a
  // refusal.
  if (!inRegion) return true;
  return answer_.value_or(false);
}
