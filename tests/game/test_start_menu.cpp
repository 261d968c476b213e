// The start menu as a player drives it: the real game scene headless, controls clicked by their
// UI paths and keys pressed through an input script, texts checked as they are shown.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "app/InputScript.h"
#include "content/GooglePlayServices.h"
#include "content/Progression.h"
#include "content/SocialPlatform.h"
#include "engine/Camera.h"
#include "engine/Prefs.h"
#include "engine/UI.h"
#include "engine/Window.h"
#include "game/GameUI.h"
#include "jumper/CharacterController.h"
#include "tests/game/GameSceneFixture.h"
#include "ui/Selectors.h"
#include "ui/StartMenuWindow.h"
#include "ui/UnlockConditionsDrawer.h"

namespace {

using SubMenu = StartMenuWindow::SubMenu;
// Ends in a slash so that a path relative to the menu's root can be appended. Scripts and
// ClickPath need the full path and add this themselves; At, Shown and TextAt add it for the
// caller.
const std::string kMenu = "GameUI/Canvas/StartMenu/Root/";

class StartMenuTest : public GameSceneTest {
 protected:
  void SetUp() override {
    GameSceneTest::SetUp();
    Progression::CompleteTutorial();
    // These counters are the left-hand numbers in the progress texts the tests expect: 12 total
    // jumps gives "12/30", a best of 7 gives "7/10" and 2 items gives "2/5".
    Counters(12, 7, 2);
  }
  void TearDown() override {
    // The event is static, and a test's listener may capture that test's local variables by
    // reference, so none may survive into the next test.
    StartMenuWindow::OnChangeState.Clear();
    GameSceneTest::TearDown();
  }
  static void Counters(int totalJumps, int maxJumps, int items) {
    engine::PlayerPrefs::SetInt("TotalJumps", totalJumps);
    engine::PlayerPrefs::SetInt("MaxJumps", maxJumps);
    engine::PlayerPrefs::SetInt("TotalItems", items);
  }
  // The game in its start menu, with the screen uncovered.
  StartMenuWindow* Menu() {
    GameFSM* fsm = StartGame();
    // Null tells the caller that the game did not start or did not reach its start state, which is
    // why the tests assert on the result before using the menu.
    if (!fsm || fsm->currentState != &fsm->startState) return nullptr;
    RunUntil([] { return !GameUI::Instance()->IsTransitionCovering(); }, 5.0);
    return GameUI::Instance()->startWindow.get();
  }
  // Plays an input script from now on (times relative to now) and runs a few frames after it.
  void Play(const std::string& text) {
    std::string error;
    auto script = boundle::InputScript::Parse(text, "test script", &error);
    // A fatal assertion leaves this function alone: the failure is recorded, but the calling test
    // goes on with its next statement.
    ASSERT_TRUE(script) << error;
    boundle::ScriptPlayer::Sink sink;
    sink.pointer = [](bool down) { engine::Input::ReportPointer(down, engine::Input::PointerPosition()); };
    sink.click = [](const std::string& path) { return engine::UI::ClickPath(path); };
    // Keys take the window's own entry point and clicks go by UI path, so the game reacts as it
    // would to real input. The where and quit commands are accepted but do nothing here.
    sink.key = [](const std::string& key, bool down) { engine::Window::HandleKey(key, down); };
    sink.ui = [] { engine::UI::LogShown(); };
    sink.where = [](const std::string&) {};
    sink.quit = [] {};
    boundle::ScriptPlayer player(std::move(*script), std::move(sink));
    double t = 0.0;
    // The script is advanced before the frame runs, so a command at time 0 acts ahead of the first
    // frame. The clock starts from 0 in each call and moves by kDt, and the frame limit ends the
    // loop if a script does not finish.
    for (int i = 0; i < 100000 && !player.Finished(); ++i) {
      player.Advance(t);
      RunFrames(1);
      t += kDt;
    }
    RunFrames(3);
  }
  static engine::GameObject* At(const std::string& path) { return engine::UI::FindByPath(kMenu + path); }
  static bool Shown(const std::string& path) {
    engine::GameObject* go = At(path);
    // An object that is absent counts as not shown, and one that is switched on under a hidden
    // parent does too.
    return go && go->activeInHierarchy();
  }
  static std::string TextAt(const std::string& path) {
    engine::GameObject* go = At(path);
    auto* t = go ? go->GetComponent<engine::Text>() : nullptr;
    // A missing text yields a marker with its path instead of a null access, so a failed
    // comparison names the control that was not found.
    return t ? t->text : "<no text at " + path + ">";
  }
};

TEST_F(StartMenuTest, HomeShowsTheTotalScoreAndTheRankOrTheSignIn) {
  engine::PlayerPrefs::SetInt("TotalScore", 6150);
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(TextAt("Home/TotalScore/Text"), "Your Total Score: 6150");
  // The first three values after the name are the state given to the services; the rest is what
  // the home screen must show for it.
  struct Row {
    const char* what;
    bool authed, trying;
    std::optional<int> rank;
    bool board, connect, rankShown, hint;
    std::string rankText;
  } rows[] = {
      {"signed out", false, false, std::nullopt, false, true, false, false, ""},
      {"signing in", false, true, std::nullopt, false, false, false, false, ""},
      {"signed in with a rank", true, false, 12, true, false, true, false, "#12"},
      {"signed in without a rank", true, false, std::nullopt, true, false, false, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    social->signedIn = r.authed;
    GooglePlayServices::mAuthenticating = r.trying;
    social->rank = r.rank;
    // The recorded calls and the log are emptied for each row, so the counts below belong to this
    // row's clicks and not to an earlier one's.
    social->signInCalls = 0;
    social->leaderboardScreens.clear();
    log_->Clear();
    Play("0 click " + kMenu + "Tabs/Scenes\n0.2 click " + kMenu + "Tabs/Home\n");  // home is built afresh
    EXPECT_EQ(Shown("Home/Leaderboard"), r.board);
    EXPECT_EQ(Shown("Home/Connect"), r.connect);
    EXPECT_EQ(Shown("Home/Leaderboard/RankCard/Rank"), r.rankShown);
    EXPECT_EQ(Shown("Home/Leaderboard/RankCard/PlayToRank"), r.hint);
    if (r.rankShown) {
      EXPECT_EQ(TextAt("Home/Leaderboard/RankCard/Rank"), r.rankText);
    }
    // The hint to play for a rank and the error in the log go together: both appear for a
    // signed-in player without a rank, and neither appears in the other rows.
    EXPECT_EQ(log_->Contains(engine::LogLevel::Error, "MY leaderboard rank IS UNKNOWN "), r.hint);
    if (r.connect) {
      Play("0 click " + kMenu + "Home/Connect/Button\n");
      EXPECT_EQ(social->signInCalls, 1) << "the button signs in";
    }
    if (r.board) {
      Play("0 click " + kMenu + "Home/Leaderboard/Button\n");
      EXPECT_EQ(social->leaderboardScreens, std::vector<std::string>{SocialPlatform::DEFAULT_LEADERBOARD_ID})
          << "the trophy opens the leaderboard";
    }
  }
}

// The home screen follows a sign-in made from it without being built again: the button goes
// while the sign-in is out, and the rank or the button comes back with the answer.
TEST_F(StartMenuTest, ASignInFromHomeSwapsThePanelWhenItsAnswerComes) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "signed in" : "refused");
    social->signedIn = false;
    GooglePlayServices::mAuthenticating = false;
    // Holds the answer back until AnswerSignIn is called, which makes the time between the click
    // and the answer long enough to inspect.
    social->holdSignIn = true;
    social->rank = 7;
    Play("0 click " + kMenu + "Tabs/Scenes\n0.2 click " + kMenu + "Tabs/Home\n");
    ASSERT_TRUE(Shown("Home/Connect"));
    Play("0 click " + kMenu + "Home/Connect/Button\n");
    EXPECT_FALSE(Shown("Home/Connect")) << "no second sign-in while one is out";
    EXPECT_FALSE(Shown("Home/Leaderboard"));
    social->AnswerSignIn(succeeds);
    // The tabs are not touched here: the home screen has to notice the answer by itself within
    // these frames.
    RunFrames(12);
    EXPECT_EQ(Shown("Home/Leaderboard"), succeeds);
    EXPECT_EQ(Shown("Home/Connect"), !succeeds);
    if (succeeds) {
      EXPECT_EQ(TextAt("Home/Leaderboard/RankCard/Rank"), "#7");
    }
  }
  social->holdSignIn = false;
}

TEST_F(StartMenuTest, TabsBackAndEscapeMoveBetweenSubMenusAndCameras) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  GameFSM* fsm = Machine();
  std::vector<SubMenu> changes;
  // The listener writes to a local vector through a reference, so it is removed under the same
  // owner at the end of the test.
  StartMenuWindow::OnChangeState.Add(this, [&](SubMenu s) { changes.push_back(s); });
  auto raised = [&](const char* tab) { return Shown(std::string("Tabs/") + tab + "/Raised"); };
  // The steps form one chain: each starts from the screen the step before it left, so inserting or
  // reordering steps changes what the later ones mean. The camera is the one expected to have
  // priority 1 afterwards; Home and Scenes share the intro camera.
  struct Step {
    std::string script;
    SubMenu menu;
    engine::VirtualCamera* camera;
    const char* raisedTab;  // nullptr: every tab rests
    const char* screen;
  } steps[] = {
      {"click " + kMenu + "Tabs/Characters", SubMenu::Characters, fsm->vcameraCharacter.get(), "Characters", "Characters"},
      {"click " + kMenu + "Tabs/Pogos", SubMenu::Pogos, fsm->vcameraPogo.get(), "Pogos", "Pogos"},
      {"click " + kMenu + "Pogos/Back", SubMenu::Home, fsm->vcameraIntro.get(), nullptr, "Home"},
      {"click " + kMenu + "Tabs/Scenes", SubMenu::Scenes, fsm->vcameraIntro.get(), "Scenes", "Scenes"},
      {"key Escape", SubMenu::Home, fsm->vcameraIntro.get(), nullptr, "Home"},
      {"click " + kMenu + "Tabs/Characters", SubMenu::Characters, fsm->vcameraCharacter.get(), "Characters", "Characters"},
      {"click " + kMenu + "Tabs/Home", SubMenu::Home, fsm->vcameraIntro.get(), nullptr, "Home"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.script);
    changes.clear();
    Play("0 " + s.script + "\n");
    EXPECT_EQ(menu->CurrentSubMenu(), s.menu);
    // Fatal, because the next line reads the first entry. Exactly one change is expected per step,
    // so a screen that announced itself twice would fail here.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], s.menu);
    EXPECT_EQ(s.camera->Priority, 1);
    for (const char* tab : {"Characters", "Scenes", "Pogos"}) {
      const bool up = s.raisedTab && std::string(tab) == s.raisedTab;
      EXPECT_EQ(raised(tab), up) << tab;
      EXPECT_EQ(Shown(std::string("Tabs/") + tab + "/Rest"), !up) << tab;
    }
    for (const char* screen : {"Home", "Characters", "Scenes", "Pogos"})
      EXPECT_EQ(Shown(screen), std::string(screen) == s.screen) << screen;
  }
  // The tab of the screen on show, pressed again, changes nothing.
  changes.clear();
  // The chain ended on Home, so the first click is a real change and the second is not: one entry
  // in all.
  Play("0 click " + kMenu + "Tabs/Characters\n0.1 click " + kMenu + "Tabs/Characters\n");
  EXPECT_EQ(changes.size(), 1u);
  StartMenuWindow::OnChangeState.Remove(this);
}

TEST_F(StartMenuTest, ARaisedTabHopsOnceAndAHomeShownAgainIsBuiltAfresh) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  engine::Transform* raised = At("Tabs/Scenes/Raised")->transform();
  // Read while the home screen is up, before the hop starts, as the height the tab has to come
  // back to.
  const float rest = raised->localPosition().y;
  Play("0 click " + kMenu + "Tabs/Scenes\n");  // the script runs a few frames after the click
  float top = rest;
  // Follows the tab frame by frame and keeps its greatest height, since the top of the hop may
  // fall on any of these frames.
  for (int i = 0; i < 20; ++i) {
    top = std::max(top, raised->localPosition().y);
    RunFrames(1);
  }
  EXPECT_GT(top, rest + 25.f) << "the tab hops up";
  EXPECT_LE(top, rest + 50.f);
  // Compared exactly and not within a tolerance: a landing that is off by a fraction of a unit
  // counts as a failure.
  EXPECT_EQ(raised->localPosition().y, rest) << "and lands where it was, on a whole unit";

  // Switching the window off and on while it is on its home screen rebuilds the home screen.
  Play("0 click " + kMenu + "Tabs/Home\n");
  engine::PlayerPrefs::SetInt("TotalScore", 777);
  // No frame runs between the two switches and the checks, so the rebuild has to happen inside
  // SetActive. The new score of 777 shows that the text was made again and not kept.
  menu->gameObject()->SetActive(false);
  menu->gameObject()->SetActive(true);
  EXPECT_EQ(menu->CurrentSubMenu(), SubMenu::Home);
  EXPECT_EQ(TextAt("Home/TotalScore/Text"), "Your Total Score: 777");
}

// Tab changes quicker than the hop: each raised tab still comes to rest where it was authored.
TEST_F(StartMenuTest, QuickTabChangesLeaveEveryRaisedTabAtItsAuthoredPlace) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  const char* tabs[] = {"Characters", "Scenes", "Pogos"};
  float rest[3];
  // The authored heights are taken before the first click, while no hop can have moved them.
  for (int i = 0; i < 3; ++i) rest[i] = At(std::string("Tabs/") + tabs[i] + "/Raised")->transform()->localPosition().y;
  std::string script;
  double t = 0.0;
  // Six rounds of ten clicks, 0.04 seconds apart, put the last click at 59 x 0.04 = 2.36 seconds.
  // Most clicks therefore interrupt a hop that is still under way; if a hop took its starting
  // height from the tab's position at that moment, the error would add up over the rounds.
  for (int round = 0; round < 6; ++round)
    for (const char* to : {"Scenes", "Home", "Scenes", "Characters", "Scenes", "Pogos", "Characters", "Home",
                           "Pogos", "Home"}) {
      script += std::to_string(t) + " click " + kMenu + "Tabs/" + to + "\n";
      t += 0.04;  // a fifth of the hop
    }
  Play(script);
  // Each tab raised once more and left to land.
  for (int i = 0; i < 3; ++i) {
    Play(std::string("0 click ") + kMenu + "Tabs/" + tabs[i] + "\n");
    // Longer than the hop of about 0.2 seconds, so the tab is at rest when it is compared.
    RunSeconds(0.5);
    EXPECT_EQ(At(std::string("Tabs/") + tabs[i] + "/Raised")->transform()->localPosition().y, rest[i]) << tabs[i];
  }
}

TEST_F(StartMenuTest, CharacterSelectorWrapsShowsEachRecordsStateAndMovesTheStage) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  Play("0 click " + kMenu + "Tabs/Characters\n");
  // Browsing back from the first record wraps to the last one, and the stage shows it.
  Play("0 click " + kMenu + "Characters/Previous\n");
  // The browsed record is held by its id, while the label shows the display name. The rider on the
  // stage has to change as well, not just the text.
  EXPECT_EQ(StartMenuWindow::selectedCharacter, "astra");
  EXPECT_EQ(TextAt("Characters/Name"), "Astra");
  EXPECT_NE(Machine()->currentInstancedCharacter->name().find("astra"), std::string::npos)
      << Machine()->currentInstancedCharacter->name();
  Play("0 click " + kMenu + "Characters/Next\n");
  EXPECT_EQ(TextAt("Characters/Name"), "Zelka") << "and forward from the last to the first";

  // The rows follow the order of the catalogue, because the loop below moves on by one record per
  // row. The four flags are the Selected, Select, Ad and Conditions parts, and at most one of them
  // is expected to show.
  struct Row {
    const char* name;
    bool selected, select, ad, drawer;
    std::string description, progress;
  } rows[] = {
      {"Zelka", true, false, false, false, "", ""},
      {"Sanic", false, false, true, false, "", ""},
      {"Bruno", false, false, false, true, "Total Jumps", "12/30"},
      {"Kiki", false, false, false, true, "Jump strike in Beach", "7/10"},
      {"Momo", false, false, false, true, "Items", "2/5"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    // The first record is already on show from the wrap above, so the step is skipped for it.
    if (i > 0) Play("0 click " + kMenu + "Characters/Next\n");
    EXPECT_EQ(TextAt("Characters/Name"), r.name);
    EXPECT_EQ(Shown("Characters/Selected"), r.selected);
    EXPECT_EQ(Shown("Characters/Select"), r.select);
    EXPECT_EQ(Shown("Characters/Ad"), r.ad);
    EXPECT_EQ(Shown("Characters/Conditions"), r.drawer);
    EXPECT_FALSE(Shown("Characters/New"));
    if (r.drawer) {
      EXPECT_EQ(TextAt("Characters/Conditions/Description"), r.description);
      EXPECT_EQ(TextAt("Characters/Conditions/Progress"), r.progress);
    }
  }
  // Leaving without choosing puts the current character back and forgets the browsed one.
  Play("0 key Escape\n");
  EXPECT_EQ(StartMenuWindow::SelectedCharacter(), "zelka");
  // Gives the change back to the current rider time to finish before the stage is looked at.
  RunSeconds(1.6);
  EXPECT_NE(Machine()->currentInstancedCharacter->name().find("zelka"), std::string::npos);
}

// Browsing slides the new rider in and the old one away; once the slide is over only the browsed
// rider is on the stage, though the old one is only destroyed a second later.
TEST_F(StartMenuTest, TheRiderBrowsedAwayFromLeavesTheStageWithItsSlide) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  Play("0 click " + kMenu + "Tabs/Characters\n");
  GameFSM* fsm = Machine();
  // Collects the active riders under hipsTarget. Children without a character controller are
  // passed over, so anything else placed on the stage does not count.
  auto ridersShown = [&] {
    std::vector<std::string> names;
    engine::Transform* stage = fsm->hipsTarget.get();
    for (int i = 0; stage && i < stage->childCount(); ++i) {
      engine::GameObject* go = stage->GetChild(i)->gameObject();
      if (go->activeInHierarchy() && go->GetComponentInChildren<CharacterController>()) names.push_back(go->name());
    }
    return names;
  };
  for (double dt : {1.0 / 60.0, 1.0 / 30.0}) {
    for (const char* button : {"Next", "Previous", "Previous"}) {
      SCOPED_TRACE(std::string(button) + " at " + std::to_string(int(std::lround(1.0 / dt))) + " fps");
      // Clicked directly and not through Play, which would run further frames at its own step and
      // blur both the frame rate under test and the first frame of the slide.
      ASSERT_TRUE(engine::UI::ClickPath(kMenu + "Characters/" + button));
      RunFrames(1, dt);
      EXPECT_EQ(ridersShown().size(), 2u) << "both ride while they slide";
      // Enough for the slide to end but short of the old rider's destruction, so a single visible
      // name means that the old one was hidden and not merely destroyed.
      RunSeconds(0.55, dt);
      const std::vector<std::string> shown = ridersShown();
      ASSERT_EQ(shown.size(), 1u) << testing::PrintToString(shown);
      EXPECT_EQ(shown[0], fsm->currentInstancedCharacter->name());
      EXPECT_NEAR(fsm->currentInstancedCharacter->transform()->localPosition().z, 0.f, 1e-4f);
      // Takes the old rider past its destruction, so the next click starts again with one rider.
      RunSeconds(1.0, dt);
    }
  }
}

// The pogos screen frames the rider on the browsed pogo whole, head to tip, between the pogo's
// name above and the choose button below, for every pogo.
TEST_F(StartMenuTest, ThePogosScreenShowsTheWholeRiderBetweenTheNameAndTheButton) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  Play("0 click " + kMenu + "Tabs/Pogos\n");
  RunSeconds(3.0);  // the camera's blend to the pogo view
  engine::Camera* camera = engine::Camera::main();
  ASSERT_NE(camera, nullptr);
  const engine::Vector2 screen = engine::UI::ScreenSize();
  // Screen rectangles are measured from the top here: y is the upper edge and y + height the lower
  // one, and a smaller y is higher up.
  auto rectOf = [](const std::string& path) { return At(path)->GetComponent<engine::RectTransform>()->ScreenRect(); };
  const engine::Rect name = rectOf("Pogos/Name");
  for (size_t i = 0; i < Blackboard::Instance()->database->pogoList.size(); ++i) {
    if (i > 0) Play("0 click " + kMenu + "Pogos/Next\n");
    SCOPED_TRACE(TextAt("Pogos/Name"));
    // The highest part of the button row on show (choose, chosen, video or conditions).
    float buttonsTop = screen.y;
    for (const char* b : {"Pogos/Select", "Pogos/Selected", "Pogos/Ad", "Pogos/Conditions"})
      if (Shown(b)) buttonsTop = std::min(buttonsTop, rectOf(b).y);
    // The bounds start at the opposite edges, so the first point measured replaces all four of
    // them.
    float highest = screen.y, lowest = 0.f, left = screen.x, right = 0.f;
    // A std::function because the lambda has to call itself for the children. An inactive object
    // ends its branch, so hidden parts do not widen the bounds.
    std::function<void(engine::Transform*)> walk = [&](engine::Transform* t) {
      if (!t->gameObject()->activeInHierarchy()) return;
      // Each part of the rider and the pogo, with a margin for the part's own size.
      for (float dy : {0.12f, -0.05f}) {
        const engine::Vector3 v = camera->WorldToViewportPoint(t->position() + engine::Vector3(0.f, dy, 0.f), screen.x / screen.y);
        ASSERT_GT(v.z, 0.f) << t->gameObject()->name() << " is behind the camera";
        // Viewport coordinates run from 0 to 1 with y upwards, while the UI counts y downwards,
        // hence the flip: on a screen 1000 high, v.y = 0.75 becomes 250.
        const float x = v.x * screen.x, y = (1.f - v.y) * screen.y;
        highest = std::min(highest, y);
        lowest = std::max(lowest, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
      for (int c = 0; c < t->childCount(); ++c) walk(t->GetChild(c));
    };
    walk(Machine()->currentInstancedCharacter->transform());
    // The lower edge of the name and the upper edge of the buttons bound the space, and the last
    // two checks keep the rider inside the sides of the screen.
    EXPECT_GT(highest, name.y + name.height) << "the head is under the name";
    EXPECT_LT(lowest, buttonsTop) << "the pogo's tip is above the buttons";
    EXPECT_GT(left, 0.f);
    EXPECT_LT(right, screen.x);
  }
}

TEST_F(StartMenuTest, ChoosingANewItemMakesItCurrentAndPutsTheDotsOut) {
  // Unlocked before the menu is opened, so the dots are already due when the menu is first built.
  Progression::UnlockPogo("pogo02");  // unlocked, never chosen: a new pogo
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(Shown("Tabs/Pogos/New"));
  EXPECT_FALSE(Shown("Tabs/Characters/New"));
  int chosen = 0;
  Blackboard::Instance()->events->AddListener("Menu.SelectedPogo", NamedEvent::Listener(this, [&] { ++chosen; }), true);
  Play("0 click " + kMenu + "Tabs/Pogos\n0.1 click " + kMenu + "Pogos/Next\n");
  // Browsing to the new pogo does not count as choosing it: the dot and the choose button are
  // still there until Select is clicked.
  EXPECT_EQ(TextAt("Pogos/Name"), "Spring King");
  EXPECT_TRUE(Shown("Pogos/New"));
  EXPECT_TRUE(Shown("Pogos/Select"));
  EXPECT_FALSE(Shown("Pogos/Selected"));
  Play("0 click " + kMenu + "Pogos/Select\n");
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(Progression::GetCurrentPogo(), "pogo02");
  EXPECT_TRUE(Shown("Pogos/Selected"));
  EXPECT_FALSE(Shown("Pogos/Select"));
  EXPECT_FALSE(Shown("Pogos/New"));
  // The dot on the tab stands for the whole list, so it goes out when no unlocked pogo is left
  // unchosen.
  EXPECT_FALSE(Shown("Tabs/Pogos/New")) << "the last new pogo was chosen";
}

TEST_F(StartMenuTest, VideoButtonsAskForTheirPlacementAndUnlockOnAReward) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  // The ad service answers once the first request of the run (the rewind's) has started it.
  Blackboard::Instance()->adsManager->Init();
  RunFrames(2);
  // Clicks the video button of a screen, with a video that is or is not watched to the end.
  auto watch = [&](const char* screen, bool reward) {
    ads->available = true;
    ads->rewardOnShow = reward;
    Play(std::string("0 click ") + kMenu + screen + "/Ad\n");
    if (!reward) ads->Close();
    RunSeconds(3.0);  // the ad service's answer comes over the next frames
  };
  // Sanic (second character) has a placement of its own; Rex (sixth) asks for "jumpers".
  Play("0 click " + kMenu + "Tabs/Characters\n0.1 click " + kMenu + "Characters/Next\n");
  ASSERT_EQ(TextAt("Characters/Name"), "Sanic");
  watch("Characters", false);
  // The whole list is compared, which also shows that starting the ad service did not show a video
  // by itself.
  EXPECT_EQ(ads->shows, std::vector<std::string>{"sanic"});
  EXPECT_FALSE(Progression::IsCharacterUnlocked("sanic")) << "no reward, nothing unlocked";
  EXPECT_FALSE(Shown("Characters/Ad")) << "the button stays hidden until the record is shown again";
  // Moving away and back prints the record again, which brings the button back for the second
  // attempt.
  Play("0 click " + kMenu + "Characters/Next\n0.1 click " + kMenu + "Characters/Previous\n");
  EXPECT_TRUE(Shown("Characters/Ad"));
  watch("Characters", true);
  EXPECT_TRUE(Progression::IsCharacterUnlocked("sanic"));
  EXPECT_EQ(Progression::GetCurrentCharacter(), "sanic") << "a video unlock makes it current at once";
  EXPECT_TRUE(Shown("Characters/Selected"));
  EXPECT_TRUE(log_->Contains("Has visto anuncio para desbloquear personaje: sanic"));
  // From the second character, four steps forward reach the sixth. Rex gets no reward below and so
  // stays locked, which the last part of this test relies on to find the video button again.
  for (int i = 0; i < 4; ++i) Play("0 click " + kMenu + "Characters/Next\n");
  ASSERT_EQ(TextAt("Characters/Name"), "Rex");
  watch("Characters", false);
  EXPECT_EQ(ads->shows.back(), "jumpers");

  Play("0 click " + kMenu + "Tabs/Pogos\n0.1 click " + kMenu + "Pogos/Previous\n0.2 click " + kMenu +
       "Pogos/Previous\n");
  ASSERT_EQ(TextAt("Pogos/Name"), "Rocket");
  watch("Pogos", true);
  EXPECT_EQ(ads->shows.back(), "pogo");
  EXPECT_EQ(Progression::GetCurrentPogo(), "pogo03");
  EXPECT_TRUE(log_->Contains("Has visto anuncio para desbloquear pogo: pogo03"));

  // Without a video to show, the button does nothing and stays.
  ads->available = false;
  // The list of shows keeps growing through the test, so the check compares its size before and
  // after the click.
  const size_t before = ads->shows.size();
  Play("0 click " + kMenu + "Tabs/Characters\n");
  for (int i = 0; i < 4; ++i) Play("0 click " + kMenu + "Characters/Next\n");
  ASSERT_EQ(TextAt("Characters/Name"), "Rex") << "from Sanic, the current character now";
  Play("0 click " + kMenu + "Characters/Ad\n");
  RunSeconds(1.0);
  EXPECT_EQ(ads->shows.size(), before);
  EXPECT_TRUE(Shown("Characters/Ad"));
}

TEST_F(StartMenuTest, TheSceneSelectorShowsEachScenesPictureAndChoosesUnderTheTransition) {
  Progression::UnlockScene("city_map");
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  Play("0 click " + kMenu + "Tabs/Scenes\n");
  auto* picture = At("Scenes/Picture")->GetComponent<engine::Image>();
  EXPECT_EQ(TextAt("Scenes/Name"), "Beach");
  EXPECT_NE(picture->sprite.find("scene_beach.png"), std::string::npos) << picture->sprite;
  Play("0 click " + kMenu + "Scenes/Previous\n");
  // Going back from the first scene wraps to the last, as it does for the characters.
  EXPECT_EQ(TextAt("Scenes/Name"), "Volcano");
  EXPECT_NE(picture->sprite.find("scene_volcano.png"), std::string::npos);
  EXPECT_EQ(TextAt("Scenes/Conditions/Description"), "Jump strike in City") << "the scene the condition names";
  EXPECT_EQ(TextAt("Scenes/Conditions/Progress"), "7/20");
  // The second step back reaches City, which was unlocked above. The choice is stored at once,
  // while the scene itself is loaded later under the covering transition, so the two are checked
  // separately.
  Play("0 click " + kMenu + "Scenes/Previous\n0.1 click " + kMenu + "Scenes/Select\n");
  EXPECT_EQ(Progression::GetCurrentScene(), "city_map");
  EXPECT_TRUE(GameUI::Instance()->IsTransitionCovering());
  ASSERT_TRUE(RunUntil([] { return Blackboard::Instance()->loadedScene == "city_map"; }, 5.0));
  EXPECT_EQ(menu->CurrentSubMenu(), SubMenu::Scenes) << "the menu stays where it was";
}

TEST_F(StartMenuTest, TheDrawerOpensThePopupAndEscapeClosesItBeforeLeavingTheScreen) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  // Three steps forward from the first character reach Kiki, whose condition is a record of 10
  // jumps; the last click is on the condition drawer itself.
  Play("0 click " + kMenu + "Tabs/Characters\n0.1 click " + kMenu + "Characters/Next\n0.2 click " + kMenu +
       "Characters/Next\n0.3 click " + kMenu + "Characters/Next\n0.4 click " + kMenu + "Characters/Conditions\n");
  // The popup sits beside the menu's Root and not under it, so kMenu does not fit and the full
  // path is spelled out.
  const std::string popup = "GameUI/Canvas/StartMenu/ConditionsPopup/Root";
  auto shownPopup = [&] { return engine::UI::FindByPath(popup)->activeSelf(); };
  ASSERT_TRUE(shownPopup());
  auto popupText = [&](const char* part) {
    return engine::UI::FindByPath(popup + "/Card/" + part)->GetComponent<engine::Text>()->text;
  };
  // The popup is headed by the record's id, in lower case, and not by its display name "Kiki".
  EXPECT_EQ(popupText("Header"), "kiki");
  // The literals are split after the byte escapes because a hex escape takes in every hex digit
  // that follows it: written in one piece, the "c" of the next word would become part of the last
  // byte.
  EXPECT_EQ(popupText("Conditions"), "Supera el r\xEF\xBF\xBD" "cord de 10. R\xEF\xBF\xBD" "cord actual: 7");
  Play("0 key Escape\n");
  // Play runs just a few frames after the key, well under the half second, so the popup has to be
  // still on show here.
  EXPECT_TRUE(shownPopup()) << "closing takes half a second";
  RunSeconds(0.5);
  EXPECT_FALSE(shownPopup());
  EXPECT_EQ(menu->CurrentSubMenu(), SubMenu::Characters) << "the first Esc only closed the popup";
  Play("0 key Escape\n");
  EXPECT_EQ(menu->CurrentSubMenu(), SubMenu::Home);
}

TEST_F(StartMenuTest, PlayOrEnterOnHomeStartsARun) {
  // Both ways run in the same test, so each pass has to leave the game ready to be started again.
  for (const std::string& how : {"click " + kMenu + "Home/Play", std::string("key Return")}) {
    SCOPED_TRACE(how);
    StartMenuWindow* menu = Menu();
    ASSERT_NE(menu, nullptr);
    int presses = 0;
    Blackboard::Instance()->events->AddListener("Menu.PressPlay", NamedEvent::Listener(this, [&] { ++presses; }), true);
    Play("0 " + how + "\n");
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(Machine()->currentState, &Machine()->playState);
    EXPECT_FALSE(Shown("Home")) << "the menu is gone during the run";
    // The listener refers to a counter that ends with this pass. It is removed by giving the same
    // owner with an empty function.
    Blackboard::Instance()->events->RemoveListener("Menu.PressPlay", NamedEvent::Listener(this, [] {}));
    // Takes the running game away so that Menu can start a new one in the next pass; the unload is
    // asynchronous and gets a few frames to finish.
    engine::SceneManager::UnloadSceneAsync(GameScene::kName);
    RunFrames(3);
  }
}

// The drawer and the popup on their own, for every kind of condition.
TEST_F(StartMenuTest, ConditionTextsAndProgressForEveryKind) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  // Changed after the menu was opened: the drawer and the popup have to read the counters when
  // they are asked to show a condition.
  Counters(120, 12, 3);
  using CT = Database::ConditionType;
  // The scene of a record condition is looked up by id without regard to case, and an id that is
  // not found is shown as it stands. Progress is not cut off at the goal: a best of 12 against 5
  // reads "12/5". Items and WatchAd have no line of their own in the popup, so its text must be
  // empty and not keep the line of the row before.
  struct Row {
    Database::UnlockCondition condition;
    std::string description, progress, popupLine;
  } rows[] = {
      {{CT::TotalJumps, "", 500}, "Total Jumps", "120/500", "Ejecuta saltos en total: 120/500"},
      {{CT::BeatRecord, "volcano_map", 30}, "Jump strike in Volcano", "12/30",
       "Supera el r\xEF\xBF\xBD" "cord de 30. R\xEF\xBF\xBD" "cord actual: 12"},
      {{CT::BeatRecord, "VOLCANO_MAP", 30}, "Jump strike in Volcano", "12/30",
       "Supera el r\xEF\xBF\xBD" "cord de 30. R\xEF\xBF\xBD" "cord actual: 12"},
      {{CT::BeatRecord, "atlantis", 5}, "Jump strike in atlantis", "12/5",
       "Supera el r\xEF\xBF\xBD" "cord de 5. R\xEF\xBF\xBD" "cord actual: 12"},
      {{CT::Items, "", 8}, "Items", "3/8", ""},
      {{CT::WatchAd, "", 0}, "WatchAd", "0/0", ""},
      {{CT::None, "", 0}, "None", "0/0",
       "Nada, no no tiene sentido que te salga esto. ya deberias tenerlo desbloqueado xD"},
  };
  // Both components are called directly, with no clicks and no frames in between, so their texts
  // have to be set within the call.
  auto* drawer = At("Characters/Conditions")->GetComponent<UnlockConditionsDrawer>();
  auto* popup = engine::FindObjectOfType<ConditionsPopup>();
  ASSERT_NE(drawer, nullptr);
  ASSERT_NE(popup, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.description + " " + r.progress);
    drawer->Show(r.condition);
    EXPECT_EQ(drawer->description->text, r.description);
    EXPECT_EQ(drawer->progress->text, r.progress);
    popup->ShowAsCharacter("some_id", r.condition);
    EXPECT_EQ(popup->header->text, "some_id");
    EXPECT_EQ(popup->description->text, "Para desbloquear este personaje tienes que:");
    EXPECT_EQ(popup->conditions->text, r.popupLine);
  }
}

}  // namespace

// A show operation given a record that is not one of the selector's own copies (a copy of a
// catalogue record, or one the catalogue does not hold) shows that record as it is.
TEST_F(StartMenuTest, ShowingARecordFromOutsideTheSelectorsListShowsThatRecord) {
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  // Locked by 30 total jumps. With the counter at 12 this gives "12/30" and the drawer, with
  // neither a choose button nor a video button.
  const Database::UnlockCondition byJumps{Database::ConditionType::TotalJumps, "", 30};
  struct Case {
    const char* tab;
    const char* screen;
    // Each selector has its own record type and its own print method; the function hides that
    // difference so that one loop can check all three.
    std::function<void(const std::string& id, const std::string& name)> show;
  } cases[] = {
      {"Tabs/Characters", "Characters",
       [&](const std::string& id, const std::string& name) {
         Database::Character c{id, name, byJumps};
         At("Characters")->GetComponent<CharacterSelector>()->PrintCharacterStatus(c);
       }},
      {"Tabs/Pogos", "Pogos",
       [&](const std::string& id, const std::string& name) {
         Database::Pogo p{id, name, byJumps};
         At("Pogos")->GetComponent<PogoSelector>()->PrintPogoStatus(p);
       }},
      {"Tabs/Scenes", "Scenes",
       [&](const std::string& id, const std::string& name) {
         Database::Scene s{id, name, byJumps, "scene_beach", false};
         At("Scenes")->GetComponent<SceneSelector>()->PrintSceneStatus(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    Play(std::string("0 click ") + kMenu + c.tab + "\n");
    // The first id is in the character catalogue and the second is made up. The invented name
    // "Shown bruno" tells the given record apart from a catalogue entry found under the same id.
    for (const char* id : {"bruno", "nobody_here"}) {
      c.show(id, std::string("Shown ") + id);
      EXPECT_EQ(TextAt(std::string(c.screen) + "/Name"), std::string("Shown ") + id);
      EXPECT_TRUE(Shown(std::string(c.screen) + "/Conditions")) << id << ": locked by jumps";
      EXPECT_EQ(TextAt(std::string(c.screen) + "/Conditions/Progress"), "12/30") << id;
      EXPECT_FALSE(Shown(std::string(c.screen) + "/Select")) << id;
      EXPECT_FALSE(Shown(std::string(c.screen) + "/Ad")) << id;
    }
  }
}

// What the player chooses in the menus is on the disk at once: the game killed right after it (the
// store dropped without the save at quit) finds every choice on the next start.
TEST_F(StartMenuTest, ChoicesAreOnTheDiskAtOnce) {
  engine::PrefsStore& store = UseDiskPrefs();
  // Set again because SetUp wrote these values before the disk store was taken into use.
  Progression::CompleteTutorial();
  Counters(12, 7, 2);
  Progression::UnlockCharacter("bruno");
  Progression::UnlockPogo("pogo02");
  Progression::UnlockScene("city_map");
  // Puts the starting state on the disk, so whatever appears there later was saved by the choice
  // being tested.
  store.Save();
  StartMenuWindow* menu = Menu();
  ASSERT_NE(menu, nullptr);
  Blackboard::Instance()->adsManager->Init();
  RunFrames(2);
  const std::string settings = "GameUI/Canvas/Settings/Card/";
  // The cases share one running game and depend on their order. The frame rate case leaves the
  // settings card open and the next one clicks RateUs on it, then closes it. In the last case one
  // step back from bruno, chosen in the first, reaches sanic.
  struct Case {
    const char* what;
    std::string script;
    bool video;  // the script ends on a video button, watched to the end
    std::vector<std::pair<const char*, std::string>> kept;  // key, value on the disk
  } cases[] = {
      {"a rider chosen",
       "0 click " + kMenu + "Tabs/Characters\n0.1 click " + kMenu + "Characters/Next\n0.2 click " + kMenu +
           "Characters/Next\n0.3 click " + kMenu + "Characters/Select\n",
       false, {{"CUR_CHAR", "bruno"}, {"WSEL_CHAR_bruno", "1"}}},
      {"a pogo chosen",
       "0 click " + kMenu + "Tabs/Pogos\n0.1 click " + kMenu + "Pogos/Next\n0.2 click " + kMenu + "Pogos/Select\n",
       false, {{"CUR_POGO", "pogo02"}, {"WSEL_POGO_pogo02", "1"}}},
      {"a place chosen",
       "0 click " + kMenu + "Tabs/Scenes\n0.1 click " + kMenu + "Scenes/Previous\n0.2 click " + kMenu +
           "Scenes/Previous\n0.3 click " + kMenu + "Scenes/Select\n3 click " + kMenu + "Tabs/Home\n",
       false, {{"CUR_SCENE", "city_map"}, {"WSEL_SCENE_city_map", "1"}}},
      {"the frame rate set", "0 click " + kMenu + "Home/Settings\n0.2 click " + settings + "Fps/Toggle\n", false,
       {{"fps", "30"}}},
      {"rate-us closed for good",
       "0 click " + settings + "RateUs\n0.2 click GameUI/Canvas/RateUs/Question/Card/No\n0.4 click " + settings +
           "Close\n",
       false, {{"SHOWNRATEUS", "1"}}},
      {"a rider unlocked by a video",
       "0 click " + kMenu + "Tabs/Characters\n0.1 click " + kMenu + "Characters/Previous\n0.2 click " + kMenu +
           "Characters/Ad\n",
       true, {{"CHAR_sanic", "1"}, {"CUR_CHAR", "sanic"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.video) {
      ads->available = true;
      ads->rewardOnShow = true;
    }
    Play(c.script);
    // The reward arrives over later frames, and the unlock it brings has to be saved before the
    // disk is read.
    if (c.video) RunSeconds(3.0);
    // Killed here: only what was saved is on the disk.
    ASSERT_TRUE(store.Flush());
    // A second store opened on the same folder reads what the next start of the game would find,
    // without the values the first one holds in memory.
    engine::PrefsStore next(DataDir());
    for (const auto& [key, value] : c.kept) {
      // Preferences hold strings or integers, so an empty string is taken as a sign to read the
      // integer: "bruno" is compared as it is and the number 30 as "30". A key that is not there
      // becomes "(absent)", which no expected value matches.
      const std::string stored = next.HasKey(key) ? (next.GetString(key, "") != "" ? next.GetString(key, "")
                                                                                   : std::to_string(next.GetInt(key, 0)))
                                                  : "(absent)";
      EXPECT_EQ(stored, value) << key;
    }
  }
}

// A run started while the chosen rider's select animation still plays (which keeps the pogo out of
// sight until it ends) shows the rider, its pogo and the jumper from the start to the crash.
TEST_F(StartMenuTest, ARunStartedDuringTheSelectAnimationShowsRiderPogoAndJumper) {
  for (double dt : {1.0 / 30.0, 1.0 / 60.0, 1.0 / 144.0}) {
    SCOPED_TRACE(dt);
    // Gives each frame rate a fresh game. The framework calls SetUp before the first pass and
    // TearDown after the last, so the pairs still match.
    TearDown();
    SetUp();
    Progression::UnlockCharacter("bruno");
    StartMenuWindow* menu = Menu();
    ASSERT_NE(menu, nullptr);
    // Used in place of Play so that the frames between clicks run at the frame rate under test.
    // The tenth of a second per click keeps the run's start inside the select animation.
    auto click = [&](const std::string& path) {
      EXPECT_TRUE(engine::UI::ClickPath(kMenu + path)) << path;
      RunSeconds(0.1, dt);
    };
    click("Tabs/Characters");
    click("Characters/Next");
    click("Characters/Next");
    ASSERT_EQ(TextAt("Characters/Name"), "Bruno");
    click("Characters/Select");
    GameFSM* fsm = Machine();
    ASSERT_TRUE(fsm->currentInstancedPogo);
    // The condition the test depends on: if the pogo were already visible here, the animation
    // would be over and the run would not be started during it.
    ASSERT_FALSE(fsm->currentInstancedPogo->activeSelf()) << "the select animation plays";
    click("Tabs/Home");
    click("Home/Play");
    ASSERT_EQ(fsm->currentState, &fsm->playState);
    const float end = engine::Time::time() + 8.f;
    int frames = 0;
    // Goes on until the run leaves its play state or eight seconds of game time have passed,
    // checking the three objects before every frame.
    while (engine::Time::time() < end && fsm->currentState == &fsm->playState) {
      // Checked first because the next three lines go through these references, and one of the
      // objects could have been destroyed during the run.
      ASSERT_TRUE(fsm->currentInstancedCharacter && fsm->currentInstancedPogo && fsm->player);
      ASSERT_TRUE(fsm->currentInstancedCharacter->activeInHierarchy()) << "rider, frame " << frames;
      ASSERT_TRUE(fsm->currentInstancedPogo->activeInHierarchy()) << "pogo, frame " << frames;
      ASSERT_TRUE(fsm->player->gameObject()->activeInHierarchy()) << "jumper, frame " << frames;
      RunFrames(1, dt);
      ++frames;
    }
    // Guards against a run that ends at once and so checks next to nothing: at 60 frames a second
    // more than 120 frames have to pass.
    EXPECT_GT(frames, int(2.0 / dt)) << "the run went on past the release";
  }
}
