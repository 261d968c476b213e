/*
 * Turns the "game" section of the loaded data into a GameTuning. Parse begins with a default-built
 * value and overwrites it field by field, while Get hands out the shared result that g_section
 * holds.
 */
#include "assets/GameTuning.h"

#include "content/DataFiles.h"

namespace {
GameData::TunedSection<GameTuning> g_section("game");
}  // namespace

GameTuning GameTuning::Parse(const DataNode& g) {
  g.AllowOnly({"jumperStart", "detectHitsAtStart", "itemPickerRadius", "camera", "effects"});
  // Every read passes the field's current value as its fallback, so a missing key, or a missing
  // "camera" or "effects" object, keeps the header's default: without "blend", cameraBlend stays
  // 0.8.
  GameTuning t;
  t.jumperStart = g.Vec3("jumperStart", t.jumperStart, {-10, 10});
  t.detectHitsAtStart = g.Bool("detectHitsAtStart", t.detectHitsAtStart);
  t.itemPickerRadius = g.Float("itemPickerRadius", t.itemPickerRadius, {0.01, 5});
  if (g.Has("camera")) {
    DataNode c = g.Object("camera");
    c.AllowOnly({"offsetY", "lookUp", "blend"});
    t.cameraOffsetY = c.Float("offsetY", t.cameraOffsetY, {-10, 10});
    t.cameraLookUp = c.Float("lookUp", t.cameraLookUp, {-10, 10});
    t.cameraBlend = c.Float("blend", t.cameraBlend, {0, 10});
  }
  if (g.Has("effects")) {
    DataNode e = g.Object("effects");
    e.AllowOnly({"deathShakeAmplitude", "deathShakeDuration", "deathSlowMotionScale", "deathSlowMotionSeconds",
                 "rewindTintSeconds"});
    t.deathShakeAmplitude = e.Float("deathShakeAmplitude", t.deathShakeAmplitude, {0, 5});
    t.deathShakeDuration = e.Float("deathShakeDuration", t.deathShakeDuration, {0, 10});
    // The range starts at 0.01, not 0, so the slow motion can't stop time altogether.
    t.deathSlowMotionScale = e.Float("deathSlowMotionScale", t.deathSlowMotionScale, {0.01, 1});
    t.deathSlowMotionSeconds = e.Float("deathSlowMotionSeconds", t.deathSlowMotionSeconds, {0, 10});
    t.rewindTintSeconds = e.Float("rewindTintSeconds", t.rewindTintSeconds, {0, 60});
  }
  return t;
}

const GameTuning& GameTuning::Get() { return g_section.Get(); }
