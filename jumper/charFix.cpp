/*
 * Each frame gives a helper the negated local x angle of its leg, scaled by smoothFactor; the two
 * sides work independently, and a side lacking its leg or helper is skipped.
 */
#include "jumper/charFix.h"

#include "engine/Math.h"

using namespace engine;

void charFix::OnEnable() {
  if (firstEnabled_) return;
  firstEnabled_ = true;
  if (!l_LegHelper && !r_LegHelper) {
    SetEnabled(false);
    return;
  }
  smoothFactor = 1.f;
}

void charFix::Update() {
  if (Transform* helper = l_LegHelper.get())
    if (Transform* leg = l_Leg.get()) helper->SetLocalRotation(Euler(-(leg->localEulerAngles().x * smoothFactor), 0.f, 0.f));
  if (Transform* helper = r_LegHelper.get())
    if (Transform* leg = r_Leg.get()) helper->SetLocalRotation(Euler(-(leg->localEulerAngles().x * smoothFactor), 0.f, 0.f));
}
