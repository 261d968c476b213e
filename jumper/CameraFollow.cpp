/*
 * Update places the follow target and LateUpdate turns that target's height into the camera's
 * distance, while AimCamera eases its own object on its own.
 */
#include "jumper/CameraFollow.h"

#include "engine/Time.h"

using namespace engine;

void CameraFollow::OnEnable() {
  if (firstEnabled_) return;
  firstEnabled_ = true;
  if (VirtualCamera* cam = virtualCamera.get()) {
    transposer = cam->GetTransposer();
    offsetY = transposer->followOffset.y;
  }
}

void CameraFollow::Update() {
  Transform* player = playerTransform.get();
  Transform* target = followedObject.get();
  if (!player || !target) return;
  const Vector3 p = player->position();
  // With the ground at 0 and the player at y = 4, the target sits at y = 2.
  target->SetPosition(Vector3(p.x, (p.y + groundHeight) * 0.5f, p.z));
}

void CameraFollow::LateUpdate() {
  Transform* target = followedObject.get();
  // The follow component lives in the camera: only touch it while the camera exists.
  if (!target || !transposer || !virtualCamera) return;
  const float c = curve.Evaluate(target->position().y * sensibility);
  // maxZ is scaled by the curve and added to minZ: with -5 and -9, a curve value of 0.5 gives z =
  // -9.5.
  transposer->followOffset = Vector3(0.f, offsetY, c * maxZ + minZ);
}

void AimCamera::Update() {
  Transform* p = player.get();
  Transform* s = shadow.get();
  if (!p || !s) return;
  // The clamp keeps a frame longer than 1 s from overshooting the goal.
  const float d = Mathf::Clamp01(Time::deltaTime());
  const Vector3 target = (p->position() - s->position()) * 0.5f;
  const Vector3 cur = transform()->position();
  transform()->SetPosition(cur + (target - cur) * d);
}
