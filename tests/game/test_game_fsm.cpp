// The game state machine in the real game scene: character slide-ins, the camera table, what a
// retry saves, the tutorial path, the reminders and the failure and item handlers.
#include "tests/game/GameSceneFixture.h"

#include "engine/UI.h"

#include <chrono>

#include "engine/Camera.h"
#include "engine/Log.h"
#include "assets/GameUIScene.h"
#include "game/GameUI.h"
#include "scenery/ItemPicker.h"
#include "services/Notifications.h"
#include "tests/support/FakeNotificationManager.h"
#include "ui/TutorialScript.h"

namespace {

using SubMenu = StartMenuWindow::SubMenu;

// The fixture for the state machine tests. Its helpers bring the game to the start menu and read
// or write the five virtual camera priorities as one value, so a test can compare a whole camera
// setup at once.
class GameFSMTest : public GameSceneTest {
 protected:
  // Completes the tutorial before the start, because without it the machine goes to the tutorial
  // state and never enters the start menu. The checks inside are non-fatal since the method
  // returns a value, so a failed start comes back as null and each caller asserts on the result
  // before using it.
  GameFSM* StartInMenu() {
    Progression::CompleteTutorial();
    GameFSM* fsm = StartGame();
    EXPECT_NE(fsm, nullptr);
    if (fsm) {
      EXPECT_EQ(fsm->currentState, &fsm->startState);
    }
    return fsm;
  }
  // The field order is the order of the brace lists in the tests: {0, 0, 1, 0, 0} means that only
  // the character camera has priority 1. The defaulted comparison lets one EXPECT_EQ cover all
  // five.
  struct Priorities {
    int intro, gameplay, character, select, pogo;
    bool operator==(const Priorities&) const = default;
  };
  static Priorities Of(GameFSM* f) {
    return {f->vcameraIntro->Priority, f->vcameraGameplay->Priority, f->vcameraCharacter->Priority,
            f->vcameraSelect->Priority, f->vcameraPogo->Priority};
  }
  // Gives all five cameras the same number before an action. With a number no handler writes, such
  // as 7, a camera that was left alone can be told from one that was set to 0 or 1.
  static void SetAll(GameFSM* f, int v) {
    for (auto* c : {f->vcameraIntro.get(), f->vcameraGameplay.get(), f->vcameraCharacter.get(), f->vcameraSelect.get(),
                    f->vcameraPogo.get()})
      c->Priority = v;
  }
};

TEST_F(GameFSMTest, BrowsingTwiceQuicklySlidesEachOldCharacterOutAndDestroysItAfterItsOwnReplacement) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  // Held by handle, which turns false when its object is destroyed; the checks on lifetime below
  // rely on that, and a raw pointer could not tell.
  engine::Handle<engine::GameObject> a = fsm->currentInstancedCharacter;
  ASSERT_TRUE(a);
  EXPECT_EQ(a->transform()->localPosition().z, 0.f);

  // The event carries only its name, so the id to show has to be selected before it is raised.
  StartMenuWindow::SetSelectedCharacter("sanic");
  Raise("Menu.NextChar");
  engine::Handle<engine::GameObject> b = fsm->currentInstancedCharacter;
  ASSERT_TRUE(b);
  ASSERT_NE(a.get(), b.get());
  EXPECT_EQ(b->transform()->localPosition().z, -2.f) << "the next one comes in from z -2";
  EXPECT_EQ(b->transform()->parent(), fsm->hipsTarget.get());
  // The launch script and its hit box keep their own references to the character, the pogo and the
  // ragdoll. They have to move to the new objects in the same call, or a run would drive the
  // character that is sliding out.
  EXPECT_EQ(fsm->launchScript->character.get(), fsm->characterController.get());
  EXPECT_EQ(fsm->launchScript->jumper.get(), fsm->currentInstancedPogo.get());
  EXPECT_EQ(fsm->launchScript->hitbox->ragDollScript.get(), fsm->characterController->ragDoll.get());
  RunSeconds(0.2);
  StartMenuWindow::SetSelectedCharacter("bruno");
  Raise("Menu.NextChar");
  engine::Handle<engine::GameObject> c = fsm->currentInstancedCharacter;
  RunSeconds(0.6);
  // At this point 0.8 s have passed since a was replaced and 0.6 s since b was. The slides are
  // over, yet both old characters still exist, so their positions can be read.
  EXPECT_NEAR(a->transform()->localPosition().z, 2.f, 1e-4) << "the old one slid out to z +2";
  EXPECT_NEAR(b->transform()->localPosition().z, 2.f, 1e-4);
  EXPECT_NEAR(c->transform()->localPosition().z, 0.f, 1e-4) << "the new one slid in to z 0";
  // a was replaced at t = 0, b at t = 0.2: each goes 1.5 s after its own replacement.
  RunSeconds(1.45 - 0.8);
  EXPECT_TRUE(a);
  // This takes the clock from 1.45 s to 1.55 s, past the end of a at 1.5 s but short of the end of
  // b at 1.7 s. The next step reaches 1.75 s and passes that too. One timer shared by both would
  // fail one of these checks.
  RunSeconds(0.1);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  RunSeconds(0.2);
  EXPECT_FALSE(b);
  EXPECT_TRUE(c);

  // The previous character comes in from z +2 and pushes the old one to z -2.
  StartMenuWindow::SetSelectedCharacter("zelka");
  Raise("Menu.PrevChar");
  engine::Handle<engine::GameObject> d = fsm->currentInstancedCharacter;
  EXPECT_EQ(d->transform()->localPosition().z, 2.f);
  // Long enough for the slide to finish, but less than the 1.5 s after which c is destroyed, so c
  // can still be measured.
  RunSeconds(0.6);
  EXPECT_NEAR(c->transform()->localPosition().z, -2.f, 1e-4);
  EXPECT_NEAR(d->transform()->localPosition().z, 0.f, 1e-4);
}

TEST_F(GameFSMTest, ReloadCurrentCharacterReplacesAtOnceOnlyWhenTheBrowsedOneIsNotTheCurrent) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  engine::Handle<engine::GameObject> current = fsm->currentInstancedCharacter;
  fsm->ReloadCurrentCharacter();
  EXPECT_EQ(fsm->currentInstancedCharacter.get(), current.get()) << "browsed = current: nothing";
  // Browsing changes the character on show but not the stored current one, so from here the two
  // differ and the reload has something to replace.
  StartMenuWindow::SetSelectedCharacter("kiki");
  Raise("Menu.NextChar");
  engine::Handle<engine::GameObject> browsed = fsm->currentInstancedCharacter;
  fsm->ReloadCurrentCharacter();
  EXPECT_NE(fsm->currentInstancedCharacter.get(), browsed.get());
  // Already at z 0 before any frame has run: this replacement has no slide, whereas
  // "Menu.NextChar" starts at z -2.
  EXPECT_EQ(fsm->currentInstancedCharacter->transform()->localPosition().z, 0.f);
  // The handle of a destroyed object is checked only after a frame has run, not straight after the
  // call.
  RunFrames(1);
  EXPECT_FALSE(browsed) << "a quick replace destroys at once";
}

TEST_F(GameFSMTest, NextPogoReplacesThePogoUnderTheCharacter) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  engine::Handle<engine::GameObject> old = fsm->currentInstancedPogo;
  StartMenuWindow::SetSelectedPogo("pogo03");
  // Cleared so that the message looked for below can only come from this event and not from the
  // start of the game.
  log_->Clear();
  Raise("Menu.NextPogo");
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "HandleNextPogo "));
  ASSERT_TRUE(fsm->currentInstancedPogo);
  EXPECT_NE(fsm->currentInstancedPogo.get(), old.get());
  EXPECT_EQ(fsm->launchScript->jumper.get(), fsm->currentInstancedPogo.get());
  // The pogo hangs below the character in the hierarchy, so it moves along when the character
  // slides.
  EXPECT_TRUE(fsm->currentInstancedPogo->transform()->IsChildOf(fsm->currentInstancedCharacter->transform()));
  RunFrames(1);
  EXPECT_FALSE(old);
}

TEST_F(GameFSMTest, CameraPriorityTable) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  EXPECT_EQ(Of(fsm), (Priorities{1, 0, 0, 0, 0})) << "scene start";
  auto* menu = engine::FindObjectOfType<StartMenuWindow>();
  ASSERT_NE(menu, nullptr);

  // One line of the camera table: what happens and the priorities expected right after it. The
  // actions capture the menu and the fixture by reference, so they are valid only inside this
  // test.
  struct Row {
    const char* situation;
    std::function<void()> act;
    Priorities expected;
  };
  // The rows run in order on one machine, so the sub-menu left by one row is where the next
  // begins. The priorities do not carry over, because they are overwritten before each row.
  const std::vector<Row> rows = {
      {"sub-menu Characters", [&] { Raise("Menu.PressChar"); }, {0, 0, 1, 0, 0}},
      {"sub-menu Home", [&] { Raise("Menu.PressHome"); }, {1, 0, 0, 0, 0}},
      {"sub-menu Pogos", [&] { Raise("Menu.PressPogo"); }, {0, 0, 0, 0, 1}},
      {"sub-menu Scenes", [&] { Raise("Menu.PressScene"); }, {1, 0, 0, 0, 0}},
      {"back from a selector", [&] {
         // A selector is opened first so that there is something to go back from; only the
         // priorities after the second event are compared.
         Raise("Menu.PressChar");
         Raise("Menu.PressBack");
       }, {1, 0, 0, 0, 0}},
      {"a character selected", [&] { Raise("Menu.SelectedCharacter"); }, {0, 0, 0, 1, 0}},
      {"select animation ended on Home",
       [&] {
         // The sub-menu is written directly instead of through its menu event. That event sets the
         // cameras itself, and the row could then pass without the end of the animation doing
         // anything.
         menu->currentSubMenu = SubMenu::Home;
         CharacterController::Event_OnEndSelectAnimation.Invoke();
       },
       {1, 0, 0, 0, 0}},
      {"select animation ended on Characters",
       [&] {
         menu->currentSubMenu = SubMenu::Characters;
         CharacterController::Event_OnEndSelectAnimation.Invoke();
       },
       {0, 0, 1, 0, 0}},
      {"select animation ended on Pogos",
       [&] {
         menu->currentSubMenu = SubMenu::Pogos;
         CharacterController::Event_OnEndSelectAnimation.Invoke();
       },
       {0, 0, 0, 0, 1}},
      {"select animation ended on Scenes",
       [&] {
         // On Scenes the end of the animation sets all five cameras to 0, unlike opening that
         // sub-menu, which gives the intro camera 1.
         menu->currentSubMenu = SubMenu::Scenes;
         CharacterController::Event_OnEndSelectAnimation.Invoke();
       },
       {0, 0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    // From 7 everywhere, a 0 in the expected row proves that the handler wrote it. Without this, a
    // value left over from the row before could pass for a result.
    SetAll(fsm, 7);
    row.act();
    EXPECT_EQ(Of(fsm), row.expected) << row.situation;
  }
  // A sub-menu value outside the four members changes nothing.
  SetAll(fsm, 7);
  // The cast makes a value that no sub-menu has. Five sevens afterwards show that the handler has
  // no fallback that touches a camera.
  StartMenuWindow::OnChangeState.Invoke(SubMenu(9));
  EXPECT_EQ(Of(fsm), (Priorities{7, 7, 7, 7, 7}));

  // Selecting hides the pogo until the select animation ends.
  Raise("Menu.SelectedCharacter");
  EXPECT_FALSE(fsm->currentInstancedPogo->activeSelf());
  CharacterController::Event_OnEndSelectAnimation.Invoke();
  EXPECT_TRUE(fsm->currentInstancedPogo->activeSelf());

  // Run start keeps the character camera as it is; the end of a select animation during a run
  // goes back to the gameplay camera.
  SetAll(fsm, 7);
  Raise("Menu.Start");
  EXPECT_EQ(Of(fsm), (Priorities{0, 1, 7, 0, 0})) << "run start";
  SetAll(fsm, 7);
  // The same event as in the menu rows, but none of them expects the gameplay camera at 1. The
  // handler therefore has to look at the state of the machine as well as at the sub-menu.
  CharacterController::Event_OnEndSelectAnimation.Invoke();
  EXPECT_EQ(Of(fsm), (Priorities{0, 1, 0, 0, 0})) << "select animation ended in play";
}

TEST_F(GameFSMTest, RetryAfterTwelveJumpsAddsEighteenHundredAndReloads) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  // The totals start at values other than zero so that adding can be told from overwriting: 500 +
  // 1800 gives 2300, while a plain store would leave 1800.
  GameSession::SetTotalScore(500);
  GameSession::SetTotalJumps(7);
  GameSession::SetTotalSessions(2);
  Raise("Menu.Start");
  // The counts are set by hand, with no take-off performed. The record of 12 checked below must
  // therefore be stored by the retry itself and not jump by jump.
  Session()->currentJumps = 12;
  Session()->currentItems = 3;
  engine::Handle<GameFSM> old(fsm);
  Raise("Menu.Retry");
  EXPECT_EQ(GameSession::TotalScore(), 500 + 1800);
  EXPECT_EQ(GameSession::TotalJumps(), 7 + 12);
  EXPECT_EQ(GameSession::TotalItems(), 3);
  EXPECT_EQ(GameSession::TotalSessions(), 3);
  EXPECT_EQ(GameSession::MaxJumps(), 12);
  EXPECT_TRUE(GameUI::Instance()->IsTransitionCovering());
  // The old machine has to be gone before the next wait, so that the start state found there
  // belongs to the machine of the new scene.
  ASSERT_TRUE(RunUntil([&] { return !old; }, 3.0)) << "the game scene is reloaded";
  ASSERT_TRUE(RunUntil([&] { return Machine() && Machine()->currentState == &Machine()->startState; }, 5.0));
}

TEST_F(GameFSMTest, ABurstOfRetriesActsOnce) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  Raise("Menu.Start");
  Session()->currentJumps = 4;
  // The failure is raised directly, so the test reaches game over without having to steer the
  // jumper into a crash.
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  ASSERT_EQ(fsm->currentState, &fsm->gameoverState);
  RunSeconds(5.1);  // the retry panel comes 5 s after the crash
  engine::Handle<GameFSM> old(fsm);
  log_->Clear();
  // Ten clicks on RETRY within a second, with raised events and a rewind among them, and more
  // of them while the old scene is going and the new one starts.
  auto* retry = engine::GameObject::Find("GameUI/Canvas/GameOver/RetryPanel/Retry");
  ASSERT_NE(retry, nullptr);
  const int jumpsAtRetry = Session()->currentJumps;  // the jumper went on bouncing meanwhile
  // The ten passes take one second. Besides the ten clicks, "Menu.Retry" is raised on passes 0, 3,
  // 6 and 9, and the rewind comes on pass 5, when a retry is already under way.
  for (int i = 0; i < 10; ++i) {
    engine::UI::ClickPath("GameUI/Canvas/GameOver/RetryPanel/Retry");
    if (i % 3 == 0) Raise("Menu.Retry");
    if (i == 5) Raise("Menu.Rewind");
    RunSeconds(0.1);
  }
  // This is a plain pointer into the old scene, so it is read before the wait below, during which
  // that scene is destroyed.
  EXPECT_FALSE(retry->GetComponent<engine::Button>()->interactable) << "the control is used up";
  // The condition has a side effect: each time it is evaluated it raises another retry, so the
  // requests go on right up to the moment the old machine disappears.
  ASSERT_TRUE(RunUntil([&] {
    Raise("Menu.Retry");
    return !old;
  }, 3.0));
  ASSERT_TRUE(RunUntil([&] { return Machine() && Machine()->currentState == &Machine()->startState; }, 5.0));
  // The stored totals, the analytics event and the log line each have to show one retry, however
  // many requests were made. A second save would count the session and its jumps twice.
  EXPECT_EQ(GameSession::TotalSessions(), 1);
  EXPECT_EQ(GameSession::TotalJumps(), jumpsAtRetry);
  EXPECT_EQ(analytics->Named("g_over").size(), 1u);
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "PRESS RETRY"), 1);
  // The control may not be found in the new scene, which is accepted; if it is found, it must be
  // usable again.
  EXPECT_TRUE(engine::GameObject::Find("GameUI/Canvas/GameOver/RetryPanel/Retry") == nullptr ||
              engine::GameObject::Find("GameUI/Canvas/GameOver/RetryPanel/Retry")->GetComponent<engine::Button>()->interactable)
      << "the new game scene's control is fresh";
}

// A stored current id the catalogue does not know (or a locked one) would leave the start screen
// covered, a run without a jumper or a rider without a pogo: the game starts on the default and
// corrects the stored file.
TEST_F(GameFSMTest, StoredCurrentIdsTheCatalogueDoesNotHoldFallBackToTheDefaults) {
  // Each case stores one id under one key. The flag says whether the start must log a warning,
  // which goes together with the stored id being replaced.
  struct Case {
    const char* key;
    const char* stored;
    const char* expected;  // what the store holds after the start
    bool warned;
  } cases[] = {
      {"CUR_SCENE", "moon_map", "beach_map", true},
      {"CUR_CHAR", "ghost", "zelka", true},
      {"CUR_POGO", "POGO02", "pogo01", true},  // another letter case, though "pogo02" is unlocked
      {"CUR_CHAR", "astra", "zelka", true},    // in the catalogue but locked
      {"CUR_POGO", "pogo02", "pogo02", false},  // known and unlocked: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
    // Gives each case a fresh fixture inside one test. The framework has already called SetUp once
    // and calls TearDown once at the end, so tearing down first keeps the calls paired.
    TearDown();
    SetUp();
    engine::PrefsStore& store = UseDiskPrefs();
    // Emptied first, so that the two ids a case does not set cannot add a problem of their own.
    store.DeleteAll();
    Progression::CompleteTutorial();
    // Unlocked in every case: the last one needs it to be kept, and for "POGO02" it leaves the
    // letter case as the only reason to refuse the id.
    Progression::UnlockPogo("pogo02");
    engine::PlayerPrefs::SetString(c.key, c.stored);
    store.Save();
    GameFSM* fsm = StartGame();
    ASSERT_NE(fsm, nullptr);
    EXPECT_EQ(fsm->currentState, &fsm->startState);
    // The search includes the quotes around the id, so it finds only a message that names the
    // stored value in full.
    EXPECT_EQ(log_->Count(engine::LogLevel::Warning, std::string("'") + c.stored + "'"), c.warned ? 1 : 0);
    // The start screen uncovers, a character rides a pogo.
    ASSERT_TRUE(RunUntil([&] { return !GameUI::Instance()->IsTransitionCovering(); }, 5.0));
    EXPECT_EQ(Blackboard::Instance()->loadedScene, Progression::GetCurrentScene());
    ASSERT_TRUE(fsm->currentInstancedCharacter);
    ASSERT_TRUE(fsm->currentInstancedPogo);
    EXPECT_EQ(fsm->currentInstancedPogo->transform()->parent()->gameObject()->name(), "JumperParent");
    // The file on disk holds the corrected id (once the writer has put it there).
    ASSERT_TRUE(store.Flush());
    // A second store reads the folder anew, so the check sees what is on disk and not what the
    // running game holds in memory. The default "(none)" would show up if the key were missing.
    engine::PrefsStore reread(DataDir());
    EXPECT_EQ(reread.GetString(c.key, "(none)"), c.expected);
  }
}

// A damaged store may hold a huge stored id with control bytes in it: the warning shows a clipped,
// printable piece of it, and the game still starts on the default.
TEST_F(GameFSMTest, AHugeStoredIdIsLoggedClipped) {
  std::string huge = "ghost";
  // The zero byte is appended as a single character, since a string literal would end there. The
  // id becomes 5 + 1 + 300000 = 300006 bytes long.
  huge += '\0';
  huge += std::string(300000, 'x');
  engine::PrefsStore& store = UseDiskPrefs();
  Progression::CompleteTutorial();
  // All three keys get the same bad id, and each must be reported once, hence the count of 3
  // below.
  for (const char* key : {"CUR_CHAR", "CUR_SCENE", "CUR_POGO"}) engine::PlayerPrefs::SetString(key, huge);
  store.Save();
  GameFSM* fsm = StartGame();
  ASSERT_NE(fsm, nullptr);
  EXPECT_EQ(log_->Count(engine::LogLevel::Warning, "Progression: the stored current"), 3);
  // Every captured line is checked, not only the three warnings, so the id may not slip into the
  // log through another message either. The failure text is cut to 200 characters for the same
  // reason.
  for (const engine::LogCapture::Line& line : log_->Lines()) {
    EXPECT_LT(line.text.size(), 400u) << line.text.substr(0, 200);
    EXPECT_EQ(line.text.find('\0'), std::string::npos) << line.text.substr(0, 200);
  }
  EXPECT_EQ(Progression::GetCurrentCharacter(), "zelka");
  EXPECT_EQ(Progression::GetCurrentScene(), "beach_map");
  EXPECT_EQ(Progression::GetCurrentPogo(), "pogo01");
}

TEST_F(GameFSMTest, FiveJumpAchievementOnlyWhenSignedInAndAboveFour) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  struct Case {
    int jumps;
    bool authed;
    size_t achievements;
    size_t scores;
  };
  // Five jumps while signed in give an achievement and a score, four give only the score, and five
  // without a sign-in give neither.
  for (const Case c : {Case{5, true, 1, 1}, Case{4, true, 0, 1}, Case{5, false, 0, 0}}) {
    // A new fake for each case starts with empty lists, so the sizes below count this case alone.
    // It has to be handed to the service again, or the game would go on using the previous one.
    social = std::make_shared<FakeSocialService>();
    social->signedIn = c.authed;
    GooglePlayServices::UseService(social);
    log_->Clear();
    Blackboard::Instance()->ResetSession();
    Session()->currentJumps = c.jumps;
    // Called directly, without a retry, so the scene is not reloaded and the same machine serves
    // all three cases.
    fsm->SaveProgression();
    EXPECT_EQ(social->achievements.size(), c.achievements) << c.jumps << " jumps, signed in " << c.authed;
    EXPECT_EQ(log_->Contains(engine::LogLevel::Error, "TRY TO ReportAchievement 5 jumps"), c.achievements > 0);
    EXPECT_EQ(social->scores.size(), c.scores);
    if (c.scores) {
      // Compared with the stored total and not with a fixed number, because the total keeps
      // growing from case to case.
      EXPECT_EQ(social->scores.back().second, GameSession::TotalScore()) << "the lifetime score";
    }
  }
}

TEST_F(GameFSMTest, WithoutTheTutorialATutorialRunStartsOneAndAHalfSecondsAfterInitialisation) {
  // The scene is built here without StartInMenu, which would complete the tutorial and so skip the
  // path under test.
  BuildScene(GameScene::kName);
  GameFSM* fsm = Machine();
  ASSERT_NE(fsm, nullptr);
  ASSERT_TRUE(RunUntil([&] { return fsm->IsSubscribed(); }, 4.0));
  EXPECT_EQ(fsm->currentState, nullptr);
  EXPECT_TRUE(fsm->tutorialScript->isInit);
  // 1.4 s and then 0.2 s more put the two checks at 1.4 s and 1.6 s, on either side of the 1.5 s
  // delay.
  RunSeconds(1.4);
  EXPECT_EQ(fsm->currentState, nullptr) << "the start menu is never shown";
  RunSeconds(0.2);
  EXPECT_EQ(fsm->currentState, &fsm->tutorialState);
  EXPECT_NE(Session(), nullptr);
  EXPECT_FALSE(GameUI::Instance()->startWindow->gameObject()->activeSelf());
}

TEST_F(GameFSMTest, InitialisationReplacesTheRemindersByTwoNewOnes) {
  Progression::CompleteTutorial();
  FakeNotificationManager* manager = nullptr;
  // Set before the hub is asked for, because creating the hub is what calls the factory. The
  // lambda stores the new manager in the local pointer, through which the test reads it later.
  GameNotificationManager::SetFactory([&](engine::GameObject& go) { return manager = go.AddComponent<FakeNotificationManager>(); });
  Blackboard* bb = Blackboard::Instance();
  ASSERT_NE(manager, nullptr) << "the hub's scene data adds the app's manager";
  RunFrames(1);
  // A reminder left from earlier. With it in place, two pending entries at the end mean that the
  // old one was cancelled and not merely joined by new ones.
  bb->notifs->SendNotification("old", "old", std::chrono::system_clock::now());
  // Taken before the start, so no delivery time can be earlier than this plus its delay. The
  // one-minute margin above it allows for the real time the start takes.
  const auto before = std::chrono::system_clock::now();
  StartGame();
  // The factory is static and holds a reference to a local variable, so it is taken out before the
  // test ends.
  GameNotificationManager::SetFactory(nullptr);
  EXPECT_EQ(manager->cancelAllCalls, 1);
  ASSERT_EQ(manager->Pending().size(), 2u);
  for (const auto& p : manager->Pending()) {
    EXPECT_EQ(p.notification->title, "BOUNDLE");
    EXPECT_EQ(p.notification->body, "Hey! Do you wanna jump?");
    EXPECT_EQ(p.notification->group, "game_channel0");
    EXPECT_FALSE(p.notification->badgeNumber.has_value());
    EXPECT_FALSE(p.reschedule);
  }
  using std::chrono::hours;
  using std::chrono::minutes;
  EXPECT_GE(manager->Pending()[0].notification->deliveryTime, before + hours(1));
  EXPECT_LT(manager->Pending()[0].notification->deliveryTime, before + hours(1) + minutes(1));
  EXPECT_GE(manager->Pending()[1].notification->deliveryTime, before + hours(24));
  EXPECT_LT(manager->Pending()[1].notification->deliveryTime, before + hours(24) + minutes(1));
}

TEST_F(GameFSMTest, FailureContextChoosesTheEffectsAndItemsAndJumpsCountOnlyWithASession) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  // No session yet: nothing is counted.
  Blackboard::Instance()->currentSession.reset();
  // Both events are raised while there is no session, so their handlers must cope with a null one.
  // The pickup is still logged, and neither creates a session.
  Launch::OnPerformedJump.Invoke();
  log_->Clear();
  ItemPicker::OnPickedItem.Invoke(Item::ItemType::Item2);
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Error, "PICKED ITEM OF TYPE Item2"));
  EXPECT_EQ(Session(), nullptr);

  Raise("Menu.Start");
  // The same kind of event now counts, because "Menu.Start" has made a session.
  ItemPicker::OnPickedItem.Invoke(Item::ItemType::Item3);
  EXPECT_EQ(Session()->currentItems, 1);
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::Burn);
  EXPECT_EQ(fsm->currentState, &fsm->gameoverState);
  EXPECT_TRUE(fsm->burnPlayer->IsPlaying());
  EXPECT_FALSE(fsm->diePlayer->IsPlaying());
  // A second failure while already in game over changes nothing.
  HitBox::OnFailedJump.Invoke(HitCollider::HitContext::None);
  EXPECT_FALSE(fsm->diePlayer->IsPlaying());
}

TEST_F(GameFSMTest, SelectingASceneUnderTheTransitionReplacesTheContentScene) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  auto* menu = engine::FindObjectOfType<StartMenuWindow>();
  Raise("Menu.PressScene");
  EXPECT_EQ(menu->CurrentSubMenu(), SubMenu::Scenes);
  StartMenuWindow::SetSelectedScene("volcano_map");
  Raise("Menu.SelectedScene");
  EXPECT_TRUE(GameUI::Instance()->IsTransitionCovering());
  EXPECT_EQ(fsm->vcameraIntro->Priority, 1) << "the intro camera stays";
  ASSERT_TRUE(RunUntil([] { return engine::SceneManager::GetSceneByName("volcano_map") != nullptr; }, 4.0));
  // The new content scene is present before the old one is gone; the old one is looked for only
  // after two more frames.
  RunFrames(2);
  EXPECT_EQ(engine::SceneManager::GetSceneByName("beach_map"), nullptr);
  EXPECT_EQ(Blackboard::Instance()->loadedScene, "volcano_map");
  // The full length of the transition plus a small margin, counted from when the new scene is in
  // place.
  RunSeconds(GameUIScene::kTransitionSeconds + 0.05);
  EXPECT_FALSE(GameUI::Instance()->IsTransitionCovering());
  EXPECT_EQ(fsm->vcameraIntro->Priority, 1);
}

TEST_F(GameFSMTest, DestroyingTheMachineRemovesItsSubscriptions) {
  GameFSM* fsm = StartInMenu();
  ASSERT_NE(fsm, nullptr);
  // The counts are taken while the machine is alive and compared as a difference, since other
  // objects may listen to the same events. Each must drop by exactly one.
  const int jumps = Launch::OnPerformedJump.Count();
  const int fails = HitBox::OnFailedJump.Count();
  const int starts = Blackboard::Instance()->events->runtimeEvents.at("Menu.Start")->ListenerCount();
  // The event objects outlive the machine, so a listener left behind would be called on a
  // destroyed object by the last line of this test.
  engine::Destroy(fsm->gameObject());
  RunFrames(1);
  EXPECT_EQ(Launch::OnPerformedJump.Count(), jumps - 1);
  EXPECT_EQ(HitBox::OnFailedJump.Count(), fails - 1);
  EXPECT_EQ(Blackboard::Instance()->events->runtimeEvents.at("Menu.Start")->ListenerCount(), starts - 1);
  Raise("Menu.Start");  // nobody is left to hear it
}

}  // namespace
