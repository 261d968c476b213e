/*
 * Answers each time query from one shared clock that the frame loop advances. While the clock is
 * in a fixed step, the scaled time and delta read the fixed values, so the same game code runs in
 * either kind of update; the unscaled readings do not switch.
 */
#include "engine/Time.h"

#include <algorithm>

#include "engine/TimeState.h"

namespace engine {
namespace detail {
// Built on first use, so a caller that runs during static initialisation still finds a constructed
// clock.
TimeState& Clock() {
  static TimeState s;
  return s;
}
}  // namespace detail

namespace Time {
using detail::Clock;
float time() { return float(Clock().inFixedStep ? Clock().fixedTime : Clock().time); }
double timeAsDouble() { return Clock().inFixedStep ? Clock().fixedTime : Clock().time; }
float deltaTime() { return Clock().inFixedStep ? Clock().fixedDeltaTime : Clock().deltaTime; }
float unscaledTime() { return float(Clock().unscaledTime); }
double unscaledTimeAsDouble() { return Clock().unscaledTime; }
float unscaledDeltaTime() { return Clock().unscaledDeltaTime; }
float realtimeSinceStartup() { return float(Clock().realtime); }
float fixedDeltaTime() { return Clock().fixedDeltaTime; }
float fixedTime() { return float(Clock().fixedTime); }
float timeScale() { return Clock().timeScale; }
long long frameCount() { return Clock().frameCount; }
int fixedStepsThisFrame() { return Clock().fixedStepsThisFrame; }
bool inFixedTimeStep() { return Clock().inFixedStep; }
void SetTimeScale(float s) { Clock().timeScale = std::max(0.f, s); }
void SetFixedDeltaTime(float dt) {
  // Zero and negative steps are ignored and the old step stays.
  if (dt > 0.f) Clock().fixedDeltaTime = dt;
}
float maximumDeltaTime() { return Clock().maximumDeltaTime; }
void SetMaximumDeltaTime(float dt) {
  if (dt > 0.f) Clock().maximumDeltaTime = dt;
}
}  // namespace Time
}  // namespace engine
