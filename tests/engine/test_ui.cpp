// The UI toolkit headless: rectangles from anchors and the canvas scale, hit testing with the
// topmost target taking the pointer, clicks as press and release on the same button, what
// non-interactable buttons and canvas groups do, click actions that replace each other, clicks by
// hierarchy path, and canvas-group opacity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Input.h"
#include "engine/UI.h"
#include "engine/UIInternal.h"
#include "engine/Window.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

class UITest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UI::SetVirtualScreenSize(1080, 1920);
    canvasGo = GameObject::Create("Canvas");
    canvas = canvasGo->AddComponent<Canvas>();
    menu = GameObject::Create("StartMenu", canvasGo->transform());
    menu->AddComponent<RectTransform>()->Stretch();
    play = MakeButton("Play", menu->transform(), {0.5f, 0.5f}, {400.f, 200.f}, {0.f, 0.f});
    other = MakeButton("Other", menu->transform(), {0.5f, 0.2f}, {400.f, 200.f}, {0.f, 0.f});
  }
  void TearDown() override {
    UI::SetVirtualScreenSize(1080, 1920);
    EngineTest::TearDown();
  }

  Button* MakeButton(const std::string& name, Transform* parent, Vector2 anchor, Vector2 size, Vector2 pos) {
    GameObject* go = GameObject::Create(name, parent);
    go->AddComponent<RectTransform>()->Place(anchor, size, pos);
    go->AddComponent<Image>();
    auto* b = go->AddComponent<Button>();
    b->onClick.AddListener([this, name] { clicks.push_back(name); });
    return b;
  }
  // Centre of a button on screen.
  static Vector2 Centre(const Button* b) { return b->GetComponent<RectTransform>()->ScreenRect().center(); }
  void Down(Vector2 p) {
    Input::ReportPointer(true, p);
    RunFrames(1);
  }
  void Up(Vector2 p) {
    Input::ReportPointer(false, p);
    RunFrames(1);
  }
  void Tap(Vector2 p) {
    Down(p);
    Up(p);
  }

  GameObject* canvasGo = nullptr;
  Canvas* canvas = nullptr;
  GameObject* menu = nullptr;
  Button* play = nullptr;
  Button* other = nullptr;
  std::vector<std::string> clicks;
};

using Strings = std::vector<std::string>;

TEST_F(UITest, RectanglesComeFromAnchorsPivotSizeAndPosition) {
  Rect r = play->GetComponent<RectTransform>()->ScreenRect();
  EXPECT_FLOAT_EQ(r.x, 340.f);
  EXPECT_FLOAT_EQ(r.y, 860.f);
  EXPECT_FLOAT_EQ(r.width, 400.f);
  EXPECT_FLOAT_EQ(r.height, 200.f);

  // anchoredPosition is the transform's local position, y up.
  auto* rt = play->GetComponent<RectTransform>();
  play->transform()->SetLocalPosition({100.f, 50.f, 0.f});
  EXPECT_EQ(rt->anchoredPosition(), Vector2(100.f, 50.f));
  r = rt->ScreenRect();
  EXPECT_FLOAT_EQ(r.x, 440.f);
  EXPECT_FLOAT_EQ(r.y, 810.f);

  // A pivot at the lower left corner puts that corner on the anchor.
  rt->pivot = {0.f, 0.f};
  rt->SetAnchoredPosition({0.f, 0.f});
  r = rt->ScreenRect();
  EXPECT_FLOAT_EQ(r.x, 540.f);
  EXPECT_FLOAT_EQ(r.y, 760.f);

  // Stretched with margins.
  auto* panel = GameObject::Create("Panel", menu->transform())->AddComponent<RectTransform>();
  panel->Stretch(10.f, 20.f, 30.f, 40.f);
  r = panel->ScreenRect();
  EXPECT_FLOAT_EQ(r.x, 10.f);
  EXPECT_FLOAT_EQ(r.y, 40.f);
  EXPECT_FLOAT_EQ(r.width, 1080.f - 40.f);
  EXPECT_FLOAT_EQ(r.height, 1920.f - 60.f);

  // A scaled parent scales its children about its pivot.
  menu->transform()->SetLocalScale({0.5f, 0.5f, 1.f});
  r = other->GetComponent<RectTransform>()->ScreenRect();
  EXPECT_FLOAT_EQ(r.width, 200.f);
  EXPECT_FLOAT_EQ(r.center().x, 540.f);
  EXPECT_FLOAT_EQ(r.center().y, 960.f + (1920.f * 0.3f) * 0.5f);
}

TEST_F(UITest, TheCanvasScalesFromTheReferenceResolution) {
  UI::SetVirtualScreenSize(540, 960);
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 0.5f);
  Rect r = play->GetComponent<RectTransform>()->ScreenRect();
  EXPECT_FLOAT_EQ(r.width, 200.f);
  EXPECT_FLOAT_EQ(r.x, 170.f);
  // A landscape screen: the whole reference still fits (height decides), the canvas is wider.
  UI::SetVirtualScreenSize(1920, 1080);
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 1080.f / 1920.f);
  EXPECT_FLOAT_EQ(canvas->size().y, 1920.f);
  EXPECT_GT(canvas->size().x, 1080.f);
  canvas->scaleMode = Canvas::ScaleMode::MatchWidthOrHeight;
  canvas->matchWidthOrHeight = 0.f;
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 1920.f / 1080.f);
}

TEST_F(UITest, PressAndReleaseOnTheSameButtonClicksIt) {
  Tap(Centre(play));
  EXPECT_EQ(clicks, Strings{"Play"});
  // Released elsewhere: no click, neither here nor there.
  Down(Centre(play));
  Up(Centre(other));
  EXPECT_EQ(clicks, Strings{"Play"});
  // Pressed elsewhere, released here: no click.
  Down({5.f, 5.f});
  Up(Centre(play));
  EXPECT_EQ(clicks, Strings{"Play"});
  // Sliding off and back on before letting go still clicks.
  Down(Centre(other));
  Input::ReportPointerPosition({5.f, 5.f});
  RunFrames(1);
  Up(Centre(other));
  EXPECT_EQ(clicks, (Strings{"Play", "Other"}));
}

TEST_F(UITest, TheTopmostTargetTakesThePointer) {
  // A later sibling over Play draws on top and takes the press.
  Button* cover = MakeButton("Cover", menu->transform(), {0.5f, 0.5f}, {200.f, 100.f}, {0.f, 0.f});
  Tap(Centre(play));
  EXPECT_EQ(clicks, Strings{"Cover"});
  // Beside the cover Play still answers.
  Tap(Centre(play) + Vector2(150.f, 0.f));
  EXPECT_EQ(clicks, (Strings{"Cover", "Play"}));
  // A label inside a button passes the press on to it, taking the pointer or not.
  cover->gameObject()->SetActive(false);
  auto* label = GameObject::Create("Label", play->transform())->AddComponent<Text>();
  label->text = "PLAY";
  Tap(Centre(play));
  label->raycastTarget = true;
  Tap(Centre(play));
  EXPECT_EQ(clicks, (Strings{"Cover", "Play", "Play", "Play"}));
  // A full-screen panel shown over the menu blocks what is under it.
  GameObject* popup = GameObject::Create("Popup", canvasGo->transform());
  popup->AddComponent<RectTransform>()->Stretch();
  popup->AddComponent<Image>()->color = Color(0.f, 0.f, 0.f, 0.5f);
  Tap(Centre(play));
  EXPECT_EQ(clicks.size(), 4u);
  EXPECT_TRUE(UI::Raycast(Centre(play)) == popup->GetComponent<Image>());
  // ...unless it lets rays through.
  popup->GetComponent<Image>()->raycastTarget = false;
  Tap(Centre(play));
  EXPECT_EQ(clicks.size(), 5u);
}

TEST_F(UITest, HigherCanvasesComeFirst) {
  GameObject* top = GameObject::Create("Overlay");
  top->AddComponent<Canvas>()->sortingOrder = 5;
  Button* over = MakeButton("Over", top->transform(), {0.5f, 0.5f}, {400.f, 200.f}, {0.f, 0.f});
  Tap(Centre(play));
  EXPECT_EQ(clicks, Strings{"Over"});
  top->GetComponent<Canvas>()->sortingOrder = -5;
  Tap(Centre(over));
  EXPECT_EQ(clicks, (Strings{"Over", "Play"}));
}

// What a press tests is kept between presses: every change of the hierarchy's shape must reach
// it, whether a frame has run since (the press in the next frame) or not (a hit test straight
// after the change), and nothing destroyed may be touched.
TEST_F(UITest, PressesFollowEveryChangeOfTheHierarchy) {
  Button* cover = MakeButton("Cover", menu->transform(), {0.5f, 0.5f}, {200.f, 100.f}, {0.f, 0.f});
  const Vector2 at = Centre(play);
  EXPECT_EQ(UI::ButtonAt(at), cover);
  // Reordered: drawn first, under Play.
  cover->transform()->SetSiblingIndex(0);
  EXPECT_EQ(UI::ButtonAt(at), play) << "sent to the back";
  // Moved onto a higher canvas, placed the same.
  GameObject* overlay = GameObject::Create("Overlay");
  overlay->AddComponent<Canvas>()->sortingOrder = 1;
  cover->transform()->SetParent(overlay->transform(), false);
  EXPECT_EQ(UI::ButtonAt(at), cover) << "moved to a higher canvas";
  Tap(at);
  EXPECT_EQ(clicks, Strings{"Cover"});
  // Its picture taken off, then put back.
  Destroy(cover->GetComponent<Image>());
  RunFrames(1);
  EXPECT_EQ(UI::ButtonAt(at), play) << "nothing left to hit on the cover";
  cover->gameObject()->AddComponent<Image>();
  EXPECT_EQ(UI::ButtonAt(at), cover) << "a picture added";
  // The higher canvas destroyed with the cover on it.
  Destroy(overlay);
  RunFrames(1);
  EXPECT_EQ(UI::ButtonAt(at), play) << "the overlay is gone";
  // A canvas inside another is hit as part of the outer one, in its place in the hierarchy.
  GameObject* inner = GameObject::Create("Inner", menu->transform());
  inner->AddComponent<RectTransform>()->Stretch();
  inner->AddComponent<Canvas>();
  Button* innerButton = MakeButton("InnerButton", inner->transform(), {0.5f, 0.5f}, {100.f, 100.f}, {0.f, 0.f});
  EXPECT_EQ(UI::ButtonAt(at), innerButton);
  inner->transform()->SetSiblingIndex(0);
  EXPECT_EQ(UI::ButtonAt(at), play);
  // The button itself destroyed: what lies under it answers.
  Destroy(play->gameObject());
  RunFrames(1);
  EXPECT_EQ(UI::ButtonAt(at), innerButton);
  Tap(at);
  EXPECT_EQ(clicks, (Strings{"Cover", "InnerButton"}));
  // The outer canvas taken off its object: the inner canvas is one of its own now, and what was
  // only under the outer one is under no canvas.
  const Vector2 otherAt = Centre(other);
  Destroy(canvas);
  RunFrames(1);
  EXPECT_EQ(UI::ButtonAt(at), innerButton) << "the inner canvas answers on its own";
  EXPECT_EQ(UI::ButtonAt(otherAt), nullptr);
  // A change away from every canvas leaves the kept lists as they are.
  const std::uint64_t walks = uidetail::HitTargets::walks();
  GameObject* prop = GameObject::Create("Prop");
  GameObject::Create("Part", prop->transform())->transform()->SetParent(nullptr);
  EXPECT_EQ(UI::ButtonAt(at), innerButton);
  EXPECT_EQ(uidetail::HitTargets::walks(), walks);
}

TEST_F(UITest, NonInteractableButtonsAndGroupsIgnoreClicks) {
  play->interactable = false;
  Tap(Centre(play));
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(play->CurrentTint(), play->disabledColor);
  play->interactable = true;

  auto* group = menu->AddComponent<CanvasGroup>();
  group->interactable = false;
  EXPECT_FALSE(play->IsInteractable());
  Tap(Centre(play));
  EXPECT_TRUE(clicks.empty());
  EXPECT_FALSE(UI::ClickPath("Canvas/StartMenu/Play"));
  group->interactable = true;

  // Switched off while held: the release does nothing.
  Down(Centre(play));
  play->interactable = false;
  Up(Centre(play));
  EXPECT_TRUE(clicks.empty());
  play->interactable = true;

  // Hidden buttons take nothing.
  play->gameObject()->SetActive(false);
  EXPECT_EQ(UI::ButtonAt(Centre(play)), nullptr);
  Tap(Centre(play));
  EXPECT_TRUE(clicks.empty());
  play->gameObject()->SetActive(true);

  // A switched-off canvas neither.
  canvas->SetEnabled(false);
  Tap(Centre(play));
  EXPECT_TRUE(clicks.empty());
  canvas->SetEnabled(true);
  Tap(Centre(play));
  EXPECT_EQ(clicks, Strings{"Play"});
}

TEST_F(UITest, AGroupThatDoesNotBlockRaycastsLetsThePointerThrough) {
  GameObject* veil = GameObject::Create("Veil", canvasGo->transform());
  veil->AddComponent<RectTransform>()->Stretch();
  veil->AddComponent<Image>();
  auto* g = veil->AddComponent<CanvasGroup>();
  Tap(Centre(play));
  EXPECT_TRUE(clicks.empty());
  g->blocksRaycasts = false;
  Tap(Centre(play));
  EXPECT_EQ(clicks, Strings{"Play"});
}

TEST_F(UITest, PressedButtonsLookDarkerWhileHeld) {
  EXPECT_EQ(play->CurrentTint(), play->normalColor);
  Down(Centre(play));
  EXPECT_TRUE(play->isPressed());
  EXPECT_EQ(play->CurrentTint(), play->pressedColor);
  EXPECT_LT(play->pressedColor.r, play->normalColor.r);
  Up(Centre(play));
  EXPECT_FALSE(play->isPressed());
  EXPECT_EQ(play->CurrentTint(), play->normalColor);
}

TEST_F(UITest, ClickActionsCanBeReplaced) {
  int connect = 0, leaderboard = 0;
  play->onClick.RemoveAllListeners();
  play->onClick.AddListener([&] { ++connect; });
  Tap(Centre(play));
  play->onClick.RemoveAllListeners();
  int id = play->onClick.AddListener([&] { ++leaderboard; });
  Tap(Centre(play));
  EXPECT_EQ(connect, 1);
  EXPECT_EQ(leaderboard, 1);
  EXPECT_TRUE(clicks.empty());
  // An action may replace the actions while they run; the running click finishes as it began.
  play->onClick.RemoveListener(id);
  play->onClick.AddListener([&] {
    ++connect;
    play->onClick.RemoveAllListeners();
    play->onClick.AddListener([&] { ++leaderboard; });
  });
  play->onClick.AddListener([&] { ++connect; });
  play->onClick.Invoke();
  EXPECT_EQ(connect, 3);
  EXPECT_EQ(leaderboard, 1);
  play->onClick.Invoke();
  EXPECT_EQ(leaderboard, 2);
  // A failing action is logged and the others still run.
  play->onClick.AddListener([] { throw std::runtime_error("boom"); });
  play->onClick.AddListener([&] { ++leaderboard; });
  play->onClick.Invoke();
  EXPECT_EQ(leaderboard, 4);
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "boom"));
}

TEST_F(UITest, ClickByHierarchyPath) {
  EXPECT_TRUE(UI::ClickPath("Canvas/StartMenu/Play"));
  EXPECT_EQ(clicks, Strings{"Play"});
  EXPECT_EQ(UI::FindByPath("Canvas/StartMenu/Other"), other->gameObject());

  EXPECT_FALSE(UI::ClickPath("Canvas/StartMenu/Nothing"));
  EXPECT_TRUE(log_->Contains("Canvas/StartMenu/Nothing"));
  EXPECT_FALSE(UI::ClickPath("Canvas/StartMenu"));  // no button there
  EXPECT_FALSE(UI::ClickPath(""));
  menu->SetActive(false);
  EXPECT_NE(UI::FindByPath("Canvas/StartMenu/Play"), nullptr);  // found, but hidden
  EXPECT_FALSE(UI::ClickPath("Canvas/StartMenu/Play"));
  menu->SetActive(true);
  play->interactable = false;
  EXPECT_FALSE(UI::ClickPath("Canvas/StartMenu/Play"));
  EXPECT_EQ(clicks, Strings{"Play"});
}

TEST_F(UITest, CanvasGroupAlphaMultipliesDownTheHierarchy) {
  menu->AddComponent<CanvasGroup>()->alpha = 0.5f;
  auto* inner = play->gameObject()->AddComponent<CanvasGroup>();
  inner->alpha = 0.5f;
  EXPECT_FLOAT_EQ(UI::EffectiveAlpha(play->gameObject()), 0.25f);
  EXPECT_FLOAT_EQ(UI::EffectiveAlpha(other->gameObject()), 0.5f);
  inner->ignoreParentGroups = true;
  EXPECT_FLOAT_EQ(UI::EffectiveAlpha(play->gameObject()), 0.5f);
  // A transparent group still takes the pointer unless told not to block it.
  menu->GetComponent<CanvasGroup>()->alpha = 0.f;
  Tap(Centre(other));
  EXPECT_EQ(clicks, Strings{"Other"});
}

TEST_F(UITest, TextsMeasureHeadless) {
  auto* t = GameObject::Create("Score", menu->transform())->AddComponent<Text>();
  t->text = "1234";
  t->fontSize = 100.f;
  Vector2 one = t->PreferredSize();
  EXPECT_GT(one.x, 100.f);
  EXPECT_GT(one.y, 80.f);
  t->text = "1234\n1234";
  Vector2 two = t->PreferredSize();
  EXPECT_NEAR(two.x, one.x, 1.f);
  EXPECT_GT(two.y, 1.8f * one.y);
  t->fontSize = 50.f;
  EXPECT_LT(t->PreferredSize().x, 0.6f * one.x);
  t->SetIcon(0xf013);
  EXPECT_TRUE(t->iconFont);
  EXPECT_EQ(t->text, "\xef\x80\x93");
}

}  // namespace

// Keys on the UI: Esc reaches the topmost back shortcut, Enter and Space the topmost confirm one.
TEST_F(UITest, KeysReachTheTopmostShownShortcutOfTheirKind) {
  auto* playKey = play->gameObject()->AddComponent<KeyShortcut>();
  playKey->kinds = KeyShortcut::Confirm;
  int menuBacks = 0;
  auto* menuBack = menu->AddComponent<KeyShortcut>();
  menuBack->action = [&] { ++menuBacks; };

  // A popup on a higher canvas takes both keys while it is shown.
  GameObject* popupGo = GameObject::Create("Popup");
  popupGo->AddComponent<Canvas>()->sortingOrder = 5;
  Button* ok = MakeButton("Ok", popupGo->transform(), {0.5f, 0.5f}, {300.f, 150.f}, {0.f, 0.f});
  ok->gameObject()->AddComponent<KeyShortcut>()->kinds = KeyShortcut::Both;

  struct Case {
    bool popupShown;
    const char* key;
    Strings clicks;
    int backs;
  } cases[] = {
      {true, "Return", {"Ok"}, 0},
      {true, "Escape", {"Ok"}, 0},
      {false, "Return", {"Play"}, 0},
      {false, "Keypad Enter", {"Play"}, 0},
      {false, "Escape", {}, 1},
      {false, "F5", {}, 0},
  };
  for (const Case& c : cases) {
    popupGo->SetActive(c.popupShown);
    clicks.clear();
    menuBacks = 0;
    Input::ReportKey(c.key);
    RunFrames(2);
    EXPECT_EQ(clicks, c.clicks) << c.key << (c.popupShown ? " over the popup" : "");
    EXPECT_EQ(menuBacks, c.backs) << c.key;
  }

  // A non-interactable group passes its shortcuts over.
  popupGo->SetActive(false);
  menu->AddComponent<CanvasGroup>()->interactable = false;
  Input::ReportKey("Escape");
  RunFrames(2);
  EXPECT_EQ(menuBacks, 0);
}

// A modal layer cuts off everything drawn beneath it, on its own canvas and on every lower one:
// keys, presses and the game's own view of the input. What it holds and what is drawn after it
// stay reachable; a key with no shortcut there is swallowed.
TEST_F(UITest, AModalLayerKeepsKeysPressesAndTheGameOffWhatItCovers) {
  play->gameObject()->AddComponent<KeyShortcut>()->kinds = KeyShortcut::Confirm;
  int backs = 0;
  menu->AddComponent<KeyShortcut>()->action = [&] { ++backs; };
  // A popup later on the same canvas (no backdrop: the layer alone covers) with its own button,
  // and a video on a higher canvas with nothing to press.
  GameObject* popup = GameObject::Create("Popup", canvasGo->transform());
  popup->AddComponent<RectTransform>()->Stretch();
  popup->AddComponent<ModalLayer>();
  Button* ok = MakeButton("Ok", popup->transform(), {0.5f, 0.8f}, {300.f, 150.f}, {0.f, 0.f});
  ok->gameObject()->AddComponent<KeyShortcut>()->kinds = KeyShortcut::Back;
  GameObject* video = GameObject::Create("Video");
  video->AddComponent<Canvas>()->sortingOrder = 10;
  video->AddComponent<ModalLayer>();
  auto* fade = video->AddComponent<CanvasGroup>();

  struct Case {
    const char* what;
    bool popupUp, videoUp, fadingVideo;
    Strings clicks;  // after Return, then Escape, then a tap on Play, then a tap on Ok
    int backs;
    bool gameSeesThePointer;
  } cases[] = {
      {"nothing up", false, false, false, {"Play", "Play"}, 1, true},
      {"popup", true, false, false, {"Ok", "Ok"}, 0, false},
      {"video over the popup", true, true, false, {}, 0, false},
      {"video alone", false, true, false, {}, 0, false},
      {"video fading out, letting rays through", true, true, true, {"Ok", "Ok"}, 0, false},
      {"video fading out alone", false, true, true, {"Play", "Play"}, 1, true},
  };
  for (const Case& c : cases) {
    popup->SetActive(c.popupUp);
    video->SetActive(c.videoUp);
    fade->blocksRaycasts = !c.fadingVideo;
    clicks.clear();
    backs = 0;
    for (const char* key : {"Return", "Escape"}) {
      Input::ReportKey(key);
      RunFrames(2);
    }
    Tap(Centre(play));
    Down(Centre(ok));
    EXPECT_EQ(Input::GetPointer(), c.gameSeesThePointer) << c.what;
    EXPECT_EQ(Input::Blocked(), !c.gameSeesThePointer) << c.what;
    Up(Centre(ok));
    EXPECT_EQ(clicks, c.clicks) << c.what;
    EXPECT_EQ(backs, c.backs) << c.what;
    EXPECT_EQ(UI::AnyModalUp(), !c.gameSeesThePointer) << c.what;
    ModalLayer* top = c.videoUp && !c.fadingVideo ? video->GetComponent<ModalLayer>()
                      : c.popupUp                 ? popup->GetComponent<ModalLayer>()
                                                  : nullptr;
    EXPECT_EQ(UI::TopModal(), top) << c.what;
  }
}

// A component that switches its object off in the Update of the frame it is told to.
struct HideInUpdate : Component {
  bool hideNow = false;
  void Update() override {
    if (hideNow) gameObject()->SetActive(false);
  }
};

// A key goes where it would have gone on the screen the player saw when pressing it: a popup that
// closes in the key's own frame (its delayed hide runs then) still takes an Esc meant for it, and
// the Back under it is not pressed.
TEST_F(UITest, AKeyReachesTheScreenAsItWasWhenPressed) {
  int backs = 0;
  menu->AddComponent<KeyShortcut>()->action = [&] { ++backs; };
  GameObject* popup = GameObject::Create("Popup", canvasGo->transform());
  popup->AddComponent<RectTransform>()->Stretch();
  popup->AddComponent<ModalLayer>();
  auto* hider = popup->AddComponent<HideInUpdate>();
  Button* ok = MakeButton("Ok", popup->transform(), {0.5f, 0.8f}, {300.f, 150.f}, {0.f, 0.f});
  ok->gameObject()->AddComponent<KeyShortcut>()->kinds = KeyShortcut::Back;
  RunFrames(1);
  hider->hideNow = true;
  Input::ReportKey("Escape");
  RunFrames(2);
  EXPECT_FALSE(popup->activeSelf());
  EXPECT_EQ(clicks, Strings{"Ok"});
  EXPECT_EQ(backs, 0) << "the Esc went under the popup that was up when it was pressed";
}

// A press that begins under an overlay is the overlay's until it is let go: the game sees neither
// its press nor its release, even when the overlay closes in between; the next press is the game's.
TEST_F(UITest, APressThatBeganUnderAnOverlayStaysItsUntilLetGo) {
  GameObject* video = GameObject::Create("Video");
  video->AddComponent<Canvas>()->sortingOrder = 10;
  video->AddComponent<ModalLayer>();
  Press();
  RunFrames(1);
  EXPECT_FALSE(Input::GetPointerDown());
  EXPECT_FALSE(Input::GetPointer());
  video->SetActive(false);
  RunFrames(1);
  EXPECT_FALSE(Input::GetPointer()) << "still the overlay's press";
  Release();
  RunFrames(1);
  EXPECT_FALSE(Input::GetPointerUp());
  Press();
  RunFrames(1);
  EXPECT_TRUE(Input::GetPointerDown());
  // A press already held when an overlay comes up is cut off there and stays cut off.
  video->SetActive(true);
  RunFrames(1);
  EXPECT_FALSE(Input::GetPointer());
  video->SetActive(false);
  RunFrames(1);
  EXPECT_FALSE(Input::GetPointer());
  Release();
  RunFrames(1);
  EXPECT_FALSE(Input::GetPointerUp());
  Press();
  RunFrames(1);
  EXPECT_TRUE(Input::GetPointer());
  Release();
  RunFrames(1);
  EXPECT_TRUE(Input::GetPointerUp());
  // Keys under an overlay are not the game's either.
  video->SetActive(true);
  Input::ReportKey("Escape");
  RunFrames(1);
  EXPECT_FALSE(Input::BackPressed());
  EXPECT_TRUE(Input::RawKeyDown("Escape")) << "the UI still sees it";
}

// Space and Enter are the pointer too: a confirm key held over a button clicks it once, not twice.
TEST_F(UITest, AConfirmKeyThatIsAlsoThePointerClicksOnce) {
  play->gameObject()->AddComponent<KeyShortcut>()->kinds = KeyShortcut::Confirm;
  const Vector2 over = Centre(play);
  Input::ReportPointer(true, over);
  Input::ReportKey("Space");
  RunFrames(1);
  Up(over);
  EXPECT_EQ(clicks, Strings{"Play"});
  Tap(over);  // the next plain tap clicks as usual
  EXPECT_EQ(clicks, (Strings{"Play", "Play"}));
}

TEST_F(UITest, ShownListsTextsAndButtonsWithPathsAndWhetherAPressWouldClick) {
  auto label = [](Button* b, const std::string& s) {
    GameObject* go = GameObject::Create("Label", b->transform());
    go->AddComponent<Text>()->text = s;
  };
  label(play, "PLAY\nNOW");
  label(other, "OTHER");
  other->interactable = false;
  GameObject* hidden = GameObject::Create("Hidden", menu->transform());
  hidden->AddComponent<Text>()->text = "not shown";
  hidden->SetActive(false);
  GameObject* faded = GameObject::Create("Faded", menu->transform());
  faded->AddComponent<CanvasGroup>()->alpha = 0.f;
  GameObject::Create("Inside", faded->transform())->AddComponent<Text>()->text = "faded";

  auto shown = UI::Shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].path, "Canvas/StartMenu/Play");
  EXPECT_EQ(shown[0].text, "PLAY\nNOW");
  EXPECT_TRUE(shown[0].clickable);
  EXPECT_EQ(shown[1].path, "Canvas/StartMenu/Play/Label");
  EXPECT_FALSE(shown[1].clickable);
  EXPECT_EQ(shown[2].path, "Canvas/StartMenu/Other");
  EXPECT_FALSE(shown[2].clickable);

  // Covered by a raycast target on top, the button is shown but a press would not reach it.
  GameObject* top = GameObject::Create("Top");
  top->AddComponent<Canvas>()->sortingOrder = 3;
  top->AddComponent<Image>();
  EXPECT_FALSE(UI::Shown()[0].clickable);

  log_->Clear();
  UI::LogShown();
  EXPECT_TRUE(log_->Contains("ui Canvas/StartMenu/Play \"PLAY\\nNOW\" -"));
}

// What a player could tap now, by path: clickable buttons only, and none under a cover on top.
TEST_F(UITest, ClickablePathsListWhatAPressWouldClickNow) {
  EXPECT_EQ(UI::ClickablePaths(), (Strings{"Canvas/StartMenu/Play", "Canvas/StartMenu/Other"}));
  other->interactable = false;
  EXPECT_EQ(UI::ClickablePaths(), Strings{"Canvas/StartMenu/Play"});
  GameObject* top = GameObject::Create("Top");
  top->AddComponent<Canvas>()->sortingOrder = 3;
  top->AddComponent<Image>();
  EXPECT_TRUE(UI::ClickablePaths().empty());
}

// The action observer hears of every control a key, a press and release, or a click by path acted
// on, and how; a shortcut that only swallows its key acted on nothing.
TEST_F(UITest, TheActionObserverHearsWhatEachInputActedOn) {
  std::vector<std::pair<std::string, std::string>> acted;
  UI::SetActionObserver([&](GameObject* go, const char* how) { acted.emplace_back(go->name(), how); });
  play->gameObject()->AddComponent<KeyShortcut>()->kinds = KeyShortcut::Confirm;
  auto* back = other->gameObject()->AddComponent<KeyShortcut>();
  back->action = [] {};

  Tap(Centre(other));
  Input::ReportKey("Return");
  RunFrames(2);
  Input::ReportKey("Escape");
  RunFrames(2);
  EXPECT_TRUE(UI::ClickPath("Canvas/StartMenu/Play"));
  GameObject* cover = GameObject::Create("Cover");
  cover->AddComponent<Canvas>()->sortingOrder = 9;
  cover->AddComponent<KeyShortcut>()->kinds = KeyShortcut::Both;
  Input::ReportKey("Return");
  RunFrames(2);
  UI::SetActionObserver({});
  Tap(Centre(other));

  using Acted = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(acted, (Acted{{"Other", "press"}, {"Play", "key"}, {"Other", "key"}, {"Play", "click"}}));
}

// A key by name, as a real key or an input script gives it: Space and Enter hold the pointer,
// names in any case reach Input under their SDL name, and F11 without a window only says so.
TEST_F(UITest, KeysByNameDoWhatRealKeysDo) {
  Window::HandleKey("space", true);
  RunFrames(1);
  EXPECT_TRUE(Input::GetPointer());
  EXPECT_TRUE(Input::GetKeyDown("Space"));
  Window::HandleKey("return", true);
  Window::HandleKey("space", false);
  RunFrames(1);
  EXPECT_TRUE(Input::GetPointer()) << "Enter still holds it";
  Window::HandleKey("Return", false);
  RunFrames(1);
  EXPECT_FALSE(Input::GetPointer());

  Window::HandleKey("escape", true);
  RunFrames(1);
  EXPECT_TRUE(Input::BackPressed());
  Window::HandleKey("escape", false);
  Window::HandleKey("F11", true);
  Window::HandleKey("F11", false);
  RunFrames(1);
  EXPECT_TRUE(log_->Contains("F11: no window"));
  EXPECT_FALSE(Window::IsFullscreen());
}
