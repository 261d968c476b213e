// The five states of the game state machine. They act only on entry and exit: which window is on
// screen, when failure detection is armed, and what starts when a run fails, rewinds or is the
// tutorial. Each reaches its machine through `fsm`, viewed as a GameFSM.
#pragma once

#include "core/FSM.h"
#include "jumper/HitCollider.h"

class GameFSM;

class StartState : public FSM::State {
 public:
  void Enter() override;
  void Exit() override;
};

class PlayState : public FSM::State {
 public:
  void Enter() override;
  void Exit() override;
};

class GameoverState : public FSM::State1Param<HitCollider::HitContext> {
 public:
  using FSM::State1Param<HitCollider::HitContext>::Enter;
  void Enter(HitCollider::HitContext p) override;
  void Exit() override;
};

class RewindState : public FSM::State {
 public:
  void Enter() override;
};

class TutorialState : public FSM::State {
 public:
  void Enter() override;
  void Exit() override;
};
