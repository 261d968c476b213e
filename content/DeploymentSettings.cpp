/*
 * Turns the sections of the settings file into typed values, refusing bad ones with a DataError.
 * Each section has one parser with two uses: as a check, registered during static initialisation
 * and run while the data files load, and again in Get() to build the result. Because both uses
 * share the parser, a section that passed the load is accepted when Get() reads it. Nothing is
 * cached here, so each Get() call on loaded data parses the five sections afresh.
 */
#include "content/DeploymentSettings.h"

#include <cctype>

#include "content/DataFiles.h"
#include "engine/Web.h"

namespace {

// A non-empty id; the code's default when the key is left out.
std::string IdOr(const DataNode& section, const std::string& key, const std::string& def) {
  std::string id = section.String(key, def);
  // The defaults passed in are not empty, so an empty id can only come from a key that is present,
  // and Member finds it to name its place in the message.
  if (id.empty()) section.Member(key).Fail("expected an id that is not empty");
  return id;
}

std::string Address(const DataNode& section, const std::string& key, const std::string& def) {
  std::string url = section.String(key, def);
  std::string why;
  if (!engine::Web::IsAllowedUrl(url, &why)) section.Member(key).Fail("expected an http:// or https:// address (" + why + ")");
  return url;
}

}  // namespace

DeploymentSettings::Social DeploymentSettings::ParseSocial(const DataNode& s) {
  // The keys are optional, so a misspelt one would otherwise go unnoticed: "enable": false would
  // leave enabled at true.
  s.AllowOnly({"enabled", "playerName", "scoreServer", "leaderboard_jump_leaders", "achievement_first_5_jumps",
               "achievement_first_10_jumps", "achievement_first_20_jumps"});
  Social out;
  out.enabled = s.Bool("enabled", out.enabled);
  out.playerName = s.String("playerName", "");
  // Empty means no score server, so the address check runs only when there is a value.
  if (!s.String("scoreServer", "").empty()) out.scoreServer = Address(s, "scoreServer", "");
  out.leaderboard_jump_leaders = IdOr(s, "leaderboard_jump_leaders", out.leaderboard_jump_leaders);
  out.achievement_first_5_jumps = IdOr(s, "achievement_first_5_jumps", out.achievement_first_5_jumps);
  out.achievement_first_10_jumps = IdOr(s, "achievement_first_10_jumps", out.achievement_first_10_jumps);
  out.achievement_first_20_jumps = IdOr(s, "achievement_first_20_jumps", out.achievement_first_20_jumps);
  return out;
}

DeploymentSettings::Web DeploymentSettings::ParseWeb(const DataNode& s) {
  s.AllowOnly({"terms", "privacy", "review", "store"});
  const Web def;
  // The braces fill Web in declaration order, so these four must keep the order of its members.
  return Web{Address(s, "terms", def.terms), Address(s, "privacy", def.privacy), Address(s, "review", def.review),
             Address(s, "store", def.store)};
}

DeploymentSettings::Consent DeploymentSettings::ParseConsent(const DataNode& s) {
  s.AllowOnly({"formRegions"});
  Consent out;
  if (!s.Has("formRegions")) return out;
  // A list in the file replaces the built-in one rather than adding to it: ["DE"] leaves one
  // region and [] leaves none.
  out.formRegions.clear();
  for (const DataNode& r : s.Array("formRegions")) {
    std::string code = r.AsString();
    // isupper needs a value in the unsigned char range, hence the casts. "de" fails on case and
    // "DEU" on length.
    if (code.size() != 2 || !std::isupper(static_cast<unsigned char>(code[0])) ||
        !std::isupper(static_cast<unsigned char>(code[1])))
      r.Fail("expected a region code of two upper-case letters, such as \"DE\"");
    out.formRegions.push_back(code);
  }
  return out;
}

DeploymentSettings::RemoteConfig DeploymentSettings::ParseRemoteConfig(const DataNode& s) {
  s.AllowOnly({"address", "timeoutSeconds"});
  RemoteConfig out;
  out.address = s.String("address", "");
  // rfind at position 0 tests for a prefix. Only text with one of these prefixes goes through the
  // URL check; a file path is taken as it stands.
  const bool web = out.address.rfind("http://", 0) == 0 || out.address.rfind("https://", 0) == 0;
  std::string why;
  if (web && !engine::Web::IsAllowedUrl(out.address, &why))
    s.Member("address").Fail("expected an http:// or https:// address, a file path or \"\" (" + why + ")");
  out.timeoutSeconds = s.Float("timeoutSeconds", float(out.timeoutSeconds), DataNode::Range{0.1, 120.0});
  return out;
}

DeploymentSettings::Analytics DeploymentSettings::ParseAnalytics(const DataNode& s) {
  s.AllowOnly({"enabled"});
  return Analytics{s.Bool("enabled", true)};
}

DeploymentSettings DeploymentSettings::Get() {
  DeploymentSettings d;
  if (!GameData::IsLoaded()) return d;
  d.social = ParseSocial(GameData::SettingsSection("social"));
  d.web = ParseWeb(GameData::SettingsSection("web"));
  d.consent = ParseConsent(GameData::SettingsSection("consent"));
  d.remoteConfig = ParseRemoteConfig(GameData::SettingsSection("remoteConfig"));
  d.analytics = ParseAnalytics(GameData::SettingsSection("analytics"));
  return d;
}

namespace {
// A section that cannot be used stops the start with its message, like every data file.
const bool kChecksRegistered = [] {
  // The checks drop the parsed value, because all they have to do is let a DataError through.
  GameData::RegisterSettingsCheck("social", [](const DataNode& s) { (void)DeploymentSettings::ParseSocial(s); });
  GameData::RegisterSettingsCheck("web", [](const DataNode& s) { (void)DeploymentSettings::ParseWeb(s); });
  GameData::RegisterSettingsCheck("consent", [](const DataNode& s) { (void)DeploymentSettings::ParseConsent(s); });
  GameData::RegisterSettingsCheck("remoteConfig",
                                  [](const DataNode& s) { (void)DeploymentSettings::ParseRemoteConfig(s); });
  GameData::RegisterSettingsCheck("analytics", [](const DataNode& s) { (void)DeploymentSettings::ParseAnalytics(s); });
  return true;
}();
}  // namespace
