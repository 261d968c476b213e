/*
 * Builds the leaderboard and achievements overlays in code, as rectangles, images and texts under
 * one canvas that stays hidden until needed. Both show methods start with Panel, which replaces
 * the previous card and turns the canvas on; they then lay their rows downwards from a running y.
 * Hiding only switches the canvas off, so the last card remains until the next show call replaces
 * it. Awake has to run before either show method, because Panel uses the canvas without a check.
 */
#include "content/SocialScreens.h"

#include <string>

using namespace engine;

namespace {

const Color kCard = Color::FromHex("#fff6e9");
const Color kInk = Color::FromHex("#3b2a4d");
const Color kMuted = Color::FromHex("#9a8aa8");
const Color kAccent = Color::FromHex("#ff8a3d");
const Color kOwnRow = Color::FromHex("#ffd9b8");
const Color kUnlocked = Color::FromHex("#3dbb6a");

// Rows and cards use this width less 80, which leaves a margin of 40 on each side: 920 gives 840.
constexpr float kCardWidth = 920.f;
constexpr float kRowHeight = 84.f;

// Positions are offsets from the parent's centre with y growing upwards, so the title sits at +620
// and the close button at -620. Wrapping is off, so a long string stays on one line.
Text* AddText(Transform* parent, const std::string& name, const std::string& s, float size, Vector2 pos, Vector2 box,
              TextAnchor align = TextAnchor::MiddleCenter, Color color = kInk) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, box, pos);
  auto* t = go->AddComponent<Text>();
  t->text = s;
  t->fontSize = size;
  t->bold = true;
  t->alignment = align;
  t->color = color;
  t->wrap = false;
  return t;
}

std::string Ordinal(int32_t rank) { return "#" + std::to_string(rank); }

}  // namespace

// Looks for an existing overlay before building one, so repeated calls share it; DontDestroyOnLoad
// keeps it through scene changes.
SocialScreens* SocialScreens::Get() {
  if (auto* s = FindObjectOfType<SocialScreens>(true)) return s;
  GameObject* go = GameObject::Create("SocialScreens");
  DontDestroyOnLoad(go);
  return go->AddComponent<SocialScreens>();
}

void SocialScreens::Awake() {
  // The canvas is a child object, so hiding it leaves the object that carries this component
  // active.
  canvas_ = GameObject::Create("Canvas", transform());
  auto* c = canvas_->AddComponent<Canvas>();
  c->sortingOrder = 100;
  canvas_->AddComponent<RectTransform>();
  // A modal layer over a dim backdrop: the game below does not react while a screen is open.
  canvas_->AddComponent<engine::ModalLayer>();
  GameObject* dim = GameObject::Create("Backdrop", canvas_->transform());
  dim->AddComponent<RectTransform>()->Stretch();
  dim->AddComponent<Image>()->color = Color(0.08f, 0.05f, 0.12f, 0.72f);
  canvas_->SetActive(false);
}

// The null test makes this false until Awake has created the canvas.
bool SocialScreens::IsShown() const { return canvas_ && canvas_->activeSelf(); }

void SocialScreens::Hide() {
  if (canvas_) canvas_->SetActive(false);
}

Transform* SocialScreens::Panel(const std::string& title) {
  // One card exists for both screens, so opening the achievements from the leaderboard replaces it
  // instead of stacking a second one.
  if (panel_) Destroy(panel_);
  panel_ = GameObject::Create("Panel", canvas_->transform());
  panel_->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {kCardWidth, 1480.f});
  auto* card = panel_->AddComponent<Image>();
  card->color = kCard;
  card->cornerRadius = 60.f;
  card->shadow = true;
  Transform* p = panel_->transform();
  AddText(p, "Title", title, 84.f, {0.f, 620.f}, {kCardWidth - 80.f, 130.f}, TextAnchor::MiddleCenter, kAccent);

  GameObject* close = GameObject::Create("Close", p);
  close->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {460.f, 150.f}, {0.f, -620.f});
  auto* img = close->AddComponent<Image>();
  img->color = kAccent;
  // Half the button's height of 150, which gives fully rounded ends.
  img->cornerRadius = 75.f;
  img->shadow = true;
  auto* button = close->AddComponent<Button>();
  button->targetGraphic = img;
  button->onClick.AddListener([this] { Hide(); });
  AddText(close->transform(), "Label", "CLOSE", 64.f, {0.f, 0.f}, {460.f, 150.f}, TextAnchor::MiddleCenter,
          Color::White());
  canvas_->SetActive(true);
  return p;
}

void SocialScreens::ShowLeaderboard(const LeaderboardPage& page, const std::string& ownPlayerId,
                                    std::function<void()> showAchievements) {
  Transform* p = Panel("LEADERBOARD");
  float y = 500.f;
  // An empty function means no button is made. The test comes before the move below, after which
  // the parameter must not be used again.
  if (showAchievements) {
    GameObject* go = GameObject::Create("Achievements", p);
    go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {560.f, 110.f}, {0.f, -480.f});
    auto* img = go->AddComponent<Image>();
    img->color = kInk;
    img->cornerRadius = 60.f;
    auto* button = go->AddComponent<Button>();
    button->targetGraphic = img;
    button->onClick.AddListener(std::move(showAchievements));
    AddText(go->transform(), "Label", "ACHIEVEMENTS", 50.f, {0.f, 0.f}, {560.f, 110.f}, TextAnchor::MiddleCenter,
            Color::White());
  }
  // Draws one row at the current y, then moves y down by a row height. Ten rows starting at 500
  // put the tenth at 500 - 9 * 84 = -256 and leave y at -340.
  auto row = [&](const std::string& name, const LeaderboardEntry& e, bool own) {
    GameObject* go = GameObject::Create(name, p);
    go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {kCardWidth - 80.f, kRowHeight}, {0.f, y});
    if (own) {
      auto* bg = go->AddComponent<Image>();
      bg->color = kOwnRow;
      bg->cornerRadius = 30.f;
      bg->raycastTarget = false;
    }
    Transform* r = go->transform();
    // With centred boxes the columns stay apart: rank spans -405 to -255, name -250 to 210, score
    // 220 to 420.
    AddText(r, "Rank", Ordinal(e.rank), 48.f, {-330.f, 0.f}, {150.f, kRowHeight}, TextAnchor::MiddleLeft);
    AddText(r, "Name", e.playerName, 48.f, {-20.f, 0.f}, {460.f, kRowHeight}, TextAnchor::MiddleLeft);
    AddText(r, "Score", std::to_string(e.score), 48.f, {320.f, 0.f}, {200.f, kRowHeight}, TextAnchor::MiddleRight);
    y -= kRowHeight;
  };
  bool ownShown = false;
  for (size_t i = 0; i < page.rows.size(); ++i) {
    // The match is by player id, so another player with the same display name is not highlighted.
    const bool own = page.rows[i].playerId == ownPlayerId;
    ownShown = ownShown || own;
    // The object name counts positions from 1, while the rank shown comes from the entry itself.
    row("Row" + std::to_string(i + 1), page.rows[i], own);
  }
  if (page.rows.empty()) {
    AddText(p, "Empty", "No scores yet: play a run!", 52.f, {0.f, y}, {kCardWidth - 80.f, kRowHeight},
            TextAnchor::MiddleCenter, kMuted);
    y -= kRowHeight;
  }
  // The player's own entry is added only if the page has not already shown it. After ten other
  // rows, the dots go at -340 and the own row at -340 - 50.4 = -390.4.
  if (page.own && !ownShown) {
    AddText(p, "Gap", "...", 52.f, {0.f, y}, {kCardWidth - 80.f, kRowHeight * 0.6f}, TextAnchor::MiddleCenter, kMuted);
    y -= kRowHeight * 0.6f;
    row("Own", *page.own, true);
  }
}

void SocialScreens::ShowAchievements(const std::vector<Achievement>& achievements) {
  Transform* p = Panel("ACHIEVEMENTS");
  float y = 420.f;
  for (size_t i = 0; i < achievements.size(); ++i) {
    const Achievement& a = achievements[i];
    GameObject* go = GameObject::Create("Achievement" + std::to_string(i + 1), p);
    go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {kCardWidth - 80.f, 180.f}, {0.f, y});
    auto* bg = go->AddComponent<Image>();
    bg->color = a.unlocked ? Color::FromHex("#e3f6e8") : Color::FromHex("#efe9f2");
    bg->cornerRadius = 40.f;
    bg->raycastTarget = false;
    Transform* r = go->transform();
    Text* icon = AddText(r, "Icon", "", 72.f, {-330.f, 0.f}, {120.f, 120.f}, TextAnchor::MiddleCenter,
                         a.unlocked ? kUnlocked : kMuted);
    icon->SetIcon(a.unlocked ? 0xf091 : 0xf023);  // trophy, lock
    AddText(r, "Title", a.title, 54.f, {20.f, 26.f}, {560.f, 80.f}, TextAnchor::MiddleLeft);
    AddText(r, "State", a.unlocked ? "Unlocked" : "Locked", 44.f, {20.f, -38.f}, {560.f, 64.f},
            TextAnchor::MiddleLeft, a.unlocked ? kUnlocked : kMuted);
    // Cards are 180 high, so a step of 220 leaves a gap of 40; the first three sit at 420, 200 and
    // -20.
    y -= 220.f;
  }
}
