/*
 * Switches the current state and passes frame, physics and destruction calls to it; a change to
 * null exits the old state, returns false and notifies no observer.
 */
#include "core/FSM.h"

bool FSM::ChangeStateBase(StateBase* newState) {
  StateBase* previous = currentState;
  if (newState == previous) return false;
  if (previous) previous->Exit();
  currentState = newState;
  if (!newState) return false;
  newState->fsm = this;
  newState->Enter();
  if (!OnStateChanged.Empty()) OnStateChanged.Invoke(this, previous, newState);
  return true;
}

void FSM::OnDestroy() {
  if (currentState) currentState->Destroy();
}

void FSM::Update() {
  if (currentState) currentState->Execute();
}

void FSM::FixedUpdate() {
  if (currentState) currentState->FixedExecute();
}
