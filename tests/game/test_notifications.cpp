// Reminders: the channels, the two reminders every start and retry leave, and the desktop
// manager's file in the data directory (atomic rewrites, missed reminders expiring, delivery).
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "services/DesktopNotificationManager.h"
#include "services/Notifications.h"
#include "tests/game/GameSceneFixture.h"
#include "tests/support/FakeNotificationManager.h"

using std::chrono::hours;
using std::chrono::minutes;
using Clock = std::chrono::system_clock;

namespace {

// Drives the reminder code at three levels: the whole game with the desktop manager plugged in
// through a factory, a Notifications component beside a fake manager, and the desktop manager
// alone with a prepared file. Requests go from game events through Notifications to the manager,
// which keeps a pending list and mirrors it on disk. The tests compare that list, the file, the
// raised events and the log. The factory is shared by all scenes, so it has to be set before the
// game starts and cleared afterwards.
class NotificationsTest : public GameSceneTest {
 protected:
  // The factory is cleared before the base teardown because its lambda captures this fixture; left
  // in place, a later scene would call into a destroyed object.
  void TearDown() override {
    GameNotificationManager::SetFactory(nullptr);
    GameSceneTest::TearDown();
  }
  // Reads the file afresh on each call. A missing or malformed file makes the parser throw, which
  // fails the test instead of passing as an empty list.
  nlohmann::json File() {
    std::ifstream in(DataDir() / DesktopNotificationManager::kFileName);
    return nlohmann::json::parse(in);
  }
};

TEST_F(NotificationsTest, ThreeRetriesLeaveExactlyTwoRemindersFromTheLastOne) {
  // Has to be set before StartGame, since the scene asks the factory for its manager while it
  // comes up. The data directory is filled in before the manager is returned, so the manager
  // cannot start on another folder.
  GameNotificationManager::SetFactory([this](engine::GameObject& go) {
    auto* m = go.AddComponent<DesktopNotificationManager>();
    m->dataDir = DataDir();
    return m;
  });
  Progression::CompleteTutorial();
  ASSERT_NE(StartGame(), nullptr);
  auto* manager = Blackboard::Instance()->GetComponent<DesktopNotificationManager>();
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(manager->Channels().size(), 3u);
  EXPECT_EQ(manager->Channels()[0].id, "game_channel0");
  EXPECT_EQ(manager->Channels()[0].name, "Default Game Channel");
  EXPECT_EQ(manager->Channels()[0].description, "Generic notifications");
  EXPECT_EQ(manager->Channels()[1].id, "news_channel2");
  EXPECT_EQ(manager->Channels()[2].id, "reminder_channel1");

  Clock::time_point lastRetry;
  for (int i = 0; i < 3; ++i) {
    // The handle turns false once the old machine is destroyed. Waiting for that first keeps the
    // second wait from being met by the machine that is about to go.
    engine::Handle<GameFSM> old(Machine());
    Raise("Menu.Start");
    // Taken just before the retry and overwritten each round, so only the third retry's time is
    // left to compare with.
    lastRetry = Clock::now();
    Raise("Menu.Retry");
    ASSERT_TRUE(RunUntil([&] { return !old; }, 3.0));
    ASSERT_TRUE(RunUntil([&] { return Machine() && Machine()->currentState == &Machine()->startState; }, 5.0));
  }
  // One start and three retries would leave eight reminders if each did not replace the ones
  // before it. The loop below indexes two entries, so a wrong count has to stop the test here.
  ASSERT_EQ(manager->Pending().size(), 2u);
  // Pending is expected in this order, the one-hour reminder first. The minute of tolerance on
  // both sides absorbs the time between the clock reading and the scheduling.
  const Clock::time_point due[] = {lastRetry + hours(1), lastRetry + hours(24)};
  for (size_t i = 0; i < 2; ++i) {
    const GameNotification& n = *manager->Pending()[i].notification;
    EXPECT_EQ(n.title, "BOUNDLE");
    EXPECT_EQ(n.body, "Hey! Do you wanna jump?");
    EXPECT_EQ(n.group, "game_channel0");
    EXPECT_FALSE(n.badgeNumber);
    EXPECT_FALSE(manager->Pending()[i].reschedule);
    EXPECT_GE(n.deliveryTime, due[i] - minutes(1));
    EXPECT_LE(n.deliveryTime, due[i] + minutes(1));
  }
  // The same two are on disk, so they survive the game being closed.
  const nlohmann::json file = File();
  ASSERT_EQ(file.size(), 2u);
  for (const auto& e : file) {
    EXPECT_EQ(e["title"], "BOUNDLE");
    EXPECT_EQ(e["body"], "Hey! Do you wanna jump?");
    EXPECT_EQ(e["group"], "game_channel0");
  }
}

TEST_F(NotificationsTest, RequestsAreDroppedWithoutAManagerOrANotification) {
  auto* withNone = Make<Notifications>("NoManager");
  // A frame has to pass so that the component has started and looked for its manager before the
  // request is made.
  RunFrames(1);
  withNone->SendNotification("BOUNDLE", "text", Clock::now());  // nothing to drop it on: no crash
  EXPECT_FALSE(withNone->updatePendingNotifications);

  engine::GameObject* go = engine::GameObject::Create("WithFake");
  auto* fake = go->AddComponent<FakeNotificationManager>();
  auto* notifs = go->AddComponent<Notifications>();
  RunFrames(1);
  // Now a manager exists but hands out no notification, the second reason to drop a request.
  fake->createGivesNone = true;
  notifs->SendNotification("BOUNDLE", "text", Clock::now());
  EXPECT_TRUE(fake->Pending().empty());
  fake->createGivesNone = false;
  // Badge, reschedule flag and channel all differ from what the game's own reminders carry, so
  // each is shown to reach the pending entry.
  notifs->SendNotification("BOUNDLE", "text", Clock::now(), 3, true, "news_channel2");
  ASSERT_EQ(fake->Pending().size(), 1u);
  EXPECT_EQ(fake->Pending()[0].notification->group, "news_channel2");
  EXPECT_EQ(fake->Pending()[0].notification->badgeNumber, 3);
  EXPECT_TRUE(fake->Pending()[0].reschedule);

  // Cleared by hand so that only the delivery can set it again. Delivery does not set it at once
  // but in a following frame, hence the check on both sides of RunFrames.
  notifs->updatePendingNotifications = false;
  fake->Deliver(0);
  EXPECT_FALSE(notifs->updatePendingNotifications) << "one frame later";
  RunFrames(2);
  EXPECT_TRUE(notifs->updatePendingNotifications);
}

TEST_F(NotificationsTest, MissedRemindersExpireAtTheNextStartAndDueOnesAreDelivered) {
  const auto now = Clock::now();
  {
    auto past = std::make_shared<GameNotification>();
    *past = {7, "BOUNDLE", "missed", "game_channel0", now - hours(2), "", "", std::nullopt};
    auto soon = std::make_shared<GameNotification>();
    *soon = {8, "BOUNDLE", "Hey! Do you wanna jump?", "game_channel0", now + minutes(30), "", "", std::nullopt};
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the manager reads it.
    std::ofstream(DataDir() / DesktopNotificationManager::kFileName)
        << DesktopNotificationManager::Serialize({{past, false}, {soon, false}});
  }
  engine::GameObject* go = engine::GameObject::Create("Reminders");
  auto* manager = go->AddComponent<DesktopNotificationManager>();
  manager->dataDir = DataDir();
  int expired = 0, delivered = 0;
  // Both listeners are added before Initialize because expiry is raised during that call. The
  // counters' addresses serve as the listeners' keys.
  manager->LocalNotificationExpired.Add(&expired, [&](PendingNotification) { ++expired; });
  manager->LocalNotificationDelivered.Add(&delivered, [&](PendingNotification) { ++delivered; });
  manager->Initialize({{"game_channel0", "Default Game Channel", "Generic notifications"}});
  EXPECT_EQ(expired, 1);
  ASSERT_EQ(manager->Pending().size(), 1u);
  EXPECT_EQ(manager->Pending()[0].notification->id, 8);
  EXPECT_EQ(File().size(), 1u) << "the expired one is gone from the file";
  // The file held ids 7 and 8, so a new id has to lie above 8 even though the manager itself has
  // created nothing yet.
  EXPECT_GT(manager->CreateNotification()->id, 8) << "ids are never reused";

  // The time is passed in, so nothing has to wait: 31 minutes is just past the reminder due at 30.
  manager->DeliverDue(now + minutes(31));
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(manager->Pending().empty());
  // The file still exists and parses as an empty list; File would throw if it had been removed.
  EXPECT_TRUE(File().empty());
  EXPECT_TRUE(log_->Contains("Notification on 'Default Game Channel'"));
  EXPECT_TRUE(log_->Contains("BOUNDLE: Hey! Do you wanna jump?"));
}

TEST_F(NotificationsTest, ADamagedFileIsReportedOnceAndKeptAside) {
  // This is valid JSON, but the entry has only an id and a title. Missing fields count as damage
  // just as broken syntax would.
  std::ofstream(DataDir() / DesktopNotificationManager::kFileName) << R"([{"id": 1, "title": "BOUNDLE"}])";
  engine::GameObject* go = engine::GameObject::Create("Reminders");
  auto* manager = go->AddComponent<DesktopNotificationManager>();
  manager->dataDir = DataDir();
  manager->Initialize({});
  EXPECT_TRUE(manager->Pending().empty());
  EXPECT_EQ(log_->Count(engine::LogLevel::Error, "is damaged"), 1);
  int asides = 0;
  // The kept copy has a varying ending, so it is matched by the start of its name; exactly one may
  // exist.
  for (const auto& e : std::filesystem::directory_iterator(DataDir()))
    if (e.path().filename().string().rfind("notifications.json.damaged-", 0) == 0) ++asides;
  EXPECT_EQ(asides, 1);
}

}  // namespace
