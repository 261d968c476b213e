// Animator state behaviours that act at moments of a state: on entry after a real-time delay
// (repeating), on exit, at a normalised time (once per loop when loopable), after game time, on
// destruction; the actions they take; and keyed records of their settings.
#include <gtest/gtest.h>

#include <any>
#include <functional>

#include "core/GeneraUtils.h"
#include "engine/Animator.h"
#include "engine/Operations.h"
#include "engine/Time.h"
#include "scenery/AnimatorEvent.h"
#include "tests/game/GameFixture.h"

using namespace engine;
using OnEvent = AnimatorEvent::OnEvent;
using Action = AnimatorEvent::DirectorActionType;

// Checks when an AnimatorEvent on a state acts and whom its action reaches, using a component that
// records each call it gets. TwoStates builds a controller whose state B carries the event set up
// by the test's lambda, Animated plays it on a new object, and EnterB moves it from A to B and
// returns the real time that delays are measured from. A test then runs frames and compares the
// recorded calls with that time. The keyed records at the end are plain data and are tested
// without the engine.
class Pinger : public Component {
 public:
  // Unscaled time, so that calls can be timed even while the time scale is 0 or 0.5.
  std::vector<float> realTimes;
  std::vector<float> values;
  std::vector<Animator*> senders;
  void Ping() { realTimes.push_back(Time::unscaledTime()); }
  void Value(float v) { values.push_back(v); }
  void From(Animator* a) { senders.push_back(a); }
};
// Events name their target method by a string such as "Ping", so the methods have to be registered
// as operations to be found.
BOUNDLE_OPERATION(Pinger, Ping);
BOUNDLE_OPERATION_WITH_ARGUMENT(Pinger, Value);
BOUNDLE_OPERATION_WITH_ARGUMENT(Pinger, From);

namespace {

// States "A" (default) and "B", both one-second loops; "go" leads A to B, "back" B to A at once.
std::shared_ptr<AnimatorController> TwoStates(std::function<void(AnimatorEvent&)> onB) {
  auto c = std::make_shared<AnimatorController>();
  c->AddTrigger("go").AddTrigger("back").AddTrigger("poke").AddFloat("level");
  auto clip = std::make_shared<AnimationClip>("Loop", 1.f, true);
  // Both states share one clip of one second, which makes normalised time in a state equal to
  // seconds since entry at normal speed.
  c->AddState("A", clip);
  c->AddState("B", clip).AddBehaviour<AnimatorEvent>(std::move(onB));
  // The indices follow the order of the AddState calls above: 0 is A and 1 is B. Adding a state
  // before them would attach the transitions to the wrong ones.
  c->states[0].AddTransition("B").OnTrigger("go");
  c->states[1].AddTransition("A").OnTrigger("back");
  c->defaultState = "A";
  return c;
}

class AnimatorEventTest : public GameTest {
 protected:
  // An animated object with a Pinger, playing a controller whose state "B" carries the event.
  Animator* Animated(std::function<void(AnimatorEvent&)> onB, const std::string& name = "Dancer") {
    GameObject* go = GameObject::Create(name);
    // Repointed on every call, so a test that animates several objects in turn reads the calls of
    // the newest one.
    pinger = go->AddComponent<Pinger>();
    auto* a = go->AddComponent<Animator>();
    a->SetController(TwoStates(std::move(onB)));
    // Gives the animator a first update in its default state before a test sets a trigger.
    RunFrames(1);
    return a;
  }
  // Enters "B" and returns the real time of the frame that entered it.
  float EnterB(Animator* a) {
    a->SetTrigger("go");
    RunFrames(1);
    EXPECT_TRUE(a->IsInState("B"));
    return Time::unscaledTime();
  }
  Pinger* pinger = nullptr;
};

TEST_F(AnimatorEventTest, EnterStateActsAfterItsRealTimeDelayAndRepeatsEvenWithTimeStopped) {
  // At scale 0 game time stands still, yet the state change and all three repeats must still
  // happen, because the delay counts real time.
  for (float scale : {1.f, 0.f}) {
    SCOPED_TRACE(scale);
    Time::SetTimeScale(scale);
    Animator* a = Animated([](AnimatorEvent& e) {
      e.onEvent = OnEvent::OnEnterState;
      e.action = Action::AutoMessage;
      e.actionName = "Ping";
      e.delayOnEnter = 0.2f;
      e.loopsOnEnter = 3;
    });
    const float entered = EnterB(a);
    // The calls are due 0.2, 0.4 and 0.6 seconds after entry. Running on to 1.5 would reveal a
    // fourth.
    RunSeconds(1.5);
    ASSERT_EQ(pinger->realTimes.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pinger->realTimes[size_t(i)] - entered, 0.2f * float(i + 1), 0.035f);
    // The old dancer goes before the next scale is tried, so its event cannot act during that
    // pass.
    Destroy(a->gameObject());
    RunFrames(1);
  }
  Time::SetTimeScale(1.f);
}

TEST_F(AnimatorEventTest, EndlessEnterStateRepeatsUntilTheStateIsLeftThenAtMostOnceMore) {
  // onEvent is left alone here, so the test also relies on entry being its default. A loop count
  // of -1 means repeat without end.
  Animator* a = Animated([](AnimatorEvent& e) {
    e.action = Action::AutoMessage;
    e.actionName = "Ping";
    e.delayOnEnter = 0.1f;
    e.loopsOnEnter = -1;
  });
  EnterB(a);
  // With a call every 0.1 seconds about ten fit into 1.05 seconds; one more or less is allowed
  // because calls land on frames.
  RunSeconds(1.05);
  const size_t whileIn = pinger->realTimes.size();
  EXPECT_GE(whileIn, 9u);
  EXPECT_LE(whileIn, 11u);
  a->SetTrigger("back");
  RunSeconds(1.0);
  EXPECT_TRUE(a->IsInState("A"));
  // A delay already running when the state is left may still end in a call, but it must not start
  // another.
  EXPECT_LE(pinger->realTimes.size(), whileIn + 1);
}

TEST_F(AnimatorEventTest, TimedActionWaitsGameTimeSoHalfSpeedDoublesTheRealWait) {
  for (float scale : {1.f, 0.5f}) {
    SCOPED_TRACE(scale);
    Time::SetTimeScale(scale);
    Animator* a = Animated([](AnimatorEvent& e) {
      e.onEvent = OnEvent::OnTimed;
      e.action = Action::AutoMessage;
      e.actionName = "Ping";
      // For a timed event the same field counts game time: one second at scale 1, two real seconds
      // at scale 0.5.
      e.delayOnEnter = 1.f;
    });
    const float entered = EnterB(a);
    // Long enough for the slower case, and at full speed long enough to show an unwanted second
    // call.
    RunSeconds(3.0);
    ASSERT_EQ(pinger->realTimes.size(), 1u) << "once per visit";
    EXPECT_NEAR(pinger->realTimes[0] - entered, 1.f / scale, 0.035f);
    Destroy(a->gameObject());
    RunFrames(1);
  }
  Time::SetTimeScale(1.f);
}

TEST_F(AnimatorEventTest, NormalisedTimeFiresOncePerLoopWhenLoopableAndOncePerVisitOtherwise) {
  for (bool loopable : {true, false}) {
    SCOPED_TRACE(loopable);
    Animator* a = Animated([loopable](AnimatorEvent& e) {
      e.onEvent = OnEvent::OnNormalizedTime;
      e.action = Action::AutoMessage;
      e.actionName = "Ping";
      // A fraction of the state's length, not seconds. When loopable, the calls come at 0.25, 1.25
      // and 2.25 seconds after entry; otherwise only the first one does.
      e.delay = 0.25f;
      e.loopable = loopable;
    });
    const float entered = EnterB(a);
    RunSeconds(3.0);  // three loops of the one-second state
    ASSERT_EQ(pinger->realTimes.size(), loopable ? 3u : 1u);
    for (size_t i = 0; i < pinger->realTimes.size(); ++i)
      EXPECT_NEAR(pinger->realTimes[i] - entered, 0.25f + float(i), 0.035f);
    // Leave and come back: it fires again a quarter into the new visit.
    a->SetTrigger("back");
    RunFrames(2);
    // Cleared only after the state was left, so that what is counted next belongs to the second
    // visit.
    pinger->realTimes.clear();
    const float again = EnterB(a);
    // Covers the moment at 0.25 seconds but ends well before a second loop. One call is expected
    // in both modes, since the once-only limit starts afresh with each visit.
    RunSeconds(0.5);
    ASSERT_EQ(pinger->realTimes.size(), 1u);
    EXPECT_NEAR(pinger->realTimes[0] - again, 0.25f, 0.035f);
    Destroy(a->gameObject());
    RunFrames(1);
  }
}

TEST_F(AnimatorEventTest, EachActionReachesItsReceiver) {
  GameObject* receiver = GameObject::Create("Receiver");
  // The animator sits on a child and not on the receiver itself, so the trigger and float cases
  // pass only if the event looks below the object it found by name.
  GameObject* child = GameObject::Create("Puppet", receiver->transform());
  auto* childAnim = child->AddComponent<Animator>();
  // The puppet's own event is null, so its entry into B causes no calls that could be mistaken for
  // those under test.
  childAnim->SetController(TwoStates([](AnimatorEvent& e) { e.onEvent = OnEvent::Null; }));
  auto* receiverPinger = receiver->AddComponent<Pinger>();
  GameObject* parent = GameObject::Create("Parent");
  auto* parentPinger = parent->AddComponent<Pinger>();

  struct Case {
    const char* what;
    Action action;
    std::string receiver, name;
    // The dancer is passed in because it is created anew for each case, after this table has been
    // built.
    std::function<bool(Animator* own)> done;
  };
  const std::vector<Case> cases = {
      {"trigger on the receiver's child animator", Action::SendAnimatorParameter, "Receiver", "go",
       [&](Animator*) { return childAnim->IsInState("B"); }},
      {"float on the receiver's child animator", Action::SendAnimatorFloat, "Receiver", "level",
       [&](Animator*) { return childAnim->GetFloat("level") == 2.5f; }},
      {"message to the receiver", Action::SendMessage, "Receiver", "Ping",
       [&](Animator*) { return receiverPinger->realTimes.size() == 1; }},
      {"message with the animator to the receiver", Action::SendMessageWithSender, "Receiver", "From",
       [&](Animator* own) { return receiverPinger->senders.size() == 1 && receiverPinger->senders[0] == own; }},
      {"message with the animator up the hierarchy", Action::SendMessageToParent, "", "From",
       [&](Animator* own) { return parentPinger->senders.size() == 1 && parentPinger->senders[0] == own; }},
      {"message with the float to the own object", Action::AutoMessageWithFloat, "", "Value",
       [&](Animator*) { return pinger->values.size() == 1 && pinger->values[0] == 2.5f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The trigger case leaves the puppet in B; every case has to start with it in A.
    childAnim->Play("A");
    Animator* own = Animated([&c](AnimatorEvent& e) {
      e.action = c.action;
      e.receiverName = c.receiver;
      e.actionName = c.name;
      e.floatValue = 2.5f;
    });
    // Must come before EnterB: the message up the hierarchy is sent on entry and needs the parent
    // to be in place by then.
    own->transform()->SetParent(parent->transform());
    EnterB(own);
    RunFrames(3);
    EXPECT_TRUE(c.done(own));
    // The receiver and the parent outlive the case and the checks ask for exactly one call, so old
    // records have to go. The dancer's own Pinger is new each time.
    receiverPinger->realTimes.clear();
    receiverPinger->senders.clear();
    parentPinger->senders.clear();
    Destroy(own->gameObject());
    RunFrames(1);
  }
  // A play by name on the receiver itself (not its children); nobody named, nothing happens.
  GameObject* dancer = GameObject::Create("Dancer2");
  auto* dancerAnim = dancer->AddComponent<Animator>();
  dancerAnim->SetController(TwoStates([](AnimatorEvent& e) { e.onEvent = OnEvent::Null; }));
  Animator* own = Animated([](AnimatorEvent& e) {
    e.action = Action::PlayAnim;
    e.receiverName = "Dancer2";
    e.actionName = "B";
  });
  EnterB(own);
  RunFrames(2);
  EXPECT_TRUE(dancerAnim->IsInState("B"));
  // Holds for all the cases above: none of these actions may end in the error for an undefined
  // one.
  EXPECT_FALSE(log_->Contains(LogLevel::Error, "No action defined"));
}

TEST_F(AnimatorEventTest, AMessageRepeatedEveryLoopFollowsItsReceiverByName) {
  // Once a loop to "Receiver": the object of that name when each message goes out, and none while
  // no active object has the name.
  Animator* a = Animated([](AnimatorEvent& e) {
    e.onEvent = OnEvent::OnNormalizedTime;
    e.loopable = true;
    // Messages go out at 0.5, 1.5, 2.5 seconds and so on after entry, so each one-second run below
    // contains exactly one.
    e.delay = 0.5f;
    e.action = Action::SendMessage;
    e.receiverName = "Receiver";
    e.actionName = "Ping";
  });
  GameObject* first = GameObject::Create("Receiver");
  auto* firstPinger = first->AddComponent<Pinger>();
  EnterB(a);
  RunSeconds(1.0);
  EXPECT_EQ(firstPinger->realTimes.size(), 1u);

  struct Step {
    const char* what;
    std::function<Pinger*()> change;  // returns who should get the next message (nullptr: nobody)
  };
  // Kept outside the steps because the third creates it and the fourth destroys it; the steps
  // depend on their order.
  GameObject* second = nullptr;
  // Traced from entry: the message at 1.5 seconds finds nobody, the one at 2.5 reaches the first
  // receiver again, the one at 3.5 reaches the second, and the one at 4.5 finds nobody.
  const Step steps[] = {
      {"the receiver switched off", [&]() -> Pinger* { first->SetActive(false); return nullptr; }},
      {"switched on again", [&]() -> Pinger* { first->SetActive(true); return firstPinger; }},
      {"renamed, and another takes the name", [&]() -> Pinger* {
         first->SetName("Former");
         second = GameObject::Create("Receiver");
         return second->AddComponent<Pinger>();
       }},
      {"that one destroyed", [&]() -> Pinger* { Destroy(second); return nullptr; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t before = firstPinger->realTimes.size();
    Pinger* expected = step.change();
    // Read after the change, since the expected Pinger may have been created by it and then starts
    // at 0.
    const size_t expectedBefore = expected ? expected->realTimes.size() : 0;
    RunSeconds(1.0);
    if (expected) {
      EXPECT_EQ(expected->realTimes.size(), expectedBefore + 1);
    }
    // The first receiver is only switched off or renamed, never destroyed, so its record can still
    // be read to show that it got nothing.
    if (expected != firstPinger) {
      EXPECT_EQ(firstPinger->realTimes.size(), before);
    }
  }
}

TEST_F(AnimatorEventTest, ActionsWithoutAnAnimatorOrWithoutADefinitionLogTheError) {
  struct Case {
    OnEvent when;
    Action action;
  };
  // Two ways to the same error: the first three name an action that has nothing to carry out, the
  // last two act on destruction, where there is no animator to act with.
  for (Case c : {Case{OnEvent::OnEnterState, Action::None}, Case{OnEvent::OnEnterState, Action::SendPlayMakerEvent},
                 Case{OnEvent::OnEnterState, Action::SendAudioEvent}, Case{OnEvent::OnDestroy, Action::AutoMessage},
                 Case{OnEvent::OnDestroy, Action::ResetTrigger}}) {
    log_->Clear();
    Animator* a = Animated([c](AnimatorEvent& e) {
      e.onEvent = c.when;
      e.action = c.action;
      e.actionName = "Ping";
    });
    EnterB(a);
    RunFrames(2);
    EXPECT_TRUE(pinger->realTimes.empty());
    Destroy(a->gameObject());
    RunFrames(2);
    // Counted after the destruction so that both kinds are included: entry events have logged by
    // then, destroy events log during it. Exactly one means neither logs twice.
    EXPECT_EQ(log_->Count(LogLevel::Error, "No action defined for this animator"), 1) << int(c.action);
  }
  // A receiver nobody is named after, and a null event: silently nothing.
  log_->Clear();
  Animator* a = Animated([](AnimatorEvent& e) {
    e.action = Action::SendMessage;
    e.receiverName = "Nobody";
    e.actionName = "Ping";
  });
  EnterB(a);
  RunFrames(3);
  EXPECT_EQ(log_->Count(LogLevel::Error, ""), 0);
}

TEST_F(AnimatorEventTest, ExitStateActsWhenTheStateIsLeft) {
  Animator* a = Animated([](AnimatorEvent& e) {
    e.onEvent = OnEvent::OnExitState;
    e.action = Action::AutoMessage;
    e.actionName = "Ping";
  });
  EnterB(a);
  // A whole loop passes inside B first, to show that the clip starting over does not count as
  // leaving.
  RunSeconds(1.0);
  EXPECT_TRUE(pinger->realTimes.empty());
  a->SetTrigger("back");
  RunFrames(1);
  EXPECT_EQ(pinger->realTimes.size(), 1u);
}

TEST(AnimatorEventData, FirstRecordWhoseKeyTheArgumentContainsElseTheDefaultRecord) {
  AnimatorEventData data;
  auto rec = [](const char* key, const char* name) {
    AnimatorEventData::Data d;
    d.key = key;
    d.actionName = name;
    return d;
  };
  // The order matters. "Jump_Big" contains both "jump" and "Big" when case is ignored, and the
  // earlier record wins. The fallback key is matched with its case, so "Default" is passed over in
  // favour of "default".
  data.dataList = {rec("jump", "first jump"), rec("Default", "not the default"), rec("Big", "big"),
                   rec("default", "the default"), rec("jump", "second jump")};
  for (auto [argument, expected] : std::vector<std::pair<const char*, const char*>>{
           {"Jump_Big", "first jump"}, {"crowd_BIG_left", "big"}, {"idle", "the default"}, {"", "the default"}}) {
    const AnimatorEventData::Data* d = data.GetData(argument);
    ASSERT_NE(d, nullptr) << argument;
    EXPECT_EQ(d->actionName, expected) << argument;
  }
  data.dataList = {rec("jump", "jump"), rec("Default", "not the default")};
  // With no matching key and no record keyed exactly "default" the result is null, which callers
  // have to expect.
  EXPECT_EQ(data.GetData("idle"), nullptr);
  EXPECT_EQ(AnimatorEventData::Data{}.loopsOnEnter, 1);
}

}  // namespace
