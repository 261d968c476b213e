// The scene data of the windows a run goes through: the play HUD, the game-over window, the
// settings panel, the rate-us popup and the tutorial's overlay. Each builder makes the window's
// object under the given parent with its stable name (docs/ui.md) and binds its controls.
#pragma once

#include "engine/Object.h"

class PlayWindow;
class GameoverWindow;
class SettingsWindow;
class RateUsPopup;
class TutorialUI;

namespace GameWindows {
// "Play": jump counter, "Best " record, combo label, the soft hint with its hand.
PlayWindow* BuildPlay(engine::Transform* canvas);
// "GameOver": the run's jumps, the milestone message, the rewind offer with its ring, the retry.
GameoverWindow* BuildGameover(engine::Transform* canvas);
// "RateUs": the question with five stars, "Later" and "No, thanks"; the thank-you panel.
RateUsPopup* BuildRateUs(engine::Transform* canvas);
// "Settings": sound, music, frame rate, rate us, privacy policy, terms, close.
SettingsWindow* BuildSettings(engine::Transform* canvas, RateUsPopup* rateUs);
// "TutorialUI": its own canvas over the windows, with the message box and the end decoration.
TutorialUI* BuildTutorialUI(engine::Transform* parent = nullptr);
}  // namespace GameWindows
