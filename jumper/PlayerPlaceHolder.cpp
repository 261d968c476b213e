/*
 * Writes x and y each frame as offsets, computed from the game clock, from the position stored at
 * the first enable; z is left as it is.
 */
#include "jumper/PlayerPlaceHolder.h"

#include <cmath>

#include "engine/Input.h"
#include "engine/Scene.h"
#include "engine/Time.h"

using namespace engine;

namespace {
// Rises from 0 to length and falls back, period 2 x length.
float PingPong(float t, float length) {
  if (length <= 0.f) return 0.f;
  // With length 1 and t 1.5, m is 1.5 and the result is 1 - |1.5 - 1| = 0.5, on the way back.
  const float m = std::fmod(t, 2.f * length);
  const float r = m < 0.f ? m + 2.f * length : m;
  return length - std::fabs(r - length);
}
}  // namespace

void PlayerPlaceHolder::OnEnable() {
  if (firstEnabled_) return;
  firstEnabled_ = true;
  initialPos = transform()->position();
}

void PlayerPlaceHolder::Update() {
  const float T = Time::time();
  Vector3 p = transform()->position();
  p.x = initialPos.x + PingPong(T * speedLateral, amplitude);
  p.y = initialPos.y + std::fabs(height * std::sin(T * speedJump));
  transform()->SetPosition(p);
  if (Input::GetPointerUp()) SceneManager::LoadSceneAsync(0, LoadSceneMode::Single);
}
