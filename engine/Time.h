// Game time: scaled and real time, their deltas, the fixed step and the time scale.
#pragma once

namespace engine::Time {

float time();                 // scaled seconds since start (fixed time inside fixed steps)
float deltaTime();            // scaled delta of this frame (the fixed step inside fixed steps)
float unscaledTime();
float unscaledDeltaTime();
float realtimeSinceStartup();
float fixedDeltaTime();
float fixedTime();
float timeScale();
long long frameCount();
// The fixed steps the current frame runs. Known from the start of the frame, before input is
// latched, so what is reported then is known to reach exactly that many steps.
int fixedStepsThisFrame();
bool inFixedTimeStep();
double timeAsDouble();
double unscaledTimeAsDouble();

void SetTimeScale(float s);  // negative values are taken as 0
void SetFixedDeltaTime(float dt);
// The most scaled time one frame may advance (and so the most fixed steps it may run).
float maximumDeltaTime();
void SetMaximumDeltaTime(float dt);

}  // namespace engine::Time
