/*
 * Reads the studio's promoted apps from the data folder and shows a random one as a card with a
 * video, a rating, a store link and a close button that unlocks after a countdown. Parse validates
 * the whole list before any of it is used. ShowRandomApp picks an entry and PrintAppData fills the
 * card, holds the master sound and starts the countdown; CloseAd reverses this and raises OnClose.
 * soundHeld_ pairs each hold with one release.
 */
#include "services/GooglePlayStoreAd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "content/DataFiles.h"
#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/Time.h"
#include "engine/Web.h"

namespace fs = std::filesystem;

// --- data ----------------------------------------------------------------------------------------

namespace {

engine::Color ParseColor(const DataNode& n) {
  const std::string s = n.AsString();
  unsigned r = 0, g = 0, b = 0;
  // The length test is needed because %2x also accepts a single digit: "#fff80" would otherwise
  // read as ff, f8 and 0. A full "#ff8000" gives about 1, 0.5 and 0.
  if (s.size() != 7 || s[0] != '#' || std::sscanf(s.c_str() + 1, "%2x%2x%2x", &r, &g, &b) != 3)
    n.Fail("expected a colour \"#RRGGBB\", found \"" + s + "\"");
  return {float(r) / 255.f, float(g) / 255.f, float(b) / 255.f, 1.f};
}

bool PlausibleStoreUrl(const std::string& u) {
  // Tests the form of the address only: how it starts, and that it has no blanks, quotes or angle
  // brackets.
  return (u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0) && u.find_first_of(" \t\r\n\"'<>") == std::string::npos;
}

}  // namespace

std::vector<GooglePlayStoreAppData> GooglePlayStoreAppData::Parse(const DataNode& promotion) {
  promotion.AllowOnly({"storeUrls"});
  const DataNode urls = promotion.Object("storeUrls");
  // The app list is looked for beside the file that the section came from, while the store
  // addresses stay in the section itself; the two are joined by app id.
  const fs::path file = fs::path(promotion.file()).parent_path() / "promoted_apps.json";
  const nlohmann::json doc = ReadJsonFile(file, "the apps of our studio that the promotion card shows");
  DataNode root(doc, file.string());
  root.RequireObject();
  root.AllowOnly({"apps"});
  std::vector<GooglePlayStoreAppData> apps;
  const std::vector<DataNode> list = root.Array("apps");
  if (list.empty()) root.Member("apps").Fail("expected at least one app");
  for (const DataNode& a : list) {
    a.RequireObject();
    a.AllowOnly({"id", "appName", "appDescription", "icon", "videoUrl", "reviewCount", "reviewScore"});
    GooglePlayStoreAppData d;
    d.id = a.Id("id");
    for (const auto& other : apps)
      if (other.id == d.id) a.Member("id").Fail("expected an id of its own, \"" + d.id + "\" is used twice");
    d.appName = a.Id("appName");
    d.appDescription = a.String("appDescription");
    const DataNode icon = a.Object("icon");
    icon.AllowOnly({"glyph", "color", "background"});
    const std::string glyph = icon.String("glyph");
    char* end = nullptr;
    const unsigned long cp = std::strtoul(glyph.c_str(), &end, 16);
    // strtoul stops at the first character that is not hex, so *end catches trailing text such as
    // "e0g1". The range is Unicode's private use area, and it also rejects the huge value returned
    // on overflow.
    if (glyph.empty() || *end != '\0' || cp < 0xe000 || cp > 0xf8ff)
      icon.Member("glyph").Fail("expected an icon code point in hex (e000 to f8ff)");
    d.icon.glyph = uint32_t(cp);
    d.icon.color = ParseColor(icon.Member("color"));
    d.icon.background = ParseColor(icon.Member("background"));
    d.videoUrl = a.String("videoUrl");
    // The path is later appended to the data folder, and a leading slash would make that join
    // discard the folder. Two dots are refused anywhere, even inside a name such as "a..b".
    if (d.videoUrl.empty() || d.videoUrl.front() == '/' || d.videoUrl.find("..") != std::string::npos)
      a.Member("videoUrl").Fail("expected a clip path inside the data folder");
    d.reviewCount = a.Int("reviewCount");
    if (d.reviewCount < 0) a.Member("reviewCount").Fail("expected a review count of 0 or more");
    d.reviewScore = a.Float("reviewScore");
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(d.reviewScore >= 0.f && d.reviewScore <= 5.f)) a.Member("reviewScore").Fail("expected a rating from 0 to 5");
    if (!urls.Has(d.id)) urls.Fail("expected the store address of \"" + d.id + "\"");
    d.appStoreUrl = urls.String(d.id);
    if (!PlausibleStoreUrl(d.appStoreUrl)) urls.Member(d.id).Fail("expected an http or https address");
    apps.push_back(std::move(d));
  }
  return apps;
}

std::vector<GooglePlayStoreAppData> GooglePlayStoreAppData::Load() {
  if (!GameData::IsLoaded()) return {};
  return Parse(GameData::SettingsSection("promotion"));
}

namespace {
// Runs during static initialisation, so the check is registered without an explicit call. The
// parsed list is thrown away; only a failure matters here.
const bool kCheckRegistered = [] {
  GameData::RegisterSettingsCheck("promotion", [](const DataNode& section) { (void)GooglePlayStoreAppData::Parse(section); });
  return true;
}();
}  // namespace

// --- video ---------------------------------------------------------------------------------------

void VideoAd::Configure() {
  // Start and Prepare both call this, in either order; the flag keeps the callbacks from being
  // added twice.
  if (configured_) return;
  configured_ = true;
  // An assigned player is preferred, then one already on the object, and only then a new one.
  if (!videoPlayer) videoPlayer.Reset(gameObject()->GetComponent<engine::VideoPlayer>());
  if (!videoPlayer) videoPlayer.Reset(gameObject()->AddComponent<engine::VideoPlayer>());
  engine::VideoPlayer* p = videoPlayer.get();
  p->playOnAwake = false;
  p->isLooping = false;
  p->loopPointReached.Add(this, [this](engine::VideoPlayer*) { OnEndReached.Invoke(); });
  // With playOnAwake off, this is what starts a clip once Prepare has finished.
  p->prepareCompleted.Add(this, [](engine::VideoPlayer* v) { v->Play(); });
}

void VideoAd::Start() { Configure(); }

void VideoAd::OnDestroy() {
  if (engine::VideoPlayer* p = videoPlayer.get()) {
    // The end-of-clip handler captures this object, so it must not outlive it on the player.
    p->loopPointReached.Remove(this);
    p->prepareCompleted.Remove(this);
  }
}

void VideoAd::Prepare(const std::string& vurl) {
  Configure();
  engine::VideoPlayer* p = videoPlayer.get();
  // A clip that cannot be played leaves the video area empty, not the last app's picture.
  p->targetTexture->Edit(0, 0);
  p->targetTexture->Changed();
  p->url = vurl;
  p->Prepare();
}

void VideoAd::Stop() {
  if (engine::VideoPlayer* p = videoPlayer.get(); p && p->isPlaying()) p->Stop();
}

// --- card ----------------------------------------------------------------------------------------

std::string GooglePlayStoreAd::FormatScore(float score) {
  char buf[48];
  // NaN, infinities and huge values skip the integer arithmetic below. The largest float has 39
  // digits before the point, which still fits the buffer.
  if (!std::isfinite(score) || std::fabs(score) >= 1e12f) {
    std::snprintf(buf, sizeof buf, "%.1f", double(score));
  } else {
    // The pattern "0.0" as a store shows it: the float to its seven significant digits first
    // (4.35f is 4.349999..., read as 4.350000), then one decimal with halves rounded away from
    // zero (4.25 shows 4,3). printf's own rounding works on the binary value, halves to even.
    std::snprintf(buf, sizeof buf, "%.6e", double(std::fabs(score)));  // "4.250000e+00"
    // Gathers the seven digits around the point at buf[1] into one integer: "4.250000e+00" gives
    // 4250000. The exponent's sign is at buf[9].
    long long digits = buf[0] - '0';
    for (int i = 2; i < 8; ++i) digits = digits * 10 + (buf[i] - '0');
    const int exponent = std::atoi(buf + 9);
    // score = digits * 10^(exponent - 6); tenths = digits * 10^(exponent - 5), halves up.
    long long tenths = 0;
    if (exponent >= 5) {
      // From 100000 up, no digit lies beyond the tenths: 123456.7 has exponent 5 and digits
      // 1234567, already the tenths.
      tenths = digits;
      for (int i = 5; i < exponent; ++i) tenths *= 10;
    } else if (5 - exponent <= 18) {
      // q is the divisor that leaves tenths, and adding half of it rounds halves up. For 4.25 it
      // is 100000, and (4250000 + 50000) / 100000 gives 43, shown as 4,3. The limit of 18 keeps q
      // within a long long; smaller scores stay at 0.
      long long q = 1;
      for (int i = exponent; i < 5; ++i) q *= 10;
      tenths = (digits + q / 2) / q;
    }
    // The minus sign is dropped when the value rounds to zero, so -0.04 shows 0,0.
    std::snprintf(buf, sizeof buf, "%s%lld.%lld", score < 0.f && tenths != 0 ? "-" : "", tenths / 10, tenths % 10);
  }
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

void GooglePlayStoreAd::Awake() { gameObject()->SetActive(false); }

void GooglePlayStoreAd::OnDestroy() {
  // Covers a card destroyed while open, which would otherwise leave the master sound held.
  if (soundHeld_) engine::SoundManager::HoldMaster(false);
  soundHeld_ = false;
}

const GooglePlayStoreAppData* GooglePlayStoreAd::PickRandomApp() const {
  if (appsData.empty()) return nullptr;
  // The upper bound is the last index: three apps give 0 to 2. The pointer leads into appsData and
  // holds only while that list is unchanged.
  return &appsData[size_t(engine::Random::Range(0, int(appsData.size()) - 1))];
}

void GooglePlayStoreAd::ShowRandomApp() {
  gameObject()->SetActive(true);
  const GooglePlayStoreAppData* app = PickRandomApp();
  if (!app) {
    engine::Log::Error("GooglePlayStoreAd: there is no app to promote");
    gameObject()->SetActive(false);
    return;
  }
  PrintAppData(*app);
}

void GooglePlayStoreAd::PrintAppData(const GooglePlayStoreAppData& appData) {
  const fs::path dir = GameData::IsLoaded() ? GameData::DataDir() : GameData::DefaultDataDir();
  const std::string path = (dir / appData.videoUrl).string();
  // Showing another app on an open card must not hold the sound again, since closing releases it
  // once.
  if (!soundHeld_) engine::SoundManager::HoldMaster(true);
  soundHeld_ = true;
  if (videoAd) videoAd->Prepare(path);
  if (appName) appName->text = appData.appName;
  if (appDescription) appDescription->text = appData.appDescription;
  if (reviewCount) reviewCount->text = "(" + std::to_string(appData.reviewCount) + ")";
  // The fill is a share of five stars: a score of 4.5 fills 0.9.
  if (reviewScore) reviewScore->fillAmount = appData.reviewScore / 5.f;
  if (reviewScoreTxt) reviewScoreTxt->text = FormatScore(appData.reviewScore);
  if (icon) icon->color = appData.icon.background;
  if (iconGlyph) {
    iconGlyph->SetIcon(appData.icon.glyph);
    iconGlyph->color = appData.icon.color;
  }
  // The listener keeps its own copy, so it does not depend on appsData staying unchanged.
  const std::string url = appData.appStoreUrl;
  if (storeButton) {
    // Without this, one press would also open the pages of apps shown earlier.
    storeButton->onClick.RemoveAllListeners();
    storeButton->onClick.AddListener([url] { engine::Web::OpenURL(url); });
  }
  if (closeButton) {
    closeButton->onClick.RemoveAllListeners();
    closeButton->onClick.AddListener([this] { CloseAd(); });
    closeButton->interactable = false;
  }
  // A countdown left from an earlier app would unlock the new card's close button too soon.
  StopAllCoroutines();
  StartCoroutine(ActivateCloseButton());
}

engine::Routine GooglePlayStoreAd::ActivateCloseButton() {
  float remaining = kCloseCountdownSeconds;
  while (remaining > 0.f) {
    // Rounded up, so 2.1 seconds left shows 3 and the count never shows 0 while the button is
    // locked.
    if (closeButtonCountDown) closeButtonCountDown->text = std::to_string(int(std::ceil(remaining)));
    // Unscaled time keeps the countdown running when game time is slowed or stopped.
    remaining -= engine::Time::unscaledDeltaTime();
    co_await engine::NextFrame{};
  }
  if (closeButtonCountDown) closeButtonCountDown->text.clear();
  if (closeButton) closeButton->interactable = true;
}

void GooglePlayStoreAd::CloseAd() {
  engine::Log::Error("OnCloseAd");
  StopAllCoroutines();
  if (soundHeld_) engine::SoundManager::HoldMaster(false);
  soundHeld_ = false;
  if (videoAd) videoAd->Stop();
  gameObject()->SetActive(false);
  // Raised last, so a listener finds the card hidden and the sound released, and can show another
  // app without this method undoing it.
  OnClose.Invoke();
}
