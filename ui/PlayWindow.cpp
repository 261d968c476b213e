#include "ui/PlayWindow.h"

#include <charconv>
#include <string_view>

#include "engine/Input.h"
#include "game/Blackboard.h"
#include "jumper/Launch.h"

// Jumps up to 10 show 100, 11 to 20 show 150, 21 to 30 show 200 and later ones 300. The value is
// only for the label; the score still grows by one per jump.
PlayWindow::ComboRow PlayWindow::ComboFor(int n) {
  if (n <= 10) return {100, "+{0}\n", 65.f, engine::Color(1.f, 1.f, 1.f, 1.f)};
  if (n <= 20) return {150, "+{0}\nEXTRA COMBO", 65.f, engine::Color(1.f, 1.f, 0.f, 1.f)};
  if (n <= 30) return {200, "+{0}\nULTRA COMBO", 85.f, engine::Color(1.f, 0.4f, 0.4f, 1.f)};
  return {300, "+{0}\nXTREME COMBO", 105.f, engine::Color(0.85f, 0.4f, 0.85f, 1.f)};
}

std::string PlayWindow::ComboLabel(int n) {
  std::string s;
  ComboLabel(n, s);
  return s;
}

// Joins the text before "{0}", the digits and the text after it: n = 15 gives "+150", a line break
// and "EXTRA COMBO", 16 characters of the 32 reserved. Each format must contain "{0}".
void PlayWindow::ComboLabel(int n, std::string& out) {
  const ComboRow row = ComboFor(n);
  const std::string_view format = row.format;
  const size_t at = format.find("{0}");
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, row.value).ptr;
  out.reserve(kLongestComboLabel);  // so the rows that follow fit the same storage
  out.assign(format.substr(0, at));
  out.append(digits, end);
  out.append(format.substr(at + 3));
}

void PlayWindow::Restart() {
  // Every size the combo label takes is ready before the run reaches it.
  if (multiplier)
    for (int n : {1, 11, 21, 31}) multiplier->PrepareSize(ComboFor(n).fontSize);
  Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
  softTutorialEnabled = bb && bb->IsSoftTutorialEnabled();
  // The counter shows the run in play: 0 for a new run, the count so far for a run that goes on
  // after a rewind, whatever the window saw of it before (a tutorial run never shows it).
  if (score) score->SetScoreQuantity(bb && bb->GetCurrentSession() ? bb->GetCurrentSession()->currentJumps : 0);
  if (scoreAnimation) scoreAnimation->Cancel();
  if (milestoneText) milestoneText->gameObject()->SetActive(false);
  if (softTutorial) softTutorial->SetActive(false);
  if (handOnScreen) handOnScreen->SetActive(false);
  if (multiplier) {
    multiplier->text.clear();
    multiplier->text.reserve(kLongestComboLabel);  // the run's first combo writes into it
  }
}

// The count is raised first, so the first jump looks up n = 1. Without a score there is no count,
// and nothing is shown.
void PlayWindow::HandleOnPerformedJump() {
  if (!score) return;
  score->SetScoreQuantity(score->ScoreQuantity() + 1);
  const int n = score->ScoreQuantity();
  const ComboRow row = ComboFor(n);
  if (multiplier) {
    multiplier->fontSize = row.fontSize;
    ComboLabel(n, multiplier->text);
  }
  if (multiplierAnimation && multiplierAnimation->text) multiplierAnimation->text->color = row.color;
  if (scoreAnimation) scoreAnimation->Animate();
  if (multiplierAnimation) multiplierAnimation->Animate();
}

void PlayWindow::OnEnable() {
  // The window may be enabled many times, but one jump must be counted once.
  if (subscribed_) return;
  subscribed_ = true;
  Launch::OnPerformedJump.Add(this, &PlayWindow::HandleOnPerformedJump);
}

void PlayWindow::Update() {
  FSM::Update();
  if (!softTutorialEnabled) return;
  // The hint shows while no pointer is down; SetActive is called only when the state changes.
  const bool show = !engine::Input::GetPointer();
  if (softTutorial && softTutorial->activeSelf() != show) softTutorial->SetActive(show);
  if (handOnScreen && handOnScreen->activeSelf() != show) handOnScreen->SetActive(show);
}

void PlayWindow::OnDestroy() {
  FSM::OnDestroy();
  if (subscribed_) Launch::OnPerformedJump.Remove(this, &PlayWindow::HandleOnPerformedJump);
  subscribed_ = false;
}
