// The house promotion card: a full-screen panel for another app of our studio with its preview
// video, name, description, icon, review count and star rating, a button to its store page, and a
// close button that can only be used after a 30 s countdown in real time. The game-over window
// shows it when a rewind was asked for and no rewarded video was there; closing it rewinds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/UI.h"
#include "engine/Video.h"

class DataNode;

// How a promoted app's icon is drawn: a Font Awesome glyph on a rounded square.
struct AppIcon {
  uint32_t glyph = 0xf005;
  engine::Color color = engine::Color::White();
  engine::Color background{0.2f, 0.5f, 0.9f, 1.f};
};

// One promoted app (data/promoted_apps.json; its store address comes from the settings).
struct GooglePlayStoreAppData {
  std::string id;
  std::string appName;
  std::string appStoreUrl;
  std::string appDescription;
  AppIcon icon;
  std::string videoUrl;  // relative to the data folder
  int32_t reviewCount = 0;
  float reviewScore = 0.f;  // 0..5

  // Every promoted app, checked: promoted_apps.json next to the settings file, store addresses
  // from the settings section "promotion". DataError naming the file and place otherwise.
  static std::vector<GooglePlayStoreAppData> Parse(const DataNode& promotionSettings);
  // The apps of the loaded data (empty before the data is loaded).
  static std::vector<GooglePlayStoreAppData> Load();
};

// Plays a preview video into its player's texture: starts once prepared, tells when it ends.
class VideoAd : public engine::Component {
 public:
  engine::Handle<engine::VideoPlayer> videoPlayer;
  engine::Callback<> OnEndReached;

  // Loads the video at the path; it plays once prepared.
  void Prepare(const std::string& vurl);
  void Stop();

  void Start() override;
  void OnDestroy() override;

 private:
  void Configure();
  bool configured_ = false;
};

class GooglePlayStoreAd : public engine::Component {
 public:
  std::vector<GooglePlayStoreAppData> appsData;
  engine::Handle<VideoAd> videoAd;
  engine::Handle<engine::Text> appName;
  engine::Handle<engine::Text> appDescription;
  engine::Handle<engine::Image> icon;
  engine::Handle<engine::Text> iconGlyph;
  engine::Handle<engine::Text> reviewCount;
  engine::Handle<engine::Image> reviewScore;  // the star bar, filled to score / 5
  engine::Handle<engine::Text> reviewScoreTxt;
  engine::Handle<engine::Button> storeButton;
  engine::Handle<engine::Button> closeButton;
  engine::Handle<engine::Text> closeButtonCountDown;
  // Raised when the card is closed.
  engine::Callback<> OnClose;

  static constexpr float kCloseCountdownSeconds = 30.f;

  void ShowRandomApp();
  const GooglePlayStoreAppData* PickRandomApp() const;
  void PrintAppData(const GooglePlayStoreAppData& appData);
  void CloseAd();
  engine::Routine ActivateCloseButton();
  // The rating as the card shows it: one decimal, halves away from zero, decimal comma ("4,5",
  // 4.25 shows "4,3").
  static std::string FormatScore(float score);

  void Awake() override;
  void OnDestroy() override;

 private:
  bool soundHeld_ = false;
};
