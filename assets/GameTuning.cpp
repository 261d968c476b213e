#include "assets/GameTuning.h"

#include <cmath>

#include <fmt/format.h>

#include "content/DataFiles.h"

namespace {

engine::Vector3 Vec(const DataNode& n, const char* key, engine::Vector3 def, DataNode::Range range) {
  if (!n.Has(key)) return def;
  DataNode v = n.Member(key);
  const auto& j = v.value();
  if (!j.is_array() || j.size() != 3) v.Fail("expected an array of three numbers");
  engine::Vector3 out;
  for (int i = 0; i < 3; ++i) {
    const double x = j[size_t(i)].is_number() ? j[size_t(i)].get<double>() : std::nan("");
    if (!(x >= range.min && x <= range.max))
      v.Fail(fmt::format("expected an array of three numbers from {:g} to {:g}", range.min, range.max));
    out[i] = float(x);
  }
  return out;
}

GameData::TunedSection<GameTuning> g_section("game");

}  // namespace

GameTuning GameTuning::Parse(const DataNode& g) {
  g.AllowOnly({"jumperStart", "detectHitsAtStart", "itemPickerRadius", "camera", "effects"});
  GameTuning t;
  t.jumperStart = Vec(g, "jumperStart", t.jumperStart, {-10, 10});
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
    t.deathSlowMotionScale = e.Float("deathSlowMotionScale", t.deathSlowMotionScale, {0.01, 1});
    t.deathSlowMotionSeconds = e.Float("deathSlowMotionSeconds", t.deathSlowMotionSeconds, {0, 10});
    t.rewindTintSeconds = e.Float("rewindTintSeconds", t.rewindTintSeconds, {0, 60});
  }
  return t;
}

const GameTuning& GameTuning::Get() { return g_section.Get(); }
