#include "assets/GameTuning.h"

#include <optional>
#include <string>

#include "content/DataFiles.h"
#include "engine/Log.h"

namespace {
std::optional<GameTuning> g_tuning;

void ReadFloat(const DataNode& n, const char* key, float& v) {
  try {
    v = n.Float(key, v);
  } catch (const DataError& e) {
    engine::Log::Error(std::string("Tuning: ") + e.what() + " (using " + std::to_string(v) + ")");
  }
}
void ReadBool(const DataNode& n, const char* key, bool& v) {
  try {
    v = n.Bool(key, v);
  } catch (const DataError& e) {
    engine::Log::Error(std::string("Tuning: ") + e.what());
  }
}
void ReadVec(const DataNode& n, const char* key, engine::Vector3& v) {
  if (!n.Has(key)) return;
  const auto& j = n.json()[key];
  if (!j.is_array() || j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number()) {
    engine::Log::Error("Tuning: " + n.file() + ": " + n.pointer() + "/" + key + ": expected an array of three numbers");
    return;
  }
  v = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}

GameTuning Load() {
  GameTuning t;
  if (!GameData::IsLoaded()) return t;
  const auto& all = GameData::Tuning();
  if (all.contains("game")) {
    try {
      DataNode g = GameData::TuningSection("game");
      ReadVec(g, "jumperStart", t.jumperStart);
      ReadBool(g, "detectHitsAtStart", t.detectHitsAtStart);
      ReadFloat(g, "itemPickerRadius", t.itemPickerRadius);
      if (g.Has("camera")) {
        DataNode c = g.Object("camera");
        ReadFloat(c, "offsetY", t.cameraOffsetY);
        ReadFloat(c, "lookUp", t.cameraLookUp);
        ReadFloat(c, "blend", t.cameraBlend);
      }
      if (g.Has("effects")) {
        DataNode e = g.Object("effects");
        ReadFloat(e, "deathShakeAmplitude", t.deathShakeAmplitude);
        ReadFloat(e, "deathShakeDuration", t.deathShakeDuration);
        ReadFloat(e, "deathSlowMotionScale", t.deathSlowMotionScale);
        ReadFloat(e, "deathSlowMotionSeconds", t.deathSlowMotionSeconds);
        ReadFloat(e, "rewindTintSeconds", t.rewindTintSeconds);
      }
      if (g.Has("bot")) {
        DataNode b = g.Object("bot");
        ReadFloat(b, "targetTilt", t.botTargetTilt);
        ReadFloat(b, "releaseMargin", t.botReleaseMargin);
        ReadFloat(b, "minAirTime", t.botMinAirTime);
        ReadFloat(b, "retryDelay", t.botRetryDelay);
        ReadFloat(b, "rewindChance", t.botRewindChance);
        ReadFloat(b, "centering", t.botCentering);
        ReadFloat(b, "aimError", t.botAimError);
        try {
          t.botMaxJumps = b.Int("maxJumps", t.botMaxJumps);
        } catch (const DataError& e) {
          engine::Log::Error(std::string("Tuning: ") + e.what());
        }
      }
    } catch (const DataError& e) {
      engine::Log::Error(std::string("Tuning: ") + e.what() + " (the game section keeps its defaults)");
    }
  }
  return t;
}
}  // namespace

const GameTuning& GameTuning::Get() {
  if (!g_tuning) g_tuning = Load();
  return *g_tuning;
}

void GameTuning::Reload() { g_tuning = Load(); }
