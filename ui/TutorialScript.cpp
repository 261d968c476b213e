/*
 * Runs the first lesson as one coroutine that alternates between freezing time with a message and
 * letting the game run until the player taps or turns far enough. The jumper's turn is read each
 * frame from its right axis. A jump reported by Launch after the flip prompt gives control back
 * and shows the end decoration.
 */
#include "ui/TutorialScript.h"

#include "content/Progression.h"
#include "engine/Input.h"
#include "engine/Physics.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"
#include "ui/TutorialUI.h"

using engine::NextFrame;
using engine::WaitForSecondsRealtime;
using engine::WaitUntil;

namespace {
TutorialUI* Overlay() { return TutorialUI::Instance(); }
}  // namespace

void TutorialScript::Awake() {
  if (subscribed_) return;
  subscribed_ = true;
  Launch::OnPerformedJump.Add(this, &TutorialScript::HandleOnPerformedJump);
}

void TutorialScript::OnDestroy() {
  if (subscribed_) Launch::OnPerformedJump.Remove(this, &TutorialScript::HandleOnPerformedJump);
  subscribed_ = false;
}

void TutorialScript::Initialize(Launch* _launchScript) {
  launchScript.Reset(_launchScript);
  isInit = true;
  timeManager.Reset(engine::FindObjectOfType<engine::TimeScaleManager>());
}

// Falls back to the static setter when Initialize found no manager.
void TutorialScript::SetTimeScale(float s) {
  if (timeManager) timeManager->SetTimeScale(s);
  else engine::TimeScaleManager::Set(s);
}

float TutorialScript::RightDot() const {
  if (!launchScript) return 1.f;
  return glm::dot(launchScript->transform()->right(), engine::Vector3(1.f, 0.f, 0.f));
}

void TutorialScript::InputStep() {
  if (engine::Input::GetPointerUp()) {
    SetTimeScale(0.f);
    if (TutorialUI* ui = Overlay()) ui->ShowMessage(kMsgKeepHolding);
  } else if (engine::Input::GetPointerDown()) {
    SetTimeScale(1.f);
    if (TutorialUI* ui = Overlay()) ui->HideMessage();
  }
}

void TutorialScript::StartTutorial() { StartCoroutine(Sequence()); }

void TutorialScript::StopTutorial() {
  // Clearing isInit also makes HandleOnPerformedJump ignore later jumps.
  isInit = false;
  StopAllCoroutines();
}

engine::Routine TutorialScript::Sequence() {
  // The waits use real time, so they do not depend on the time scale this routine keeps changing.
  co_await WaitForSecondsRealtime{1.f};

  if (TutorialUI* ui = Overlay()) ui->ShowMessage(kMsgStart);
  SetTimeScale(0.f);
  co_await WaitUntil{[] {
    TutorialUI* ui = Overlay();
    return ui && ui->CheckClick();
  }};

  if (TutorialUI* ui = Overlay()) ui->HideMessage();
  SetTimeScale(1.f);
  co_await WaitForSecondsRealtime{2.5f};

  SetTimeScale(0.f);
  if (TutorialUI* ui = Overlay()) ui->ShowMessage(kMsgHold);
  co_await WaitUntil{[] { return engine::Input::GetPointerDown(); }};

  if (TutorialUI* ui = Overlay()) ui->HideMessage();
  SetTimeScale(1.f);
  // Set only after the hold prompt is answered, so the opening jump does not count as the end of
  // the lesson.
  waitingForGoodLanding = true;

  // Two loops are needed because the dot starts near 1 and would pass the second test at once. In
  // a full flip it falls from 1 through 0.5 to -1, then climbs back to 0.96.
  float d = RightDot();
  while (d > 0.5f) {  // first half of the flip: less than 60 degrees turned
    InputStep();
    co_await NextFrame{};
    d = RightDot();
  }
  while (d < 0.96f) {  // second half: back within about 16 degrees of upright
    InputStep();
    co_await NextFrame{};
    d = RightDot();
  }

  // Control goes off and the high drag damps the spin near upright; HandleOnPerformedJump turns
  // control on again and sets the drag to 5.
  if (Launch* l = launchScript.get()) {
    l->enabledControl = false;
    if (l->playerRigidBody) l->playerRigidBody->SetAngularDrag(100.f);
  }
  SetTimeScale(0.f);
  if (TutorialUI* ui = Overlay()) ui->ShowMessage(kMsgPerfect);
  co_await WaitUntil{[] { return engine::Input::GetPointerDown(); }};

  if (TutorialUI* ui = Overlay()) ui->HideMessage();
  SetTimeScale(1.f);
  Progression::CompleteTutorial();
  // The lesson cannot fail (a flip begun late in a flight must not end the first run); from here
  // on the run is an ordinary one and ends at the next crash.
  if (Launch* l = launchScript.get())
    if (l->hitbox) l->hitbox->detectHits = true;
}

void TutorialScript::HandleOnPerformedJump() {
  if (!isInit || !waitingForGoodLanding) return;
  if (Launch* l = launchScript.get()) {
    l->enabledControl = true;
    if (l->playerRigidBody) l->playerRigidBody->SetAngularDrag(5.f);
  }
  if (TutorialUI* ui = Overlay()) ui->ShowEnd();
}
