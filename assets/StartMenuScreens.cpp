/*
 * Builds the start menu as a tree of UI objects and stores the parts that change at run time in
 * handles on the window, the selectors and the popup. Build makes the home screen, three inactive
 * selector frames, the tab bar and one shared popup, then adds a selector to each frame and lets
 * SelectorParts fill in its controls. Presses leave by two routes: named events through Raise, or
 * direct calls on a selector, the popup or GameUI through captured handles or a look-up. Panels
 * that share a place start hidden or are left for their owner to switch, so the order of creation
 * and the handles must stay in step.
 */
#include "assets/StartMenuScreens.h"

#include <memory>
#include <string>

#include "assets/UIStyle.h"
#include "engine/Animator.h"
#include "engine/UI.h"
#include "game/GameUI.h"
#include "ui/Selectors.h"
#include "ui/StartMenuWindow.h"
#include "ui/UnlockConditionsDrawer.h"

using engine::Color;
using engine::GameObject;
using engine::Transform;
using engine::Vector2;
using namespace UIStyle;

namespace StartMenuScreens {

namespace {

// Also the base for what stands above the bar: PLAY is placed at 210 + 250 = 460 and the
// selectors' action buttons at 210 + 230 = 440, so a change here moves them too.
constexpr float kBarHeight = 210.f;
constexpr Vector2 kTop{0.5f, 1.f}, kBottom{0.5f, 0.f}, kCentre{0.5f, 0.5f};

void BackKey(engine::Button* b) { b->gameObject()->AddComponent<engine::KeyShortcut>()->kinds = engine::KeyShortcut::Back; }

// --- home ------------------------------------------------------------------------------------

void BuildHome(StartMenuWindow* w, Transform* root) {
  // Besides building, this fills the window's handles for the parts whose text or visibility
  // changes later. The screen itself is left active, unlike the selector screens.
  GameObject* home = Fill("Home", root);
  w->mainScreen.Reset(home);
  Transform* h = home->transform();

  engine::Text* title = Label("Title", h, "BOUNDLE", 150.f, Color::White(), kTop, {860.f, 200.f}, {0.f, -250.f},
                              true, true);
  // Label's readable flag takes no width, so this second call asks for an outline of 6 instead of
  // the default 5.
  MakeReadable(title, 6.f);

  GameObject* scoreCard = Box("TotalScore", h, kTop, {860.f, 120.f}, {0.f, -430.f});
  CardImage(scoreCard, 60.f);
  IconText("Star", scoreCard->transform(), Icon::Star, 56.f, Color::FromHex("#ffc531"), {0.f, 0.5f}, {100.f, 100.f},
           {80.f, 0.f});
  // The shift of 40 makes room for the star: in the 860 wide card this box runs from 130 to 810,
  // and the star's box ends at 130.
  engine::Text* total = Label("Text", scoreCard->transform(), "Your Total Score: 0", 50.f, Ink(), kCentre,
                              {680.f, 110.f}, {40.f, 0.f});
  w->totalScore.Reset(total);

  // The rank, when signed in: a trophy that opens the leaderboard, and the rank or a hint.
  GameObject* rank = Box("Leaderboard", h, kTop, {640.f, 130.f}, {0.f, -580.f});
  // This panel and connectPanel occupy the same place, 580 below the top, and both start inactive.
  // Whoever holds the handles should show at most one of them, or they overlap.
  w->leaderboardPanel.Reset(rank);
  // The click handler is left empty and the button is handed to the window, so what a press does
  // is not decided here. The sign-in button below works the same way.
  engine::Button* board = RoundButton("Button", rank->transform(), "", Icon::Trophy, Color::FromHex("#ffc531"),
                                      {0.f, 0.5f}, {130.f, 130.f}, {65.f, 0.f}, {}, 64.f);
  w->leaderboardButton.Reset(board);
  GameObject* rankCard = Box("RankCard", rank->transform(), {0.f, 0.5f}, {480.f, 110.f}, {400.f, 0.f});
  CardImage(rankCard, 55.f);
  engine::Text* rankText = Label("Rank", rankCard->transform(), "#1", 64.f, Ink(), kCentre, {460.f, 110.f});
  w->leaderboardRank.Reset(rankText);
  engine::Text* hint = Label("PlayToRank", rankCard->transform(), "Play to get a rank!", 40.f, Muted(), kCentre,
                             {460.f, 110.f});
  w->playToRank.Reset(hint);
  rank->SetActive(false);

  // Not signed in: one button that signs in.
  GameObject* connect = Box("Connect", h, kTop, {640.f, 130.f}, {0.f, -580.f});
  w->connectPanel.Reset(connect);
  engine::Button* signIn = RoundButton("Button", connect->transform(), "Sign in to rank", Icon::Trophy, Sky(), kCentre,
                                       {640.f, 130.f}, {0.f, 0.f}, {}, 48.f);
  w->connectButton.Reset(signIn);
  connect->SetActive(false);

  RoundButton("Settings", h, "", Icon::Cog, Card(), {1.f, 1.f}, {130.f, 130.f}, {-100.f, -100.f},
              [] {
                // The instance is looked up on each click, not while building, so the menu can be
                // built before GameUI exists; without an instance the press does nothing.
                if (GameUI* ui = GameUI::Instance()) ui->ShowSettings();
              },
              70.f);

  // One press raises two events in a fixed order, the press itself first and then the start, so
  // listeners to the first run before the game is told to start.
  engine::Button* play = RoundButton("Play", h, "PLAY", Icon::Play, Orange(), kBottom, {620.f, 200.f},
                                     {0.f, kBarHeight + 250.f}, [] {
                                       Raise("Menu.PressPlay");
                                       Raise("Menu.Start");
                                     },
                                     92.f);
  play->gameObject()->AddComponent<engine::KeyShortcut>()->kinds = engine::KeyShortcut::Confirm;
}

// --- selector screens ------------------------------------------------------------------------

struct ScreenParts {
  // The selector component is later added to this object; t is its transform, kept as the parent
  // for the controls.
  GameObject* screen = nullptr;
  Transform* t = nullptr;
};

// Returns the frame already inactive; Build goes on adding the selector and its controls to it in
// that state. The back button only raises an event and does not hide the screen itself.
ScreenParts ScreenFrame(const char* name, const char* heading, Transform* root) {
  ScreenParts p;
  p.screen = Fill(name, root);
  p.t = p.screen->transform();
  engine::Button* back = RoundButton("Back", p.t, "", Icon::Back, Card(), {0.f, 1.f}, {130.f, 130.f},
                                     {100.f, -100.f}, [] { Raise("Menu.PressBack"); }, 62.f);
  BackKey(back);
  Label("Heading", p.t, heading, 58.f, Color::White(), kTop, {700.f, 130.f}, {0.f, -100.f}, true, true);
  p.screen->SetActive(false);
  return p;
}

// The parts every selector has: the name with its dot, the browse arrows, the choose button,
// the "selected" label, the video button and the conditions drawer.
void SelectorParts(ContentSelector* s, Transform* t, ConditionsPopup* popup, const char* nextEvent,
                   const char* prevEvent, float nameY) {
  // nameY is measured from the top edge and is negative downwards: with -270 the name is centred
  // 270 below the top and the marker 85 higher, at -185.
  engine::Text* name = Label("Name", t, "", 104.f, Color::White(), kTop, {900.f, 150.f}, {0.f, nameY}, true, true);
  s->textName.Reset(name);
  s->notif.Reset(NewDot("New", t, kTop, {0.f, nameY + 85.f}, 48.f));
  Label("NewLabel", s->notif->transform(), "NEW", 30.f, Color::White(), kCentre, {140.f, 60.f}, {0.f, 0.f});
  // The dot is created round at 48 and then widened into a pill that holds the word NEW. The
  // radius of 28 is half the height of 56, which rounds the ends fully; change the two together.
  s->notif->GetComponent<engine::RectTransform>()->sizeDelta = {130.f, 56.f};
  s->notif->GetComponent<engine::Image>()->cornerRadius = 28.f;

  // The button callbacks outlive this function, so they capture a handle and test it before use
  // instead of keeping the raw pointer.
  engine::Handle<ContentSelector> sel(s);
  // A null event name means that browsing raises nothing. It becomes an empty string here because
  // building a std::string from null is undefined, and the callbacks skip Raise when the string is
  // empty. The copies also give the callbacks their own text.
  std::string next = nextEvent ? nextEvent : "", prev = prevEvent ? prevEvent : "";
  RoundButton("Previous", t, "", Icon::Left, Card(), {0.f, 0.5f}, {140.f, 140.f}, {110.f, -40.f},
              [sel, prev] {
                if (!sel) return;
                // The selector moves before the event is raised, so a listener that looks at it
                // finds the new record. The next arrow keeps the same order.
                sel->ShowPrevious();
                if (!prev.empty()) Raise(prev.c_str());
              },
              64.f);
  RoundButton("Next", t, "", Icon::Right, Card(), {1.f, 0.5f}, {140.f, 140.f}, {-110.f, -40.f},
              [sel, next] {
                if (!sel) return;
                sel->ShowNext();
                if (!next.empty()) Raise(next.c_str());
              },
              64.f);

  // SELECT, the "selected" card, the video button and the conditions drawer all stand at this
  // point, 440 above the bottom. They cover one another, so the selector gets a handle to each and
  // has to show the one that fits the record.
  const Vector2 actionPos{0.f, kBarHeight + 230.f};
  engine::Button* choose = RoundButton("Select", t, "SELECT", Icon::Check, Green(), kBottom, {560.f, 170.f},
                                       actionPos, [sel] {
                                         if (sel) sel->SelectButton();
                                       },
                                       72.f);
  choose->gameObject()->AddComponent<engine::KeyShortcut>()->kinds = engine::KeyShortcut::Confirm;
  s->selectButton.Reset(choose->gameObject());

  // A plain box without a button: it reports the state of the record and takes no action when
  // pressed.
  GameObject* chosen = Box("Selected", t, kBottom, {560.f, 150.f}, actionPos);
  engine::Image* chosenCard = CardImage(chosen, 75.f);
  chosenCard->outlineWidth = 6.f;
  chosenCard->outlineColor = Green();
  Label("Label", chosen->transform(), "SELECTED", 60.f, Green(), kCentre, {420.f, 150.f}, {40.f, 0.f});
  IconText("Icon", chosen->transform(), Icon::Check, 56.f, Green(), kCentre, {80.f, 150.f}, {-175.f, 0.f});
  s->selectedLabel.Reset(chosen);

  engine::Button* video = RoundButton("Ad", t, "UNLOCK", Icon::Video, Purple(), kBottom, {600.f, 170.f}, actionPos,
                                      [sel] {
                                        if (sel) sel->AdButton();
                                      },
                                      68.f);
  s->adButton.Reset(video->gameObject());
  Label("Hint", video->transform(), "watch a video", 34.f, Color::White(), kBottom, {600.f, 60.f}, {0.f, -50.f},
        false, true);
  // The message is made only for selectors that derive from VideoUnlockSelector; for others the
  // cast gives null and the block is skipped. It is centred at 440 + 150 = 590 and its box starts
  // at 545, clear of the video button, which ends at 525.
  if (auto* v = dynamic_cast<VideoUnlockSelector*>(s)) {
    // The answer to a press that finds no video, just above the button.
    engine::Text* none = Label("NoVideo", t, "No video right now", 50.f, Color::White(), kBottom, {900.f, 90.f},
                               actionPos + Vector2{0.f, 150.f}, true, true);
    v->noVideoMessage.Reset(none->gameObject());
    none->gameObject()->SetActive(false);
  }

  // What unlocks a locked record; a tap opens the popup with the details.
  GameObject* drawerGo = Box("Conditions", t, kBottom, {820.f, 200.f}, {0.f, kBarHeight + 230.f});
  CardImage(drawerGo, 50.f);
  // A bare button on the card, not a RoundButton, so its listener is added by hand further down,
  // once the popup handle exists.
  auto* drawerButton = drawerGo->AddComponent<engine::Button>();
  auto* drawer = drawerGo->AddComponent<UnlockConditionsDrawer>();
  IconText("Lock", drawerGo->transform(), Icon::Lock, 76.f, Muted(), {0.f, 0.5f}, {120.f, 120.f}, {95.f, 0.f});
  drawer->description.Reset(Label("Description", drawerGo->transform(), "", 50.f, Ink(), {0.f, 0.5f},
                                  {560.f, 80.f}, {455.f, 34.f}));
  drawer->description->alignment = engine::TextAnchor::MiddleLeft;
  drawer->progress.Reset(Label("Progress", drawerGo->transform(), "", 58.f, Orange(), {0.f, 0.5f}, {560.f, 80.f},
                               {455.f, -42.f}));
  drawer->progress->alignment = engine::TextAnchor::MiddleLeft;
  IconText("Info", drawerGo->transform(), Icon::Info, 50.f, Muted(), {1.f, 0.5f}, {90.f, 90.f}, {-60.f, 0.f});
  engine::Handle<ConditionsPopup> pop(popup);
  // The record and its condition are read at the moment of the tap, so the popup follows browsing.
  // A record without a condition returns null and opens nothing.
  drawerButton->onClick.AddListener([sel, pop] {
    if (!sel || !pop) return;
    if (const Database::UnlockCondition* uc = sel->DisplayedCondition()) pop->Show(sel->DisplayedId(), *uc);
  });
  s->unlockConditions.Reset(drawer);
  drawerGo->SetActive(false);
}

// --- tab bar ---------------------------------------------------------------------------------

void Tab(Transform* bar, const char* name, uint32_t icon, const char* caption, float x, const char* event,
         StartMenuWindow::BottomMenuState* state, engine::Handle<GameObject>* dot) {
  // The callback outlives the call, so it keeps its own copy of the event name instead of the
  // caller's pointer.
  const std::string ev = event;
  // The button is a fully transparent press area without label or icon; what the player sees comes
  // from the "Rest" and "Raised" children. Its shadow is switched off next, as it would otherwise
  // draw around an invisible shape.
  engine::Button* tab = RoundButton(name, bar, "", 0, Color(1.f, 1.f, 1.f, 0.f), {0.f, 0.5f}, {240.f, kBarHeight},
                                    {x, 0.f}, [ev] { Raise(ev.c_str()); });
  tab->GetComponent<engine::Image>()->shadow = false;
  Transform* t = tab->transform();
  GameObject* rest = Box("Rest", t, kCentre, {240.f, kBarHeight});
  IconText("Icon", rest->transform(), icon, 64.f, Muted(), kCentre, {120.f, 100.f}, {0.f, 22.f});
  Label("Caption", rest->transform(), caption, 30.f, Muted(), kCentre, {240.f, 50.f}, {0.f, -52.f});
  // A null state, as for Home, gives a tab that has no raised form and stays at rest.
  if (state) {
    GameObject* raised = Box("Raised", t, kCentre, {170.f, 170.f}, {0.f, 45.f});
    engine::Image* disc = CardImage(raised, 85.f, Orange());
    disc->outlineWidth = 8.f;
    disc->outlineColor = Color::White();
    // The disc is decoration over the tab and reaches 45 + 85 = 130 above its centre, 25 beyond
    // the bar's upper edge. Leaving it out of hit testing keeps presses for the button beneath.
    disc->raycastTarget = false;
    IconText("Icon", raised->transform(), icon, 72.f, Color::White(), kCentre, {170.f, 170.f});
    // Measured from the disc, which itself sits 45 up, so the caption lands at 45 - 118 = -73 in
    // the tab. That is lower than the resting caption at -52, which the disc would partly cover.
    Label("Caption", raised->transform(), caption, 30.f, Orange(), kCentre, {240.f, 50.f}, {0.f, -118.f});
    raised->SetActive(false);
    // The two forms are handed over as a pair, resting first. The raised one starts hidden, so the
    // tab begins at rest.
    state->transform.Reset(rest->transform());
    state->altTransform.Reset(raised->transform());
  }
  if (dot) {
    dot->Reset(NewDot("New", t, kCentre, {48.f, 60.f}));
    (*dot)->SetActive(false);
  }
}

// The 1080 wide bar is divided into four columns of 270, with centres at 135, 405, 675 and 945.
// The tabs are 240 wide, which leaves 30 between neighbours. A fifth tab needs all these positions
// worked out again.
void BuildTabBar(StartMenuWindow* w, Transform* root) {
  GameObject* bar = Box("Tabs", root, kBottom, {1080.f, kBarHeight}, {0.f, kBarHeight * 0.5f});
  engine::Image* img = bar->AddComponent<engine::Image>();
  img->color = Card();
  img->cornerRadius = 0.f;
  img->shadow = true;
  // The positive y offset throws the shadow upwards, onto the screen above the bar, since the
  // bar's lower edge lies on the bottom of the screen.
  img->shadowOffset = {0.f, 6.f};
  img->shadowColor = Color(0.1f, 0.15f, 0.35f, 0.2f);
  Transform* t = bar->transform();
  Tab(t, "Home", Icon::Home, "Home", 135.f, "Menu.PressHome", nullptr, nullptr);
  Tab(t, "Characters", Icon::User, "Riders", 405.f, "Menu.PressChar", &w->charWindowButton, &w->characterNotif);
  Tab(t, "Scenes", Icon::Picture, "Places", 675.f, "Menu.PressScene", &w->sceneWindowButton, &w->sceneNotif);
  Tab(t, "Pogos", Icon::Rocket, "Pogos", 945.f, "Menu.PressPogo", &w->pogoWindowButton, &w->pogoNotif);
}

// --- the conditions popup ----------------------------------------------------------------------

std::shared_ptr<const engine::AnimatorController> PopupController() {
  // Built on the first call and shared afterwards, so changes to the returned controller's set-up
  // belong inside this initialiser.
  static std::shared_ptr<const engine::AnimatorController> shared = [] {
    auto popIn = std::make_shared<engine::AnimationClip>("In", 0.3f, false);
    // Overshoots slightly: the card grows from 0.6 to 1.06 in 0.18 s and settles at 1 by 0.3 s,
    // the length of the clip.
    popIn->Curve("").Scale(0.f, engine::Vector3(0.6f)).Scale(0.18f, engine::Vector3(1.06f)).Scale(0.3f, engine::Vector3(1.f));
    auto popOut = std::make_shared<engine::AnimationClip>("Out", 0.25f, false);
    popOut->Curve("").Scale(0.f, engine::Vector3(1.f)).Scale(0.25f, engine::Vector3(0.5f));
    auto rest = std::make_shared<engine::AnimationClip>("Shown", 0.1f, true);
    rest->Curve("").Scale(0.f, engine::Vector3(1.f));
    auto c = std::make_shared<engine::AnimatorController>();
    c->name = "ConditionsPopup";
    c->AddTrigger("In").AddTrigger("Out");
    c->AddState("Shown", rest);
    c->AddState("In", popIn);
    c->AddState("Out", popOut);
    // Both triggers work from any state, so a closing card can be reopened at once. "In" passes to
    // "Shown" when its clip has played through, while "Out" has no exit of its own and waits for a
    // trigger.
    c->AddAnyStateTransition("In").OnTrigger("In");
    c->AddAnyStateTransition("Out").OnTrigger("Out");
    // The look-up result is used directly as an index, so "In" must have been added before this
    // line and under exactly this name.
    c->states[size_t(c->FindState("In"))].AddTransition("Shown").ExitTime(1.f);
    return c;
  }();
  return shared;
}

// The component sits on the holder, which stays active, while "Root" below it is the part that is
// shown and hidden. Hiding the root therefore does not deactivate the component that has to show
// it again.
ConditionsPopup* BuildPopup(Transform* parent) {
  GameObject* holder = Fill("ConditionsPopup", parent);
  auto* popup = holder->AddComponent<ConditionsPopup>();
  GameObject* root = Fill("Root", holder->transform());
  popup->root.Reset(root);
  // The selector screen behind has its own Back and Confirm shortcuts; the modal layer keeps them
  // from acting together with the popup's OK button.
  root->AddComponent<engine::ModalLayer>();
  auto* dim = root->AddComponent<engine::Image>();
  dim->color = Color(0.08f, 0.1f, 0.22f, 0.55f);
  engine::Handle<ConditionsPopup> pop(popup);
  auto close = [pop] {
    if (pop) pop->Hide();
  };
  GameObject* card = Box("Card", root->transform(), kCentre, {900.f, 760.f}, {0.f, 40.f});
  CardImage(card, 60.f);
  // The animator is on the card and not on the root, so the pop scales the card while the dim
  // keeps covering the whole screen.
  auto* anim = card->AddComponent<engine::Animator>();
  anim->SetController(PopupController());
  popup->animator.Reset(anim);
  Transform* c = card->transform();
  // Centred on the card's top edge, so half of the badge, 85, stands out above it.
  GameObject* badge = Box("Badge", c, kTop, {170.f, 170.f}, {0.f, 0.f});
  CardImage(badge, 85.f, Orange())->outlineWidth = 8.f;
  badge->GetComponent<engine::Image>()->outlineColor = Color::White();
  IconText("Icon", badge->transform(), Icon::Lock, 80.f, Color::White(), kCentre, {170.f, 170.f});
  popup->header.Reset(Label("Header", c, "", 78.f, Ink(), kTop, {800.f, 120.f}, {0.f, -180.f}));
  popup->description.Reset(Label("Description", c, "", 46.f, Muted(), kTop, {780.f, 140.f}, {0.f, -310.f}, false));
  popup->conditions.Reset(Label("Conditions", c, "", 54.f, Ink(), kTop, {780.f, 200.f}, {0.f, -470.f}));
  engine::Button* ok = RoundButton("Close", c, "OK", Icon::Check, Orange(), kBottom, {420.f, 150.f}, {0.f, 110.f},
                                   close, 64.f);
  ok->gameObject()->AddComponent<engine::KeyShortcut>()->kinds = engine::KeyShortcut::Both;
  root->SetActive(false);
  return popup;
}

}  // namespace

// The window must not be null. The popup is built before the selectors because each of their
// drawers captures a handle to it.
void Build(StartMenuWindow* w) {
  Transform* t = w->transform();
  GameObject* root = Fill("Root", t);
  w->startMenuWindow.Reset(root);
  Transform* r = root->transform();
  BuildHome(w, r);
  ScreenParts chars = ScreenFrame("Characters", "RIDERS", r);
  ScreenParts scenes = ScreenFrame("Scenes", "PLACES", r);
  ScreenParts pogos = ScreenFrame("Pogos", "POGOS", r);
  BuildTabBar(w, r);
  // Parented to the window's own transform and not to "Root", so switching startMenuWindow off
  // does not take the popup with it.
  ConditionsPopup* popup = BuildPopup(t);

  // The selector component has to exist before SelectorParts runs, because that function writes
  // the control handles into it. The same order holds for the other two screens.
  auto* cs = chars.screen->AddComponent<CharacterSelector>();
  SelectorParts(cs, chars.t, popup, "Menu.NextChar", "Menu.PrevChar", -270.f);
  w->characterSelectorScreen.Reset(chars.screen);

  auto* ss = scenes.screen->AddComponent<SceneSelector>();
  // Above the jumper, below the name.
  GameObject* picture = Box("Picture", scenes.t, kCentre, {640.f, 420.f}, {0.f, 400.f});
  // On a canvas 1920 high the picture spans 190 to 610 above the centre, and the name's box starts
  // at 615, so a taller picture or a lower name would make them touch.
  engine::Image* pic = CardImage(picture, 50.f, Color::White());
  pic->outlineWidth = 10.f;
  pic->outlineColor = Color::White();
  ss->picture.Reset(pic);
  // The two nulls mean that browsing places raises no event, unlike riders and pogos; the arrows
  // still change the record.
  SelectorParts(ss, scenes.t, popup, nullptr, nullptr, -270.f);
  w->sceneSelectorScreen.Reset(scenes.screen);

  auto* ps = pogos.screen->AddComponent<PogoSelector>();
  SelectorParts(ps, pogos.t, popup, "Menu.NextPogo", "Menu.PrevPogo", -270.f);
  w->pogoSelectorScreen.Reset(pogos.screen);
}

}  // namespace StartMenuScreens
