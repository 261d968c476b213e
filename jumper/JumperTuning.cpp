/*
 * Turns the "jumper" data section into a checked set of values and hands out the loaded set. Parse
 * starts from the struct's defaults and offers each one as the fallback of its own read, so a
 * section may name just the values it changes. Keys are checked against a fixed list before the
 * values are read.
 */
#include "jumper/JumperTuning.h"

#include "content/DataFiles.h"

namespace {

GameData::TunedSection<JumperTuning> g_section("jumper");

}  // namespace

// The ranges are what a playable jumper can have (data/README.md lists them): a value outside
// them is a typing slip, and would stall the physics rather than change the feel.
JumperTuning JumperTuning::Parse(const DataNode& s) {
  // A new tuning field needs its key here as well as a read below. "_notes" is let through but not
  // read.
  s.AllowOnly({"mass", "inertiaZ", "inertiaXY", "centerOfMassHeight", "drag", "maxAngularVelocity", "footRadius",
               "footFriction", "footBounciness", "forceAmmount", "firstJumpMultiplier", "torqueAmmount",
               "finalTorqueMultiplier", "flipTopSpeed", "releaseSpin",
               "hitBoxCenter", "hitBoxSize", "rewindSeconds", "stopFeedingDelay", "ragdollTotalMass",
               "ragdollAngularDrag", "cameraMinZ", "cameraMaxZ", "cameraSensibility", "shadowPlaneMultL",
               "shadowPlaneMultR", "_notes"});
  JumperTuning t;
  // Bullet takes a mass of 0 as a static body and an inertia of 0 as no turning about that axis,
  // so these lower bounds must stay above 0.
  t.mass = s.Float("mass", t.mass, {0.01, 1000});
  t.inertiaZ = s.Float("inertiaZ", t.inertiaZ, {1e-4, 1000});
  t.inertiaXY = s.Float("inertiaXY", t.inertiaXY, {1e-4, 1000});
  t.centerOfMassHeight = s.Float("centerOfMassHeight", t.centerOfMassHeight, {0, 10});
  t.drag = s.Float("drag", t.drag, {0, 100});
  t.maxAngularVelocity = s.Float("maxAngularVelocity", t.maxAngularVelocity, {0.1, 1000});
  t.footRadius = s.Float("footRadius", t.footRadius, {0.01, 5});
  t.footFriction = s.Float("footFriction", t.footFriction, {0, 10});
  t.footBounciness = s.Float("footBounciness", t.footBounciness, {0, 1});
  t.forceAmmount = s.Float("forceAmmount", t.forceAmmount, {0.01, 1000});
  t.firstJumpMultiplier = s.Float("firstJumpMultiplier", t.firstJumpMultiplier, {0, 10});
  t.torqueAmmount = s.Float("torqueAmmount", t.torqueAmmount, {0, 1000});
  t.finalTorqueMultiplier = s.Float("finalTorqueMultiplier", t.finalTorqueMultiplier, {0, 10});
  t.flipTopSpeed = s.Float("flipTopSpeed", t.flipTopSpeed, {0, 1000});
  // Without this key the pair stays (0, 0), which Launch::GiveReleaseSpin takes as no spin.
  if (s.Has("releaseSpin")) {
    DataNode v = s.Member("releaseSpin");
    const auto& j = v.value();
    // The shape and type tests come first because the comparisons read both elements as numbers.
    // [2, 5] and [3, 3] pass; [5, 2] and [2, 25] do not.
    const bool ok = j.is_array() && j.size() == 2 && j[0].is_number() && j[1].is_number() &&
                    j[0].get<double>() >= 0 && j[0].get<double>() <= j[1].get<double>() && j[1].get<double>() <= 20;
    // The conversion below relies on Fail not returning.
    if (!ok) v.Fail("expected [smallest, largest] spin in rad/s, from 0 to 20, smallest first");
    t.releaseSpin = {float(j[0].get<double>()), float(j[1].get<double>())};
  }
  t.hitBoxCenter = s.Vec3("hitBoxCenter", t.hitBoxCenter, {-10, 10});
  t.hitBoxSize = s.Vec3("hitBoxSize", t.hitBoxSize, {0.01, 10});
  t.rewindSeconds = s.Float("rewindSeconds", t.rewindSeconds, {0.1, 60});
  t.stopFeedingDelay = s.Float("stopFeedingDelay", t.stopFeedingDelay, {0, 60});
  t.ragdollTotalMass = s.Float("ragdollTotalMass", t.ragdollTotalMass, {0.01, 1000});
  t.ragdollAngularDrag = s.Float("ragdollAngularDrag", t.ragdollAngularDrag, {0, 100});
  t.cameraMinZ = s.Float("cameraMinZ", t.cameraMinZ, {-100, 0});
  t.cameraMaxZ = s.Float("cameraMaxZ", t.cameraMaxZ, {-100, 0});
  t.cameraSensibility = s.Float("cameraSensibility", t.cameraSensibility, {0, 10});
  t.shadowPlaneMultL = s.Float("shadowPlaneMultL", t.shadowPlaneMultL, {0, 10});
  t.shadowPlaneMultR = s.Float("shadowPlaneMultR", t.shadowPlaneMultR, {0, 10});
  return t;
}

// BuildJumperRoot copies these values into its components, so a jumper already built keeps the
// numbers it was built with.
const JumperTuning& JumperTuning::Get() { return g_section.Get(); }
