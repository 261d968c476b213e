// Singletons (find, load or create; the quit rule; the existence cache) and the named UI event
// bus reached through the blackboard hub.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/UIEvents.h"
#include "game/Blackboard.h"
#include "tests/game/GameFixture.h"

// At namespace scope, so the full type name in the quit warning is just the class name.
class Jukebox : public Singleton<Jukebox> {
 public:
  int plays = 0;
};

namespace {

// The fromTemplate field tells the two ways of creation apart: a Lamp on a bare object keeps 0,
// while one built by the registered template has 1.
class Lamp : public Singleton<Lamp> {
 public:
  int fromTemplate = 0;
};
// Radio and Clock carry no data of their own. They are separate types because instance, quit flag
// and existence cache belong to a type, so a test can check one type while another is left alone.
class Radio : public Singleton<Radio> {};
class Clock : public Singleton<Clock> {};

using SingletonTest = GameTest;

// Covers the find step and the create step in turn. The second Instance() call must give the same
// pointer, and after the destruction the next call has to make a new object instead of handing out
// the old pointer.
TEST_F(SingletonTest, AdoptsTheObjectInTheSceneAndForgetsItWhenDestroyed) {
  Jukebox* placed = Make<Jukebox>("placed");
  EXPECT_EQ(Jukebox::Instance(), placed);
  EXPECT_EQ(Jukebox::Instance(), placed);
  engine::Destroy(placed->gameObject());
  // The frame lets the destruction take effect. The count of 1 at the end shows that only the
  // replacement is left.
  RunFrames(1);
  Jukebox* fresh = Jukebox::Instance();
  ASSERT_NE(fresh, nullptr);
  // The adopted object was called "placed", so the name "Jukebox" proves that this one was created
  // by Instance().
  EXPECT_EQ(fresh->gameObject()->name(), "Jukebox");
  EXPECT_EQ(engine::FindObjectsOfType<Jukebox>().size(), 1u);
}

// No template is registered under "Singleton/Radio" here and no Radio is in the scene, so
// Instance() falls through to its last step, a new object carrying the type's name.
TEST_F(SingletonTest, CreatesABareObjectNamedAfterTheType) {
  Radio* r = Radio::Instance();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->gameObject()->name(), "Radio");
  EXPECT_EQ(Radio::Instance(), r);
}

TEST_F(SingletonTest, BuildsTheSingletonTemplateWhenOneIsRegistered) {
  // The key is "Singleton/" followed by the type's name, so this template is picked up for Lamp
  // alone.
  engine::Resources::Register("Singleton/Lamp", [](engine::GameObject& root) {
    // The name differs from the type on purpose: the final check for "Lamp" shows that Instance()
    // renames what the template built.
    root.SetName("lamp template");
    root.AddComponent<Lamp>()->fromTemplate = 1;
  });
  Lamp* l = Lamp::Instance();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->fromTemplate, 1);
  EXPECT_EQ(l->gameObject()->name(), "Lamp");
}

// The duplicate error is thrown by the first lookup only. That lookup has already stored the first
// object when it throws, so the call after the catch returns it without an error.
TEST_F(SingletonTest, TwoObjectsOfTheTypeFailButTheFirstStaysTheInstance) {
  Clock* first = Make<Clock>("first");
  Make<Clock>("second");
  try {
    Clock::Instance();
    // FAIL() records the failure and returns from the test, so a missing exception can't slip past
    // the catch block.
    FAIL() << "expected the invalid-operation error";
  } catch (const std::logic_error& e) {
    // The whole text is compared, including the two spaces after the type's name.
    EXPECT_EQ(std::string(e.what()),
              "[Singleton] Clock  Something went really wrong - there should never be more than 1 singleton! "
              "Reopenning the scene might fix it.");
  }
  EXPECT_EQ(Clock::Instance(), first);
}

// HasInstance answers false, then false again from its cache although a Radio now exists, and true
// once a frame has moved the clock and a new search is made.
TEST_F(SingletonTest, HasInstanceNeverCreatesAndSearchesOncePerClockValue) {
  EXPECT_FALSE(Radio::HasInstance());
  EXPECT_TRUE(engine::FindObjectsOfType<Radio>().empty());
  // Made directly and not through Instance(), so nothing refreshes the cached answer.
  Make<Radio>("late");
  EXPECT_FALSE(Radio::HasInstance()) << "same clock value: the cached answer";
  RunFrames(1);
  EXPECT_TRUE(Radio::HasInstance());
}

TEST_F(SingletonTest, AfterQuitInstanceIsNoneWithAWarningAndHasInstanceIsFalse) {
  Jukebox* j = Jukebox::Instance();
  // Holds three outcomes: 0 if the callback never ran, 1 if it ran while the type still answered,
  // 2 if it ran too late.
  int before = 0;
  j->OnBeforeApplicationQuit.Add(&before, [&] { before = Jukebox::AppIsQuitting() ? 2 : 1; });
  engine_->Shutdown();
  EXPECT_EQ(before, 1) << "the pre-quit callback runs before the instance stops answering";
  EXPECT_TRUE(Jukebox::AppIsQuitting());
  EXPECT_EQ(Jukebox::Instance(), nullptr);
  EXPECT_TRUE(log_->Contains(engine::LogLevel::Warning,
                             "[Singleton] Instance 'Jukebox' already destroyed on application quit. Won't create "
                             "again - returning null."));
  EXPECT_FALSE(Jukebox::HasInstance());
  EXPECT_FALSE(Radio::AppIsQuitting()) << "the quit rule is kept per type";
}

// Component is a base of Jukebox, so that view works. Radio is unrelated, so the answer is null
// and not a wrongly typed pointer.
TEST_F(SingletonTest, InstanceAsViewsTheInstanceAsAnotherType) {
  EXPECT_NE(Jukebox::InstanceAs<engine::Component>(), nullptr);
  EXPECT_EQ(Jukebox::InstanceAs<Radio>(), nullptr);
}

// The hub carries a Persistent component, which keeps it through the load of "Next". Comparing
// pointers matters, because Instance() would quietly build another hub if the first were gone.
TEST_F(SingletonTest, PersistentObjectsSurviveASingleLoad) {
  engine::SceneManager::Register("Next", [](engine::Scene&) {});
  Blackboard* hub = Blackboard::Instance();
  ASSERT_NE(hub, nullptr);
  EXPECT_NE(hub->GetComponent<Persistent>(), nullptr);
  BuildScene("Next");
  EXPECT_EQ(Blackboard::Instance(), hub);
}

// --- the bus ---------------------------------------------------------------------------------

class Listener : public engine::Component {
 public:
  // Two counters and two methods on one target let the tests see whether a removal matches the
  // method as well as the target.
  int starts = 0, retries = 0;
  void OnStart() { ++starts; }
  void OnRetry() { ++retries; }
};

class EventBusTest : public GameTest {
 protected:
  // The order counts: the base fixture comes first, then the hub, because the bus is read from it.
  void SetUp() override {
    GameTest::SetUp();
    hub = Blackboard::Instance();
    bus = hub->events;
    l = Make<Listener>("listener");
  }
  Blackboard* hub = nullptr;
  UIEvents* bus = nullptr;
  Listener* l = nullptr;
};

TEST_F(EventBusTest, TheHubHoldsEveryDeclaredEvent) {
  ASSERT_NE(bus, nullptr);
  for (const char* name : {"Menu.Start", "Menu.Retry", "Menu.Rewind", "Menu.EndRewind", "Menu.SelectedCharacter",
                           "Menu.SelectedScene", "Menu.SelectedPogo", "Menu.NextChar", "Menu.PrevChar",
                           "Menu.NextPogo", "Menu.PrevPogo", "Menu.PressHome", "Menu.PressBack", "Menu.PressPlay",
                           "Menu.PressChar", "Menu.PressScene", "Menu.PressPogo", "Tutorial.End"})
    EXPECT_EQ(bus->runtimeEvents.count(name), 1u) << name;
  // The list above has 18 names, so this total also shows that the hub registers no event beyond
  // them.
  bus->ViewAllEvents();
  EXPECT_TRUE(log_->Contains("MANU EVENTS 18"));
}

TEST_F(EventBusTest, ListenerOnAnUndeclaredNameCreatesTheEvent) {
  // The last argument decides what happens to an unknown name: true registers it, false leaves the
  // bus as it was.
  bus->AddListener("Menu.Custom", l, &Listener::OnStart, true);
  bus->RaiseEventWithName("Menu.Custom");
  EXPECT_EQ(l->starts, 1);
}

TEST_F(EventBusTest, ListenerWithoutCreateOnAnUndeclaredNameIsIgnored) {
  bus->AddListener("Menu.Custom", l, &Listener::OnStart, false);
  bus->RaiseEventWithName("Menu.Custom");
  EXPECT_EQ(l->starts, 0);
  EXPECT_EQ(bus->runtimeEvents.count("Menu.Custom"), 0u);
}

// The event holds OnStart, OnStart, OnRetry. The first raise gives 2 starts and 1 retry; removing
// OnStart drops both copies, so the second raise adds only a retry.
TEST_F(EventBusTest, AddedTwiceCalledTwiceAndOneRemovalTakesEveryCopy) {
  bus->AddListener("Menu.Start", l, &Listener::OnStart, true);
  bus->AddListener("Menu.Start", l, &Listener::OnStart, true);
  bus->AddListener("Menu.Start", l, &Listener::OnRetry, true);
  bus->RaiseEventWithName("Menu.Start");
  EXPECT_EQ(l->starts, 2);
  EXPECT_EQ(l->retries, 1);
  bus->RemoveListener("Menu.Start", NamedEvent::Listener(l, &Listener::OnStart));
  bus->RaiseEventWithName("Menu.Start");
  EXPECT_EQ(l->starts, 2) << "a listener made again from the same target and method is equal";
  EXPECT_EQ(l->retries, 2) << "another method of the same target stays";
}

TEST_F(EventBusTest, RemovedEventForgetsItsListenersAndName) {
  bus->AddListener("Menu.Start", l, &Listener::OnStart, true);
  bus->RemoveEvent("Menu.Start");
  bus->RaiseEventWithName("Menu.Start");
  EXPECT_EQ(l->starts, 0);
  EXPECT_EQ(bus->runtimeEvents.count("Menu.Start"), 0u);
  bus->RemoveEvent("Menu.NeverThere");  // ignored
  bus->RemoveListener("Menu.NeverThere", NamedEvent::Listener(l, &Listener::OnStart));
  bus->RaiseEventWithName("Menu.NeverThere");
  bus->AddEvent("Menu.Start");
  // Passing false means that the listener can only attach if AddEvent has really brought the name
  // back.
  bus->AddListener("Menu.Start", l, &Listener::OnStart, false);
  bus->RaiseEventWithName("Menu.Start");
  EXPECT_EQ(l->starts, 1) << "AddEvent registers the name again";
}

// The internal_ methods work on the asset they are called on, so this test needs no hub bus. It
// follows two listeners, one bound as data and one added at run time, through a removal and a
// second OnEnable.
TEST_F(EventBusTest, ListenersBoundInDataOutliveRunTimeRemovals) {
  int bound = 0;
  UIEvents asset;
  asset.Events = {std::make_shared<NamedEvent>("Menu.Start")};
  asset.Events[0]->AddDataListener(NamedEvent::Listener(&bound, [&] { ++bound; }));
  // Raising goes by the registered names, so the declared events have to be enabled before
  // anything is raised.
  asset.OnEnable();
  asset.internal_AddListener("Menu.Start", NamedEvent::Listener(l, &Listener::OnStart), true);
  asset.internal_RaiseEventWithName("Menu.Start");
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(l->starts, 1);

  asset.internal_RemoveListerner("Menu.Start", NamedEvent::Listener(&bound, nullptr));
  asset.internal_RaiseEventWithName("Menu.Start");
  EXPECT_EQ(bound, 2) << "removing a listener takes only run-time ones";

  asset.internal_RemoveEvent("Menu.Start");
  asset.internal_RaiseEventWithName("Menu.Start");
  EXPECT_EQ(bound, 2) << "the name is unregistered";
  // Enabling registers the same shared NamedEvent again. Its data listener is still on it, so
  // bound goes from 2 to 3, while l stays at 2.
  asset.OnEnable();
  asset.internal_RaiseEventWithName("Menu.Start");
  EXPECT_EQ(bound, 3) << "the declared event kept its data listener";
  EXPECT_EQ(l->starts, 2) << "its run-time listener went with the removal";
}

TEST_F(EventBusTest, OperationsActOnTheHubsBusWhicheverAssetTheyAreCalledOn) {
  UIEvents stray;
  stray.AddListener("Menu.Start", l, &Listener::OnStart, true);
  EXPECT_TRUE(stray.runtimeEvents.empty());
  bus->RaiseEventWithName("Menu.Start");
  EXPECT_EQ(l->starts, 1);
}

TEST_F(EventBusTest, AfterQuitTheBusIsSilent) {
  bus->AddListener("Menu.Start", l, &Listener::OnStart, true);
  // Called on the hub alone, so the engine keeps running and only the hub's quit rule can explain
  // the silence.
  hub->OnApplicationQuit();
  bus->RaiseEventWithName("Menu.Start");
  EXPECT_EQ(l->starts, 0);
  EXPECT_FALSE(Blackboard::HasInstance());
}

// The remover stands ahead of l in the event. If its removal shifted the list being walked, l
// could be skipped in the first raise and would end with 1 start and not 2.
TEST_F(EventBusTest, AListenerMayRemoveItselfWhileTheEventRuns) {
  struct SelfRemover : engine::Component {
    UIEvents* bus = nullptr;
    int calls = 0;
    void Fire() {
      ++calls;
      bus->RemoveListener("Menu.Start", NamedEvent::Listener(this, &SelfRemover::Fire));
    }
  };
  auto* s = Make<SelfRemover>("remover");
  s->bus = bus;
  bus->AddListener("Menu.Start", s, &SelfRemover::Fire, true);
  bus->AddListener("Menu.Start", l, &Listener::OnStart, true);
  bus->RaiseEventWithName("Menu.Start");
  bus->RaiseEventWithName("Menu.Start");
  EXPECT_EQ(s->calls, 1);
  EXPECT_EQ(l->starts, 2);
}

// Events are registered in order: A and B go in, the second A throws, and C is never reached. What
// was registered before the error stays, hence a size of 2.
TEST(UIEventsAsset, EnablingRegistersDeclaredEventsAndRefusesARepeatedName) {
  UIEvents asset;
  asset.Events = {std::make_shared<NamedEvent>("A"), std::make_shared<NamedEvent>("B"),
                  std::make_shared<NamedEvent>("A"), std::make_shared<NamedEvent>("C")};
  EXPECT_THROW(asset.OnEnable(), std::invalid_argument);
  EXPECT_EQ(asset.runtimeEvents.size(), 2u);
  EXPECT_EQ(asset.runtimeEvents.count("C"), 0u);
}

}  // namespace
