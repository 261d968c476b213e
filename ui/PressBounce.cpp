/*
 * Shrinks a button while it is held and springs it back on release, polling its state each frame
 * and acting only on a change.
 */
#include "ui/PressBounce.h"

#include "engine/Tween.h"

void PressBounce::Update() {
  engine::Button* b = GetComponent<engine::Button>();
  const bool down = b && b->isPressed();
  if (down == pressed_) return;
  // Taken at the first press, before any scaling here; later the scale could be caught mid-tween.
  if (!restKnown_) {
    rest_ = transform()->localScale();
    restKnown_ = true;
  }
  pressed_ = down;
  engine::Tweens::Kill(transform());
  if (down) {
    transform()->SetLocalScale(rest_ * pressedScale);
  } else {
    engine::DOScale(transform(), rest_, releaseSeconds).SetEase(engine::Ease::OutBack).SetUpdate(true);
  }
}

// Restores the scale at once, so the button cannot reappear shrunk.
void PressBounce::OnDisable() {
  if (!restKnown_) return;
  engine::Tweens::Kill(transform());
  transform()->SetLocalScale(rest_);
  pressed_ = false;
}
