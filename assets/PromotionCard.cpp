/*
 * Builds the promotion card's widgets in code and connects them to the GooglePlayStoreAd on the
 * root. Name, description, score, review count and countdown start as empty texts; the ad receives
 * handles to them, along with the app data, once the whole tree stands. The countdown text is
 * shared: the ad holds it, and CrossWhenClosable reads it every frame to decide whether the cross
 * is visible.
 */
#include "assets/PromotionCard.h"

#include <string>

#include "assets/UIStyle.h"
#include "assets/WindowParts.h"
#include "engine/UI.h"
#include "engine/Video.h"
#include "services/GooglePlayStoreAd.h"

namespace {

using engine::Color;
namespace I = UIStyle::Icon;

// The cross on the close button shows once its countdown is over.
class CrossWhenClosable : public engine::Component {
 public:
  engine::Handle<engine::Text> cross, countdown;
  void LateUpdate() override {
    // An empty text means the wait is over: "3" hides the cross, "" shows it. Only alpha changes,
    // so the cross keeps its colour. As the label starts out empty, the cross is visible until a
    // number is written.
    if (cross && countdown) cross->color.a = countdown->text.empty() ? 1.f : 0.f;
  }
};

}  // namespace

GooglePlayStoreAd* BuildPromotionCard(engine::Transform* parent) {
  engine::GameObject* root = UIStyle::Fill("GooglePlayStoreAd", parent);
  WindowParts::Dim("Backdrop", root->transform())->color = Color{0.04f, 0.05f, 0.1f, 0.94f};
  engine::Image* card = WindowParts::Card("Card", root->transform(), {1000.f, 1800.f});
  engine::Transform* c = card->transform();

  // The preview video over the top of the card, in its own shape.
  engine::GameObject* video = UIStyle::Box("Video", c, {0.5f, 1.f}, {920.f, 940.f}, {0.f, -510.f});
  // Black backing, larger than nothing but the rounded frame itself, seen wherever the video
  // leaves the box uncovered.
  auto* videoBack = video->AddComponent<engine::Image>();
  videoBack->color = Color{0.f, 0.f, 0.f, 1.f};
  videoBack->cornerRadius = 30.f;
  engine::GameObject* screen = UIStyle::Fill("Screen", video->transform());
  auto* raw = screen->AddComponent<engine::RawImage>();
  // Lets touches pass through the picture to the backing behind it.
  raw->raycastTarget = false;
  auto* player = screen->AddComponent<engine::VideoPlayer>();
  // The image shows the very texture the player draws into; this assignment is the link between
  // the two.
  raw->texture = player->targetTexture;
  auto* videoAd = screen->AddComponent<VideoAd>();
  videoAd->videoPlayer.Reset(player);

  // Icon, name, star bar, rating and review count in one row under the video.
  engine::GameObject* iconBox = UIStyle::Box("Icon", c, {0.f, 1.f}, {200.f, 200.f}, {150.f, -1110.f});
  auto* iconBack = iconBox->AddComponent<engine::Image>();
  iconBack->cornerRadius = 44.f;
  iconBack->shadow = true;
  // The glyph is a separate label over the icon's backing, and the ad gets both, the backing as
  // its icon and this as its iconGlyph.
  engine::Text* glyph = WindowParts::IconLabel("Glyph", iconBox->transform(), I::Star, 110.f, {0.5f, 0.5f}, {200.f, 200.f});
  // Positions are box centres measured from the anchor: 700 wide around 620 runs from 270 to 970,
  // clear of the icon, which ends at 250.
  engine::Text* name = WindowParts::Label("AppName", c, "", 66.f, {0.f, 1.f}, {700.f, 100.f}, {620.f, -1060.f});
  name->alignment = engine::TextAnchor::MiddleLeft;
  name->color = UIStyle::Ink();
  name->bold = true;

  // The star bar: a gold bar filled to the rating under five white stars.
  engine::GameObject* stars = UIStyle::Box("Stars", c, {0.f, 1.f}, {310.f, 66.f}, {435.f, -1160.f});
  auto* track = stars->AddComponent<engine::Image>();
  track->color = Color{0.8f, 0.8f, 0.84f, 1.f};
  track->cornerRadius = 14.f;
  engine::GameObject* fillGo = UIStyle::Fill("Fill", stars->transform());
  auto* fill = fillGo->AddComponent<engine::Image>();
  fill->color = Color{1.f, 0.72f, 0.05f, 1.f};
  fill->cornerRadius = 14.f;
  // A filled image shows only a share of its width, so the rating can be set without resizing: a
  // fill of 0.9 colours 279 of the 310 units and leaves the grey track visible beyond.
  fill->type = engine::Image::Type::Filled;
  fill->fillMethod = engine::Image::FillMethod::Horizontal;
  fill->raycastTarget = false;
  std::string five;
  for (int i = 0; i < 5; ++i) five += "\xef\x80\x85";  // U+F005, a star
  engine::Text* starGlyphs = WindowParts::Label("StarGlyphs", stars->transform(), five, 46.f, {0.5f, 0.5f}, {310.f, 66.f});
  // U+F005 is a private use code point, which ordinary fonts do not draw as a star, so this label
  // needs the icon font.
  starGlyphs->iconFont = true;
  starGlyphs->color = Color::White();
  // The row is packed tightly: stars from 280 to 590, score from 600 to 730, review count from 730
  // to 950. Widening one means moving its neighbours.
  engine::Text* score = WindowParts::Label("Score", c, "", 48.f, {0.f, 1.f}, {130.f, 66.f}, {665.f, -1160.f});
  score->alignment = engine::TextAnchor::MiddleLeft;
  score->color = UIStyle::Ink();
  score->bold = true;
  engine::Text* count = WindowParts::Label("ReviewCount", c, "", 42.f, {0.f, 1.f}, {220.f, 66.f}, {840.f, -1160.f});
  count->alignment = engine::TextAnchor::MiddleLeft;
  count->color = Color{0.42f, 0.42f, 0.48f, 1.f};

  engine::Text* desc = WindowParts::Label("AppDescription", c, "", 46.f, {0.5f, 1.f}, {880.f, 260.f}, {0.f, -1380.f});
  desc->alignment = engine::TextAnchor::UpperLeft;
  desc->color = Color{0.25f, 0.25f, 0.3f, 1.f};

  engine::Button* store = WindowParts::Button("Store", c, "GET IT", {0.5f, 0.f}, {600.f, 150.f}, {0.f, 140.f},
                                        UIStyle::Green(), I::Play, 64.f);
  // The close button, top right of the card, with the seconds left on it until it can be used.
  engine::Button* close = WindowParts::RoundIconButton("Close", c, I::Close, {1.f, 1.f}, 120.f, {-80.f, -80.f},
                                            Color{0.f, 0.f, 0.f, 0.7f});
  // Must come before the countdown label is made: the search returns the first Text under the
  // button, and from then on there are two.
  engine::Text* cross = close->gameObject()->GetComponentInChildren<engine::Text>();
  engine::Text* countdown = WindowParts::Label("CountDown", close->transform(), "", 52.f, {0.5f, 0.5f}, {120.f, 120.f});
  countdown->bold = true;
  countdown->color = Color::White();
  auto* crossSwitch = close->gameObject()->AddComponent<CrossWhenClosable>();
  crossSwitch->cross.Reset(cross);
  crossSwitch->countdown.Reset(countdown);

  auto* ad = root->AddComponent<GooglePlayStoreAd>();
  ad->appsData = GooglePlayStoreAppData::Load();
  ad->videoAd.Reset(videoAd);
  ad->appName.Reset(name);
  ad->appDescription.Reset(desc);
  ad->icon.Reset(iconBack);
  ad->iconGlyph.Reset(glyph);
  ad->reviewCount.Reset(count);
  // The score goes out twice, as the gold bar here and as the number in reviewScoreTxt.
  ad->reviewScore.Reset(fill);
  ad->reviewScoreTxt.Reset(score);
  ad->storeButton.Reset(store);
  ad->closeButton.Reset(close);
  ad->closeButtonCountDown.Reset(countdown);
  return ad;
}
