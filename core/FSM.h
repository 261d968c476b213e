// The small finite state machine behind every screen-level flow: the game's top-level machine
// and the UI windows. A machine owns its states as members, keeps one of them current (or none),
// forwards the frame and physics calls to it, and changes state in a fixed order: exit of the
// old state, entry of the new one, then the observers.
#pragma once

#include <string>
#include <type_traits>

#include "engine/Callback.h"
#include "engine/Object.h"

class FSM : public engine::Component {
 public:
  // A state object. Plain data owned by its machine; never created or destroyed by a change.
  class StateBase {
   public:
    virtual ~StateBase() = default;
    // The machine that last entered this state; set before Enter runs.
    FSM* fsm = nullptr;

    virtual void Enter() {}
    virtual void Execute() {}
    virtual void FixedExecute() {}
    virtual void Exit() {}
    virtual void Destroy() {}
  };

  // The ordinary parameterless state. `id` only labels it in scene data.
  class State : public StateBase {
   public:
    std::string id;
  };

  // A state entered with one argument; its real entry work is in Enter(p).
  template <class T>
  class State1Param : public StateBase {
   public:
    using StateBase::Enter;
    virtual void Enter(T /*p*/) {}
  };

  // A state entered with two arguments.
  template <class T0, class T1>
  class State2Params : public StateBase {
   public:
    using StateBase::Enter;
    virtual void Enter(T0 /*p0*/, T1 /*p1*/) {}
  };

  // Observers of successful changes: (machine, previous state, new state).
  engine::Callback<FSM*, StateBase*, StateBase*> OnStateChanged;
  StateBase* currentState = nullptr;

  // The core change; true if a change happened.
  bool ChangeStateBase(StateBase* newState);
  void ChangeState(StateBase* newState) { ChangeStateBase(newState); }
  // The parameterised entry runs only when the change happened, after the observers.
  template <class P>
  void ChangeState(State1Param<P>* newState, std::type_identity_t<P> param) {
    if (ChangeStateBase(newState)) newState->Enter(param);
  }
  template <class P0, class P1>
  void ChangeState(State2Params<P0, P1>* newState, std::type_identity_t<P0> param0,
                   std::type_identity_t<P1> param1) {
    if (ChangeStateBase(newState)) newState->Enter(param0, param1);
  }
  StateBase* GetCurrentState() const { return currentState; }

  // Destruction handler: only the current state hears of it, through Destroy (never Exit).
  // Machines that override it call this first and clean up after.
  void OnDestroy() override;
  void Update() override;
  // Not meant to be overridden by concrete machines.
  void FixedUpdate() final;
};

// Marker that scene data may attach beside a machine; no behaviour.
class FSMDebugger : public engine::Component {};
