/*
 * Writes the jump count and the jump record into their labels, skipping missing labels.
 */
#include "ui/Score.h"

#include <string>

#include "game/GameSession.h"

void Score::SetScoreQuantity(int32_t value) {
  scoreQuantity = value;
  if (text) text->text = std::to_string(value);
}

void BestScore::BestText() {
  if (text) text->text = "Best " + std::to_string(GameSession::MaxJumps());
}
