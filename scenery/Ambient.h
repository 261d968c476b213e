// Small self-contained pieces of scenery life: wind noise that follows the jumper's speed, a
// turning Ferris wheel, swaying palms and a sun glare that fade with the camera's position,
// seagulls that start their loop at different moments, waves that rise and roll, and pulsing
// balloons. Each reads the clock, the camera or one rigid body and drives an audio source, a
// transform or its own material instance.
#pragma once


#include <vector>

#include "engine/Animator.h"
#include "engine/Audio.h"
#include "engine/Object.h"
#include "engine/Particles.h"
#include "engine/Physics.h"
#include "engine/Render.h"
#include "engine/Routine.h"

class Wind : public engine::Component {
 public:
  engine::Handle<engine::AudioSource> wind;
  float pitch = 0.f;
  float volumeWind = 0.f;
  engine::Handle<engine::Rigidbody> rb;
  float audioClipSpeed = 7.5f;
  float audioClipVolume = 5.f;
  float multiplierVolume = 1.f;

  void Start() override;
  // One step of the update loop (every 0.1 s of real time).
  void Refresh();

 private:
  engine::Routine UpdateLoop();
};

class FairFerrisWheel : public engine::Component {
 public:
  float rotationsPerMinute = 1.f;
  void Update() override;
};

class Palm : public engine::Component {
 public:
  engine::Handle<engine::Animator> palmAnimator;
  engine::Material* palmMaterial = nullptr;
  float translucency = 0.f;
  engine::Handle<engine::Transform> cameraTransform;

  void Start() override;
  void Update() override;
  // 1 for a camera at x = 11 or further right, falling linearly to 0 at x = -6.
  static float TranslucencyAt(float cameraX);

 private:
  engine::MaterialFloat intensity_{"_intensity"};
};

class Seagull : public engine::Component {
 public:
  engine::Material* seaGullMat = nullptr;
  float initialOffset = 0.f;
  void Start() override;
};

class SunReflection : public engine::Component {
 public:
  engine::Material* sunMat = nullptr;
  engine::Handle<engine::GameObject> sunReflection;
  float target = 0.f;
  engine::Handle<engine::Transform> cameraTransform;

  void Start() override;
  void Update() override;
  // 1 for a camera at x = 10 or further right, falling linearly to 0 at x = -10.
  static float TargetAt(float cameraX);

 private:
  engine::MaterialFloat target_{"_target"};
};

class Wave : public engine::Component {
 public:
  engine::Material* mat = nullptr;
  float height = 0.f;
  engine::Curve animationCurve;
  float time = 0.f;
  float offset = 1.f;

  void Start() override;
  void Update() override;

 private:
  engine::MaterialFloat waveHeight_{"_WaveHeight"};
  engine::MaterialFloat translation_{"_Translation"};
};

class Ballon : public engine::Component {
 public:
  engine::Curve anim;
  float t = 0.f;
  float speed = 1.f;

  void Start() override;
  void Update() override;
};

// A burning hazard's warning. The gameplay camera shows only a few metres either side of the
// jumper, less than one bounce can carry it sideways, so the hazard itself is often out of sight
// when the jumper heads for it. As the jumper comes within `warnDistance` of the hazard (along x,
// the way it drifts), the ground between the two glows hotter, brightest at the hazard, and the
// hazard's flames flare: the danger shows under the jumper's feet, on screen, a bounce or two
// before it can be reached.
class HeatWarning : public engine::Component {
 public:
  engine::Handle<engine::Transform> jumper;  // the object tagged "Player" when not set
  float warnDistance = 10.f;                 // m from the hazard's edge where the heat starts
  float hazardHalfWidth = 0.35f;             // m: from the hazard's middle to its edge
  engine::Handle<engine::ParticleSystem> flames;            // flare with the heat
  std::vector<engine::Handle<engine::MeshRenderer>> glow;   // the hot ground, nearest the hazard first
  engine::Color glowColor = engine::Color(1.f, 0.35f, 0.05f);
  float heat = 0.f;  // last value: 0 out of reach, 1 at the hazard's edge

  // 1 at the hazard's edge (and over it), falling linearly to 0 at `warn` metres from it.
  static float HeatAt(float distanceFromEdge, float warn);
  void Start() override;
  void Update() override;

 private:
  void Show(float h);
  float baseRate_ = 0.f;
  engine::MinMaxFloat baseSize_{};
  float shown_ = -1.f;
};

// The stands' voice: spectators' animations send it "Cheer"; it plays the cheer clip at most once
// every `minInterval` seconds so a cheering crowd is one sound, not sixty.
class CrowdVoice : public engine::Component {
 public:
  engine::Handle<engine::AudioSource> voice;
  float minInterval = 4.f;
  int cheers = 0;  // cheers actually played

  void Cheer();

 private:
  float lastCheer_ = -1e9f;
};

// Goes back and forth between two points at a steady speed (cars, a blimp), turned along its way.
class Cruise : public engine::Component {
 public:
  engine::Vector3 from{0.f}, to{0.f};
  float speed = 1.f;  // units per second of game time
  void Set(engine::Vector3 a, engine::Vector3 b, float unitsPerSecond);
  void Update() override;

 private:
  float along_ = 0.f;  // 0..2: out and back
};
