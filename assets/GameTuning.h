// The tuning values of the game scene and the autoplay bot, read from the "game" section of
// data/tuning.json (the jumper's own values are in its "jumper" section, see JumperTuning).
// Missing keys keep the defaults below; a value of the wrong type is logged with the file and
// the key, and the default is used.
#pragma once

#include "engine/Math.h"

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
  // The autoplay bot.
  float botTargetTilt = 20.f;        // degrees: a landing this far past upright still counts as upright
  float botReleaseMargin = 0.25f;    // radians of turn left to the drag when the bot lets go
  float botMinAirTime = 1.0f;        // seconds of air left needed to start a flip
  float botRetryDelay = 2.5f;        // seconds on the game-over window before a retry
  float botRewindChance = 0.f;       // share of failed runs the bot rewinds (0: none)
  float botCentering = 0.15f;        // sideways speed (m/s) per metre from the middle the bot aims for
  float botAimError = 0.35f;          // radians: each flight's aim is off by up to this much
  int botMaxJumps = 80;              // the bot stops landing well after this many jumps

  static const GameTuning& Get();
  // Reads the tuning again (after the game data was reloaded).
  static void Reload();
};
