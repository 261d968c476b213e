// The state-machine framework: the order of exit, entry and notification, the parameterised
// entry, and what the machine's frame, physics and destruction handlers forward.
#include <algorithm>
#include <string>
#include <vector>

#include "core/FSM.h"
#include "tests/game/GameFixture.h"

namespace {

// Null outside a test, and then Trace drops its lines. The fixture points it at its own list.
std::vector<std::string>* g_trace = nullptr;
void Trace(const std::string& s) {
  if (g_trace) g_trace->push_back(s);
}

class TracedState : public FSM::State {
 public:
  explicit TracedState(std::string n) : n_(std::move(n)) {}
  // Recording the fsm pointer here proves that the machine sets it before it calls Enter.
  void Enter() override { Trace(n_ + ".Enter fsm=" + (fsm ? "set" : "none")); }
  void Execute() override { Trace(n_ + ".Execute"); }
  void FixedExecute() override { Trace(n_ + ".FixedExecute"); }
  void Exit() override { Trace(n_ + ".Exit"); }
  void Destroy() override { Trace(n_ + ".Destroy"); }

 private:
  std::string n_;
};

class ParamState : public FSM::State1Param<int> {
 public:
  using FSM::State1Param<int>::Enter;
  void Enter() override { Trace("P.Enter"); }
  void Enter(int p) override { Trace("P.Enter(" + std::to_string(p) + ")"); }
  void Exit() override { Trace("P.Exit"); }
};

// Leaves the plain Enter alone, so entering this state adds no line before the observers' one.
class TwoParamState : public FSM::State2Params<int, std::string> {
 public:
  using FSM::State2Params<int, std::string>::Enter;
  void Enter(int a, std::string b) override { Trace("Q.Enter(" + std::to_string(a) + "," + b + ")"); }
};

class TestMachine : public FSM {
 public:
  // The states are members, so they live exactly as long as the machine, and Name tells them apart
  // by address.
  TracedState a{"A"}, b{"B"};
  ParamState p;
  TwoParamState q;
  void Changed(FSM* m, StateBase* prev, StateBase* next) {
    Trace(std::string("changed ") + (m == this ? "self" : "other") + " " + Name(prev) + "->" + Name(next));
  }
  std::string Name(StateBase* s) const {
    if (!s) return "none";
    if (s == &a) return "A";
    if (s == &b) return "B";
    if (s == &p) return "P";
    if (s == &q) return "Q";
    return "?";
  }
};

class FsmTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    g_trace = &trace;
    m = Make<TestMachine>("machine");
    m->OnStateChanged.Add(m, &TestMachine::Changed);
  }
  void TearDown() override {
    // Cleared before the base teardown, so states destroyed there no longer write to the list.
    g_trace = nullptr;
    GameTest::TearDown();
  }
  // Hands over the lines so far and leaves the list empty, so each check sees what happened since
  // the last one.
  std::vector<std::string> Take() { return std::exchange(trace, {}); }
  std::vector<std::string> trace;
  TestMachine* m = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(FsmTest, ChangesRunExitThenEnterThenObserversInThatOrder) {
  struct Step {
    const char* what;
    FSM::StateBase* (*target)(TestMachine&);
    // True when a state was entered. Changing to none returns false even though the old state's
    // Exit ran.
    bool result;
    Lines expected;
  };
  // The steps form a chain: each starts from the state the one before left, so their order
  // matters.
  const Step steps[] = {
      {"none to A: no exit, observers see none", [](TestMachine& t) -> FSM::StateBase* { return &t.a; }, true,
       {"A.Enter fsm=set", "changed self none->A"}},
      {"A to A again: nothing at all", [](TestMachine& t) -> FSM::StateBase* { return &t.a; }, false, {}},
      {"A to B", [](TestMachine& t) -> FSM::StateBase* { return &t.b; }, true,
       {"A.Exit", "B.Enter fsm=set", "changed self A->B"}},
      {"B to none: exit only, nobody notified", [](TestMachine&) -> FSM::StateBase* { return nullptr; }, false,
       {"B.Exit"}},
      {"none to none: nothing", [](TestMachine&) -> FSM::StateBase* { return nullptr; }, false, {}},
      {"none to B again", [](TestMachine& t) -> FSM::StateBase* { return &t.b; }, true,
       {"B.Enter fsm=set", "changed self none->B"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(m->ChangeStateBase(s.target(*m)), s.result);
    EXPECT_EQ(Take(), s.expected);
    EXPECT_EQ(m->GetCurrentState(), s.target(*m));
  }
}

TEST_F(FsmTest, ParameterisedEntryComesLastAndIsDroppedWhenAlreadyCurrent) {
  m->ChangeState(&m->a);
  Take();
  // The plain entry and the observers come first, so an observer runs before the state has
  // received its parameter.
  m->ChangeState(&m->p, 7);
  EXPECT_EQ(Take(), (Lines{"A.Exit", "P.Enter", "changed self A->P", "P.Enter(7)"}));
  // The state is already current, so the new value 8 is lost: neither entry runs.
  m->ChangeState(&m->p, 8);
  EXPECT_EQ(Take(), Lines{});
  m->ChangeState(&m->q, 3, std::string("x"));
  EXPECT_EQ(Take(), (Lines{"P.Exit", "changed self P->Q", "Q.Enter(3,x)"}));
}

TEST_F(FsmTest, StateSeesItsMachineWhenEntered) {
  TestMachine* other = Make<TestMachine>("other");
  other->ChangeState(&m->a);  // a state object can be driven by another machine
  EXPECT_EQ(m->a.fsm, other);
  // The pointer is written at each entry, so the machine that entered the state last wins,
  // although the other one still has it as current.
  m->ChangeState(&m->a);
  EXPECT_EQ(m->a.fsm, m);
}

TEST_F(FsmTest, FrameAndPhysicsCallsReachOnlyTheCurrentState) {
  RunFrames(3);
  EXPECT_EQ(Take(), Lines{}) << "no current state: nothing forwarded";
  m->ChangeState(&m->a);
  Take();
  // Three frames make 0.05 s, room for two whole physics steps; asking for one leaves slack for
  // the timing.
  RunFrames(3);  // 3 frames of 1/60 s: at least one 0.02 s physics step
  Lines t = Take();
  EXPECT_EQ(std::count(t.begin(), t.end(), "A.Execute"), 3);
  EXPECT_GE(std::count(t.begin(), t.end(), "A.FixedExecute"), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "B.Execute"), 0);
}

TEST_F(FsmTest, DestroyingTheMachineDestroysOnlyTheCurrentStateOnce) {
  m->ChangeState(&m->a);
  m->ChangeState(&m->b);
  Take();
  engine::Destroy(m->gameObject());
  RunFrames(2);
  Lines t = Take();
  // Frames may still be forwarded before the destruction takes effect, so those lines are removed.
  // The ending matches FixedExecute as well.
  std::erase_if(t, [](const std::string& l) { return l.ends_with("Execute"); });
  // Destruction calls Destroy without Exit, and A, left earlier, hears nothing.
  EXPECT_EQ(t, Lines{"B.Destroy"});
}

TEST_F(FsmTest, DestroyingAMachineWithoutStateDoesNothing) {
  engine::Destroy(m->gameObject());
  RunFrames(2);
  EXPECT_EQ(Take(), Lines{});
}

TEST_F(FsmTest, RemovedObserverIsNotCalled) {
  // Removal takes the same object and method pair that SetUp added.
  m->OnStateChanged.Remove(m, &TestMachine::Changed);
  m->ChangeState(&m->a);
  EXPECT_EQ(Take(), Lines{"A.Enter fsm=set"});
}

}  // namespace
