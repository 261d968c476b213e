/*
 * Plays the first start: choosing a rider, then a place unless that failed.
 */
#include "tests/game/FirstStartFlow.h"

namespace {

class FirstStartTest : public FirstStartFlow {};

TEST_F(FirstStartTest, FromSplashToAChosenRiderAndPlace) {
  PlayToAChosenRider();
  // A failed ASSERT in a helper returns from that helper alone.
  if (HasFatalFailure()) return;
  PlayToAChosenPlace();
}

}  // namespace
