/*
 * Places and shades the jumper's ground shadows. ShadowController receives its character from
 * GameFSM::OnLoadedCharacter, and its routine then rewrites the material's alpha at a fixed
 * real-time pace. ShadowPlane looks up feet and quads at its first enable, then moves each quad
 * under its foot every frame and passes the foot's height to the quad's material. Handles are read
 * again at each use, and a null one skips the work that depends on it.
 */
#include "jumper/Shadow.h"

#include <algorithm>

#include "game/GameFSM.h"
#include "jumper/BonePaths.h"

using namespace engine;

void Shadow::Update() {
  Transform* p = player.get();
  if (!p) return;
  const Vector3 pp = p->position();
  Transform* t = transform();
  t->SetPosition(Vector3(pp.x, t->position().y, pp.z));
}

// At distance 4 this gives (1 - 0.5) * 0.6 = 0.3; the min keeps alpha from going negative past 8.
float ShadowController::AlphaForDistance(float distance) {
  return (1.f - std::min(distance * 0.125f, 1.f)) * 0.6f;
}

void ShadowController::Awake() {
  // Removed in OnDestroy rather than on disable, so a character loaded while this component is off
  // is still picked up.
  GameFSM::OnLoadedCharacter.Add(this, &ShadowController::HandleOnLoadedCharacter);
  fade_ = StartCoroutine(Fade());
}

void ShadowController::OnEnable() {
  // Awake starts the routine the first time; a deactivation ends it, so start it again. Switching
  // only the component off and on leaves it running: keep that one.
  if (!fade_.running()) fade_ = StartCoroutine(Fade());
}

void ShadowController::OnDestroy() {
  GameFSM::OnLoadedCharacter.Remove(this, &ShadowController::HandleOnLoadedCharacter);
  StopAllCoroutines();
}

void ShadowController::HandleOnLoadedCharacter(GameObject* instance) {
  characterTransform = instance ? instance->transform() : nullptr;
}

void ShadowController::UpdateAlpha() {
  Transform* character = characterTransform.get();
  MeshRenderer* r = myRenderer.get();
  if (!character || !r) return;
  Material* m = r->material();
  // Read back first, so only the alpha changes and the tint stays.
  Color c = m->GetColor(colorProperty, Color::White());
  const float d = glm::distance(transform()->position(), character->position());
  c.a = AlphaForDistance(d);
  m->SetColor(colorProperty, c);
}

Routine ShadowController::Fade() {
  while (true) {
    UpdateAlpha();
    co_await waitForIt;
  }
}

void ShadowPlane::OnEnable() {
  // Later enables keep the first lookups and the quad heights stored with them.
  if (firstEnabled_) return;
  firstEnabled_ = true;
  Transform* parent = transform()->parent();
  if (parent) {
    footL = parent->Find(Humanoid::kLeftFoot);
    footR = parent->Find(Humanoid::kRightFoot);
  }
  shadowPlaneL = transform()->Find("shadow_plane_l");
  shadowPlaneR = transform()->Find("shadow_plane_r");
  if (Transform* l = shadowPlaneL.get()) {
    if (auto* r = l->gameObject()->GetComponent<MeshRenderer>()) matl = r->material();
    initialPosL = l->position();
  }
  if (Transform* r = shadowPlaneR.get()) {
    if (auto* mr = r->gameObject()->GetComponent<MeshRenderer>()) matr = mr->material();
    initialPosR = r->position();
  }
}

void ShadowPlane::Update() {
  Transform* fl = footL.get();
  Transform* fr = footR.get();
  // The materials belong to the quads' renderers: only use them while the quads exist.
  if (fl && matl && shadowPlaneL) {
    distanceXL_.Set(matl, fl->position().y * multL);
    distanceZL_.Set(matl, fl->position().y * multR);
  }
  if (fr && matr && shadowPlaneR) {
    distanceXR_.Set(matr, fr->position().y * multL);
    distanceZR_.Set(matr, fr->position().y * multR);
  }
  // The quad takes x and z from the foot but keeps its stored height, so it stays down when the
  // foot lifts.
  if (Transform* l = shadowPlaneL.get(); l && fl) l->SetPosition(Vector3(fl->position().x, initialPosL.y, fl->position().z));
  if (Transform* r = shadowPlaneR.get(); r && fr) r->SetPosition(Vector3(fr->position().x, initialPosR.y, fr->position().z));
}
