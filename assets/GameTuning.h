// The tuning values of the game scene, read from the "game" section of data/tuning.json (the
// jumper's own values are in its "jumper" section, see JumperTuning; the autoplay bot's in
// "bot", see app/Bot.h). Missing keys keep the defaults below; a bad value stops the start with
// the data files' one-line message.
#pragma once

#include "engine/Math.h"

class DataNode;

struct GameTuning {
  // Where the jumper hangs before a run (its root is the pogo's foot).
  engine::Vector3 jumperStart{0.f, 0.05f, 0.f};
  // Armed from the start, so that a tutorial run can end in a failure too.
  bool detectHitsAtStart = true;
  float itemPickerRadius = 0.45f;
  // Gameplay camera.
  float cameraOffsetY = 1.2f;
  float cameraLookUp = 0.9f;  // the gameplay camera aims this far above its follow target
  float cameraBlend = 0.8f;
  // Effects.
  float deathShakeAmplitude = 0.25f;
  float deathShakeDuration = 0.45f;
  float deathSlowMotionScale = 0.35f;
  float deathSlowMotionSeconds = 0.9f;
  float rewindTintSeconds = 5.5f;

  // Reads the section; throws DataError naming the file, the key and what was expected.
  static GameTuning Parse(const DataNode& section);
  // The values of the loaded game data; the defaults above while no data is loaded.
  static const GameTuning& Get();
};
