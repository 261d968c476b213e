#include "jumper/JumperTuning.h"

#include <mutex>
#include <optional>

#include "content/DataFiles.h"
#include "engine/Log.h"

namespace {

std::optional<JumperTuning>& Cache() {
  static std::optional<JumperTuning> cache;
  return cache;
}

float Positive(const DataNode& n, const char* key, float def) {
  const float v = n.Float(key, def);
  if (!(v > 0.f)) n.Member(key).Fail("expected a number greater than 0");
  return v;
}
float NonNegative(const DataNode& n, const char* key, float def) {
  const float v = n.Float(key, def);
  if (!(v >= 0.f)) n.Member(key).Fail("expected a number of 0 or more");
  return v;
}
engine::Vector3 Vec(const DataNode& n, const char* key, engine::Vector3 def) {
  if (!n.Has(key)) return def;
  DataNode v = n.Member(key);
  const auto& j = v.value();
  if (!j.is_array() || j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
    v.Fail("expected an array of three numbers");
  return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}

}  // namespace

JumperTuning JumperTuning::Parse(const DataNode& s) {
  s.AllowOnly({"mass", "inertiaZ", "inertiaXY", "centerOfMassHeight", "drag", "maxAngularVelocity", "footRadius",
               "footFriction", "footBounciness", "forceAmmount", "firstJumpMultiplier", "torqueAmmount",
               "hitBoxCenter", "hitBoxSize", "rewindSeconds", "stopFeedingDelay", "ragdollTotalMass",
               "ragdollAngularDrag", "cameraMinZ", "cameraMaxZ", "cameraSensibility", "shadowPlaneMultL",
               "shadowPlaneMultR", "_notes"});
  JumperTuning t;
  t.mass = Positive(s, "mass", t.mass);
  t.inertiaZ = Positive(s, "inertiaZ", t.inertiaZ);
  t.inertiaXY = Positive(s, "inertiaXY", t.inertiaXY);
  t.centerOfMassHeight = NonNegative(s, "centerOfMassHeight", t.centerOfMassHeight);
  t.drag = NonNegative(s, "drag", t.drag);
  t.maxAngularVelocity = Positive(s, "maxAngularVelocity", t.maxAngularVelocity);
  t.footRadius = Positive(s, "footRadius", t.footRadius);
  t.footFriction = NonNegative(s, "footFriction", t.footFriction);
  t.footBounciness = NonNegative(s, "footBounciness", t.footBounciness);
  t.forceAmmount = Positive(s, "forceAmmount", t.forceAmmount);
  t.firstJumpMultiplier = NonNegative(s, "firstJumpMultiplier", t.firstJumpMultiplier);
  t.torqueAmmount = NonNegative(s, "torqueAmmount", t.torqueAmmount);
  t.hitBoxCenter = Vec(s, "hitBoxCenter", t.hitBoxCenter);
  t.hitBoxSize = Vec(s, "hitBoxSize", t.hitBoxSize);
  if (!(t.hitBoxSize.x > 0.f && t.hitBoxSize.y > 0.f && t.hitBoxSize.z > 0.f))
    s.Member("hitBoxSize").Fail("expected three sizes greater than 0");
  t.rewindSeconds = Positive(s, "rewindSeconds", t.rewindSeconds);
  t.stopFeedingDelay = NonNegative(s, "stopFeedingDelay", t.stopFeedingDelay);
  t.ragdollTotalMass = Positive(s, "ragdollTotalMass", t.ragdollTotalMass);
  t.ragdollAngularDrag = NonNegative(s, "ragdollAngularDrag", t.ragdollAngularDrag);
  t.cameraMinZ = s.Float("cameraMinZ", t.cameraMinZ);
  t.cameraMaxZ = s.Float("cameraMaxZ", t.cameraMaxZ);
  t.cameraSensibility = s.Float("cameraSensibility", t.cameraSensibility);
  t.shadowPlaneMultL = s.Float("shadowPlaneMultL", t.shadowPlaneMultL);
  t.shadowPlaneMultR = s.Float("shadowPlaneMultR", t.shadowPlaneMultR);
  return t;
}

const JumperTuning& JumperTuning::Get() {
  auto& cache = Cache();
  if (cache) return *cache;
  try {
    if (GameData::IsLoaded()) {
      cache = Parse(GameData::TuningSection("jumper"));
    } else {
      const auto file = GameData::DefaultDataDir() / "tuning.json";
      const nlohmann::json j = ReadJsonFile(file, "tuning values");
      cache = Parse(DataNode(j, file.string()).Object("jumper"));
    }
  } catch (const std::exception& e) {
    engine::Log::Error("Jumper tuning not usable, built-in values used: {}", e.what());
    cache = JumperTuning{};
  }
  return *cache;
}

void JumperTuning::Reload() { Cache().reset(); }

namespace {
// A "jumper" section that cannot be used stops the start with its message, like every data file.
const bool kCheckRegistered = [] {
  GameData::RegisterTuningCheck("jumper", [](const DataNode& section) { (void)JumperTuning::Parse(section); });
  return true;
}();
}  // namespace
