/*
 * Turns the "ads" section into an AdsSettings, leaving the struct's defaults for absent numbers.
 * Parse serves both Current and the check registered at start-up, so the two hold the same rules.
 */
#include "services/AdsSettings.h"

#include "content/DataFiles.h"

AdsSettings AdsSettings::Parse(const DataNode& section) {
  section.AllowOnly({"androidAppKey", "iosAppKey", "fillRate", "loadSeconds", "closeButtonSeconds", "clips"});
  AdsSettings s;
  s.androidAppKey = section.String("androidAppKey");
  s.iosAppKey = section.String("iosAppKey", "");
  s.fillRate = section.Float("fillRate", s.fillRate);
  // The test is negated so that NaN, which fails every comparison, is refused along with values
  // such as 1.2.
  if (!(s.fillRate >= 0.f && s.fillRate <= 1.f)) section.Member("fillRate").Fail("expected a share from 0 to 1");
  s.loadSeconds = section.Float("loadSeconds", s.loadSeconds);
  if (!(s.loadSeconds >= 0.f && s.loadSeconds <= 60.f)) section.Member("loadSeconds").Fail("expected seconds from 0 to 60");
  s.closeButtonSeconds = section.Float("closeButtonSeconds", s.closeButtonSeconds);
  if (!(s.closeButtonSeconds >= 0.f && s.closeButtonSeconds <= 60.f))
    section.Member("closeButtonSeconds").Fail("expected seconds from 0 to 60");
  if (section.Has("clips"))
    for (const DataNode& c : section.Array("clips")) {
      std::string path = c.AsString();
      // A ".." is refused wherever it stands, even inside a name such as "a..b.ogv".
      if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos)
        c.Fail("expected a clip path inside the data folder");
      s.clips.push_back(path);
    }
  return s;
}

AdsSettings AdsSettings::Current() {
  if (!GameData::IsLoaded()) return {};
  return Parse(GameData::SettingsSection("ads"));
}

namespace {
// The constant exists for its initialiser, which registers the check during static initialisation.
const bool kCheckRegistered = [] {
  GameData::RegisterSettingsCheck("ads", [](const DataNode& section) { (void)AdsSettings::Parse(section); });
  return true;
}();
}  // namespace
