/*
 * Builds the play, game-over, rate-us, settings and tutorial windows in code. Each builder creates
 * the window's root object, adds the window component, then hangs labels, images and buttons under
 * it and stores the ones the window drives in that component's fields. A press runs from a
 * button's listener to a method of its window, to the hub, or out as a named event through the
 * Blackboard. Milestones are taken from GameData at build time, so the data has to be loaded
 * first. Order matters: later siblings draw over earlier ones, and parts that start hidden are
 * switched off after they are wired.
 */
#include "assets/GameWindows.h"

#include "assets/PromotionCard.h"
#include "assets/StartupScenes.h"
#include "assets/WindowParts.h"
#include "ui/PressBounce.h"
#include "content/DataFiles.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "engine/Routine.h"
#include "game/Blackboard.h"
#include "game/GameUI.h"
#include "services/GooglePlayStoreAd.h"
#include "ui/GameoverWindow.h"
#include "ui/PlayWindow.h"
#include "ui/RateUsPopup.h"
#include "ui/SettingsWindow.h"
#include "ui/TutorialUI.h"

using engine::Color;
using engine::GameObject;
using engine::Vector2;
namespace I = WindowParts::Icon;
using namespace WindowParts;

namespace {
// Sends a named event through the Blackboard. With no Blackboard, or one without an events object,
// the call does nothing, so a button may raise at any time. HasInstance is asked first, so
// Instance is called only when there is one.
void Raise(const char* name) {
  if (!Blackboard::HasInstance()) return;
  if (Blackboard* bb = Blackboard::Instance(); bb && bb->events) bb->events->RaiseEventWithName(name);
}

// Hides its object a while after it was shown (in real time: the tutorial freezes the game).
class HideAfter : public engine::Component {
 public:
  float seconds = 2.f;
  // Runs on every activation, not once, so each time the object is shown again a new countdown
  // begins.
  void OnEnable() override { StartCoroutine(Run()); }

 private:
  engine::Routine Run() {
    co_await engine::WaitForSecondsRealtime{seconds};
    gameObject()->SetActive(false);
  }
};

// The hub, or null when there is none; callers test the result. Asking HasInstance first keeps a
// late click from having a hub made on demand.
GameUI* Hub() { return GameUI::HasInstance() ? GameUI::Instance() : nullptr; }

// A curve through the given (progress, value) points.
engine::Curve Curve(std::initializer_list<engine::CurveKey> keys) { return engine::Curve{keys}; }

}  // namespace

namespace GameWindows {

PlayWindow* BuildPlay(engine::Transform* canvas) {
  GameObject* go = UIStyle::Fill("Play", canvas);
  auto* w = go->AddComponent<PlayWindow>();
  engine::Transform* t = go->transform();

  engine::Text* best = Label("BestScore", t, "Best 0", 60.f, {0.5f, 1.f}, {900.f, 90.f}, {0.f, -120.f}, true);
  auto* bestScore = best->gameObject()->AddComponent<BestScore>();
  bestScore->text = best;
  w->bestScore = bestScore;

  engine::Text* counter = Label("Score", t, "0", 210.f, {0.5f, 1.f}, {900.f, 260.f}, {0.f, -300.f}, true);
  auto* score = counter->gameObject()->AddComponent<Score>();
  score->text = counter;
  w->score = score;
  auto* pop = counter->gameObject()->AddComponent<ScoreAnimation>();
  pop->text = counter;
  // Starts oversized at 1.35, dips to 0.94, overshoots slightly to 1.03 and ends on exactly 1, the
  // value the label is left with.
  pop->animationCurve = Curve({{0.f, 1.35f}, {0.3f, 0.94f}, {0.6f, 1.03f}, {1.f, 1.f}});
  pop->speedAnimationText = 3.f;
  w->scoreAnimation = pop;

  // The combo label pops in and fades out.
  GameObject* comboGo = UIStyle::Box("Combo", t, {0.5f, 1.f}, {1000.f, 300.f}, {0.f, -590.f});
  auto* comboGroup = comboGo->AddComponent<engine::CanvasGroup>();
  // The label's box is 1000 by 300 in the middle of the play area; without this it could take
  // presses meant for the game.
  comboGroup->blocksRaycasts = false;
  engine::Text* combo = Label("Multiplier", comboGo->transform(), "", 65.f, {0.5f, 0.5f}, {1000.f, 300.f},
                                     {0.f, 0.f}, true);
  w->multiplier = combo;
  auto* comboPop = comboGo->AddComponent<ScoreAnimation>();
  comboPop->text = combo;
  comboPop->animationCurve = Curve({{0.f, 0.3f}, {0.12f, 1.25f}, {0.25f, 1.f}, {1.f, 1.f}});
  comboPop->speedAnimationText = 1.1f;
  comboPop->alphaFade = true;
  // Works together with the curve above: the pop has settled at 1 by progress 0.25, the opacity
  // keys hold 1 until 0.65, and the last 0.35 fades to 0. Both curves end at progress 1, so the
  // label is gone when the animation is over.
  comboPop->alphaFadeCurve = Curve({{0.f, 1.f}, {0.65f, 1.f}, {1.f, 0.f}});
  comboPop->canvasGroup = comboGroup;
  w->multiplierAnimation = comboPop;

  engine::Text* milestone = Label("MilestoneText", t, "", 60.f, {0.5f, 0.5f}, {960.f, 200.f}, {0.f, 0.f}, true);
  w->milestoneText = milestone;
  // Points into the loaded game data instead of copying it, and is chosen once, here. A window
  // built before the data is loaded keeps a null database, so its users must allow for null.
  w->milestoneDB = GameData::IsLoaded() ? &GameData::Milestones() : nullptr;

  // The soft hint: shown while the finger is off the screen in a player's first runs.
  GameObject* hint = UIStyle::Box("SoftTutorial", t, {0.5f, 0.f}, {1000.f, 160.f}, {0.f, 330.f});
  Label("Text", hint->transform(), "Hold to flip, let go to land", 58.f, {0.5f, 0.5f}, {1000.f, 160.f},
               {0.f, 0.f}, true);
  w->softTutorial = hint;
  engine::Text* hand = IconLabel("HandOnScreen", t, I::Hand, 170.f, {0.5f, 0.f}, {240.f, 240.f}, {0.f, 560.f});
  w->handOnScreen = hand->gameObject();
  return w;
}

GameoverWindow* BuildGameover(engine::Transform* canvas) {
  GameObject* go = UIStyle::Fill("GameOver", canvas);
  auto* w = go->AddComponent<GameoverWindow>();
  w->milestoneDB = GameData::IsLoaded() ? &GameData::Milestones() : nullptr;
  engine::Transform* t = go->transform();

  // The top stays clear for the ragdoll; the run's count sits small at the very top.
  engine::Text* jumps = Label("Jumps", t, "0", 130.f, {0.5f, 1.f}, {800.f, 170.f}, {0.f, -170.f}, true);
  w->jumpsText = jumps;
  Label("JumpsCaption", t, "JUMPS", 44.f, {0.5f, 1.f}, {800.f, 64.f}, {0.f, -280.f}, true);

  // Everything else in the lower half, on a soft band that keeps it readable over any scene.
  GameObject* band = UIStyle::Box("Band", t, {0.5f, 0.f}, {1080.f, 1000.f}, {0.f, 500.f});
  auto* bandImg = band->AddComponent<engine::Image>();
  bandImg->color = Color(0.06f, 0.08f, 0.2f, 0.28f);
  bandImg->raycastTarget = false;

  engine::Text* msg = Label("MilestoneText", t, "", 62.f, {0.5f, 0.f}, {1000.f, 220.f}, {0.f, 880.f}, true);
  w->milestoneText = msg;

  GameObject* rewindPanel = UIStyle::Box("RewindPanel", t, {0.5f, 0.f}, {600.f, 420.f}, {0.f, 560.f});
  engine::Transform* rp = rewindPanel->transform();
  GameObject* ringBack = UIStyle::Box("TimerBack", rp, {0.5f, 0.5f}, {300.f, 300.f}, {0.f, 40.f});
  auto* back = ringBack->AddComponent<engine::Image>();
  back->color = Color(1.f, 1.f, 1.f, 0.3f);
  // Half of the 300 box, which rounds the square into a full disc. The ring below has the same
  // size, position and radius, so it covers this pale disc exactly, and the disc shows wherever
  // the ring isn't filled.
  back->cornerRadius = 150.f;
  back->raycastTarget = false;
  GameObject* ringGo = UIStyle::Box("Timer", rp, {0.5f, 0.5f}, {300.f, 300.f}, {0.f, 40.f});
  auto* ring = ringGo->AddComponent<engine::Image>();
  // A radial fill lets the window show the time left by changing one fraction. The 230 button is
  // created afterwards and lies on top, leaving a rim of (300 - 230) / 2 = 35 visible around it.
  ring->type = engine::Image::Type::Filled;
  ring->fillMethod = engine::Image::FillMethod::Radial360;
  ring->color = Color::FromHex("#ffd23d");
  ring->cornerRadius = 150.f;
  ring->raycastTarget = false;
  w->timer = ring;
  engine::Button* rewind = RoundIconButton("Rewind", rp, I::Video, {0.5f, 0.5f}, 230.f, {0.f, 40.f}, UIStyle::Sky());
  // Captures the plain window pointer, which relies on the button being a descendant of the
  // window's own object. A button placed outside that tree would need a handle, like the listeners
  // in BuildRateUs.
  rewind->onClick.AddListener([w] { w->RewindButton(); });
  w->rewindButton = rewind;
  Label("Caption", rp, "Watch a video to continue", 44.f, {0.5f, 0.5f}, {900.f, 70.f}, {0.f, -165.f}, true);
  w->rewindPanel = rewindPanel;

  GameObject* retryPanel = UIStyle::Box("RetryPanel", t, {0.5f, 0.f}, {640.f, 190.f}, {0.f, 220.f});
  engine::Button* retry = Button("Retry", retryPanel->transform(), "RETRY", {0.5f, 0.5f}, {600.f, 170.f},
                                        {0.f, 0.f}, UIStyle::Orange(), I::Redo, 70.f);
  // One retry per game over: the control is used up by its click.
  engine::Handle<engine::Button> retryHandle(retry);
  retry->onClick.AddListener([retryHandle] {
    // Switched off before the event goes out, so a listener that leads back to this button already
    // finds it used. If the button is gone, the event is still raised.
    if (retryHandle) retryHandle->interactable = false;
    Raise("Menu.Retry");
  });
  w->retryButton = retry;
  OnKey(retry->gameObject(), engine::KeyShortcut::Confirm);
  w->retryPanel = retryPanel;

  GameObject* fx = UIStyle::Box("RewindFX", t, {0.5f, 0.5f}, {900.f, 160.f}, {0.f, 0.f});
  Label("Text", fx->transform(), "Rewinding...", 80.f, {0.5f, 0.5f}, {900.f, 160.f}, {0.f, 0.f}, true);
  w->rewindFX = fx;

  w->googlePlayStoreAd = BuildPromotionCard(t);

  // These three start hidden and are reached later through the fields set above. The count, the
  // milestone text and the band stay active, so they show as soon as the window does.
  rewindPanel->SetActive(false);
  retryPanel->SetActive(false);
  fx->SetActive(false);
  return w;
}

// Two pages share one root and one backdrop: the question with its stars, and the thanks. The
// popup gets both as rateUs and thanks, so it can swap them without rebuilding anything.
RateUsPopup* BuildRateUs(engine::Transform* canvas) {
  GameObject* go = UIStyle::Fill("RateUs", canvas);
  auto* popup = go->AddComponent<RateUsPopup>();
  Dim("Backdrop", go->transform());

  GameObject* question = UIStyle::Fill("Question", go->transform());
  engine::Image* card = Card("Card", question->transform(), {900.f, 760.f});
  engine::Transform* c = card->transform();
  engine::Text* heart = IconLabel("Heart", c, I::Heart, 110.f, {0.5f, 1.f}, {200.f, 160.f}, {0.f, -120.f});
  heart->color = Color::FromHex("#ff5a7a");
  engine::Text* title = Label("Title", c, "Enjoying BOUNDLE?", 70.f, {0.5f, 1.f}, {840.f, 110.f}, {0.f, -260.f});
  title->color = UIStyle::Ink();
  engine::Text* sub = Label("Text", c, "Tap a star to rate it", 46.f, {0.5f, 1.f}, {840.f, 80.f}, {0.f, -350.f});
  sub->color = UIStyle::Ink();
  sub->bold = false;
  // The listeners below hold this handle and test it on each press, so a press that arrives after
  // the popup was destroyed does nothing.
  engine::Handle<RateUsPopup> self(popup);
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "Star" + std::to_string(i);
    // Centres the row on the third star: i = 1 gives x = -320, i = 3 gives 0 and i = 5 gives 320.
    // With boxes 150 wide at a step of 160, a gap of 10 keeps the press areas apart.
    GameObject* star = UIStyle::Box(name.c_str(), c, {0.5f, 0.5f}, {150.f, 150.f}, {float(i - 3) * 160.f, -95.f});
    auto* hit = star->AddComponent<engine::Image>();
    // Fully transparent: it only gives the button a press area the size of the whole box, while
    // the visible star is the icon label created below it.
    hit->color = Color(1.f, 1.f, 1.f, 0.f);
    auto* b = star->AddComponent<engine::Button>();
    b->targetGraphic = hit;
    star->AddComponent<PressBounce>();
    IconLabel("Icon", star->transform(), I::Star, 120.f, {0.5f, 0.5f}, {150.f, 150.f})->color =
        Color::FromHex("#ffc83d");
    // Four or five stars lead to the store's review; fewer only thank.
    b->onClick.AddListener([self, i] {
      if (RateUsPopup* p = self.get()) {
        if (i >= 4) p->PressYes();
        else p->PressLowRating();
      }
    });
  }
  engine::Button* later = Button("Later", c, "Later", {0.5f, 0.f}, {380.f, 130.f}, {-200.f, 115.f}, UIStyle::Sky(),
                                        0, 54.f);
  later->onClick.AddListener([self] {
    if (RateUsPopup* p = self.get()) p->PressLater();
  });
  engine::Button* no = Button("No", c, "No, thanks", {0.5f, 0.f}, {380.f, 130.f}, {200.f, 115.f},
                                     UIStyle::Muted(), 0, 54.f);
  no->onClick.AddListener([self] {
    if (RateUsPopup* p = self.get()) p->PressNo();
  });
  // Esc answers "later".
  OnKey(question, engine::KeyShortcut::Back)->action = [self] {
    if (RateUsPopup* p = self.get()) p->PressLater();
  };
  popup->rateUs = question;

  GameObject* thanks = UIStyle::Fill("Thanks", go->transform());
  engine::Image* tcard = Card("Card", thanks->transform(), {860.f, 620.f});
  engine::Transform* tc = tcard->transform();
  engine::Text* ty = Label("Title", tc, "Thank you!", 80.f, {0.5f, 1.f}, {800.f, 120.f}, {0.f, -150.f});
  ty->color = UIStyle::Ink();
  engine::Text* tt = Label("Text", tc, "Your stars keep us jumping.", 48.f, {0.5f, 1.f}, {800.f, 90.f},
                                  {0.f, -260.f});
  tt->color = UIStyle::Ink();
  tt->bold = false;
  engine::Button* close = Button("Close", tc, "OK", {0.5f, 0.f}, {420.f, 140.f}, {0.f, 130.f}, UIStyle::Orange(), 0,
                                        60.f);
  close->onClick.AddListener([self] {
    if (RateUsPopup* p = self.get()) p->HideAll();
  });
  OnKey(close->gameObject(), engine::KeyShortcut::Both);
  popup->thanks = thanks;
  // Only the thanks page and the root are switched off. The question stays active under the
  // inactive root, so it is the page that appears when the root is first shown.
  thanks->SetActive(false);
  go->SetActive(false);
  return popup;
}

SettingsWindow* BuildSettings(engine::Transform* canvas, RateUsPopup* rateUs) {
  GameObject* go = UIStyle::Fill("Settings", canvas);
  auto* w = go->AddComponent<SettingsWindow>();
  // May be null: the hub builds the settings first, so that the popup draws over them, passes
  // nullptr here and fills the field in once the popup exists.
  w->rateUsPopup = rateUs;
  w->privacyUrl = StartupScenes::PrivacyUrl();
  w->termsUrl = StartupScenes::TermsUrl();
  Dim("Backdrop", go->transform());
  engine::Image* card = Card("Card", go->transform(), {920.f, 1260.f});
  engine::Transform* c = card->transform();
  engine::Text* title = Label("Title", c, "Settings", 84.f, {0.5f, 1.f}, {700.f, 130.f}, {0.f, -110.f});
  title->color = UIStyle::Ink();
  engine::Button* close = RoundIconButton("Close", c, I::Close, {1.f, 1.f}, 120.f, {-90.f, -90.f},
                                            Color::FromHex("#b9b4c7"));
  close->onClick.AddListener([] {
    // Closing goes through the hub, looked up at the moment of the press, so the listener needs no
    // capture and does nothing when no hub exists. The back key below takes the same path.
    if (GameUI* ui = Hub()) ui->HideSettings();
  });
  OnKey(go, engine::KeyShortcut::Back)->action = [] {
    if (GameUI* ui = Hub()) ui->HideSettings();
  };

  // A row: icon and name on the left, the toggle with its value on the right.
  auto row = [&](const char* name, const char* caption, uint32_t icon, float y, engine::Handle<engine::Button>& btn,
                 engine::Handle<engine::Text>& value, Color color) {
    GameObject* r = UIStyle::Box(name, c, {0.5f, 1.f}, {820.f, 150.f}, {0.f, y});
    // The x offset is half the box width (55 of 110), which puts the icon flush with the row's
    // left edge. The toggle does the same on the right with -130 of 260.
    engine::Text* ic = IconLabel("Icon", r->transform(), icon, 70.f, {0.f, 0.5f}, {110.f, 150.f}, {55.f, 0.f});
    ic->color = color;
    engine::Text* l = Label("Name", r->transform(), caption, 58.f, {0.f, 0.5f}, {440.f, 150.f}, {350.f, 0.f});
    l->color = UIStyle::Ink();
    l->alignment = engine::TextAnchor::MiddleLeft;
    engine::Button* b = Button("Toggle", r->transform(), "ON", {1.f, 0.5f}, {260.f, 120.f}, {-130.f, 0.f}, color,
                                      0, 56.f);
    // btn and value are references to the window's own handles, so these assignments are what
    // connects the row to the window.
    btn = b;
    // Depends on the Button helper naming its caption object "Label"; renaming it there breaks
    // this lookup. The window needs the text itself to change the value shown.
    value = b->transform()->Find("Label")->gameObject()->GetComponent<engine::Text>();
  };
  // Rows are 150 high and 170 apart, the wide buttons further down 130 high and 160 apart. The
  // last button is centred at -1140 and ends at -1205, inside the card's 1260; another entry needs
  // a taller card.
  row("Sound", "Sound", I::Volume, -300.f, w->soundBtn, w->soundText, UIStyle::Green());
  row("Music", "Music", I::Music, -470.f, w->musicBtn, w->musicText, UIStyle::Sky());
  row("Fps", "Frame rate", I::Tachometer, -640.f, w->fpsBtn, w->fpsText, UIStyle::Orange());

  engine::Handle<SettingsWindow> self(w);
  auto wide = [&](const char* name, const char* caption, uint32_t icon, float y, Color color,
                  std::function<void(SettingsWindow&)> fn) {
    engine::Button* b = Button(name, c, caption, {0.5f, 1.f}, {760.f, 130.f}, {0.f, y}, color, icon, 54.f);
    // The listener outlives this function, so it copies self and fn, whereas the surrounding
    // lambda may capture by reference because it is only called here.
    b->onClick.AddListener([self, fn] {
      if (SettingsWindow* s = self.get()) fn(*s);
    });
  };
  wide("RateUs", "Rate us", I::Star, -820.f, Color::FromHex("#ffb43d"), [](SettingsWindow& s) { s.ToggleRateUs(); });
  wide("Privacy", "Privacy policy", I::Shield, -980.f, Color::FromHex("#8c86a8"),
       [](SettingsWindow& s) { s.OpenPrivacyPolicy(); });
  wide("Terms", "Terms of use", I::File, -1140.f, Color::FromHex("#8c86a8"), [](SettingsWindow& s) { s.OpenTerms(); });
  return w;
}

TutorialUI* BuildTutorialUI(engine::Transform* parent) {
  GameObject* go = GameObject::Create("TutorialUI", parent);
  auto* ui = go->AddComponent<TutorialUI>();
  GameObject* canvasGo = GameObject::Create("Canvas", go->transform());
  // Below the transition cover's 100, so the cover hides the tutorial too when the screen changes.
  canvasGo->AddComponent<engine::Canvas>()->sortingOrder = 50;
  canvasGo->AddComponent<engine::RectTransform>();
  GameObject* root = UIStyle::Fill("Root", canvasGo->transform());
  ui->root = root;

  GameObject* msg = UIStyle::Box("Message", root->transform(), {0.5f, 0.f}, {940.f, 380.f}, {0.f, 330.f});
  auto* card = msg->AddComponent<engine::Image>();
  card->color = UIStyle::Card();
  card->cornerRadius = 60.f;
  card->shadow = true;
  card->shadowOffset = {0.f, -16.f};
  card->shadowSoftness = 26.f;
  card->shadowColor = Color(0.f, 0.f, 0.1f, 0.35f);
  auto* b = msg->AddComponent<engine::Button>();
  // The whole card is the button, so a press anywhere on the message counts, not just on the "tap
  // to continue" line.
  b->targetGraphic = card;
  engine::Handle<TutorialUI> self(ui);
  b->onClick.AddListener([self] {
    if (TutorialUI* t = self.get()) t->ClickMsg();
  });
  OnKey(msg, engine::KeyShortcut::Confirm);
  engine::Text* text = Label("Text", msg->transform(), "", 60.f, {0.5f, 0.5f}, {840.f, 260.f}, {0.f, 30.f});
  text->color = UIStyle::Ink();
  ui->messageTxt = text;
  engine::Text* tap = Label("Tap", msg->transform(), "tap to continue", 40.f, {0.5f, 0.f}, {840.f, 60.f},
                                   {0.f, 55.f});
  tap->color = Color(0.23f, 0.21f, 0.31f, 0.55f);
  tap->bold = false;
  ui->messageObject = msg;

  GameObject* end = UIStyle::Box("TutorialEnd", root->transform(), {0.5f, 1.f}, {1000.f, 300.f}, {0.f, -560.f});
  auto* endGroup = end->AddComponent<engine::CanvasGroup>();
  endGroup->blocksRaycasts = false;
  for (int i = 0; i < 3; ++i) {
    // The middle star (i = 1) is larger, 130 against 95, and sits 30 higher, at x = 0; the outer
    // two are at -170 and 170.
    engine::Text* s = IconLabel("Star" + std::to_string(i + 1), end->transform(), I::Star, i == 1 ? 130.f : 95.f,
                                  {0.5f, 0.5f}, {160.f, 160.f}, {float(i - 1) * 170.f, i == 1 ? 90.f : 60.f});
    s->color = Color::FromHex("#ffd23d");
  }
  Label("Text", end->transform(), "Well done!", 72.f, {0.5f, 0.5f}, {1000.f, 110.f}, {0.f, -70.f},
               true);
  end->AddComponent<HideAfter>()->seconds = 2.5f;
  ui->tutorialEnd = end;
  // Has to start inactive: HideAfter counts from OnEnable, so it is the later activation that
  // starts the 2.5 seconds for which the praise is seen.
  end->SetActive(false);

  engine::Text* hand = IconLabel("Hand", root->transform(), I::Hand, 160.f, {0.5f, 0.5f}, {220.f, 220.f}, {0.f, 0.f});
  ui->handIcon = hand->gameObject();
  hand->gameObject()->SetActive(false);
  return ui;
}

}  // namespace GameWindows
