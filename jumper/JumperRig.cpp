#include "jumper/JumperRig.h"

#include "engine/Audio.h"

using namespace engine;

JumperRig BuildJumperRoot(GameObject& root, const JumperTuning& t) {
  JumperRig rig;
  root.SetTag("Player");

  // The body: free in the x-y plane, turning about z only.
  auto* rb = root.AddComponent<Rigidbody>();
  rb->SetMass(t.mass);
  rb->SetDrag(t.drag);
  rb->SetCenterOfMass({0.f, t.centerOfMassHeight, 0.f});
  rb->SetInertiaTensor({t.inertiaXY, t.inertiaXY, t.inertiaZ});
  rb->SetMaxAngularVelocity(t.maxAngularVelocity);
  rb->SetConstraints(RigidbodyConstraints::FreezePositionZ | RigidbodyConstraints::FreezeRotationX |
                     RigidbodyConstraints::FreezeRotationY);
  rig.body = rb;

  // The main collider: a ball whose lowest point is the pogo's foot. The ground meets it right
  // under its centre, which sits just below the centre of mass, so a tilted touch-down hardly
  // levers the jumper round its foot: the tilt it lands with is the tilt it flies off with.
  auto* foot = root.AddComponent<SphereCollider>();
  foot->SetRadius(t.footRadius);
  foot->SetCenter({0.f, t.footRadius, 0.f});
  foot->SetMaterial(t.footFriction, t.footBounciness);
  rig.foot = foot;

  auto* sound = root.AddComponent<AudioSource>();
  sound->volume = 0.7f;
  rig.jumpSound = sound;

  auto* launch = root.AddComponent<Launch>();
  launch->playerRigidBody = rb;
  launch->playerCollider = foot;
  launch->forceAmmount = t.forceAmmount;
  launch->firstJumpMultiplier = t.firstJumpMultiplier;
  launch->torqueAmmount = t.torqueAmmount;
  launch->finalTorqueMultiplier = t.finalTorqueMultiplier;
  launch->flipTopSpeed = t.flipTopSpeed;
  launch->releaseSpinMin = t.releaseSpin.x;
  launch->releaseSpinMax = t.releaseSpin.y;
  launch->jumpSound = sound;
  for (const char* n : {"bounce", "takeoff"}) launch->clips.push_back(Clips::Get(n));
  rig.launch = launch;

  // The failure trigger around head and torso, on its own kinematic body.
  GameObject* hb = GameObject::Create("HitBox", root.transform());
  hb->SetTag("Player");
  auto* hbBody = hb->AddComponent<Rigidbody>();
  hbBody->SetIsKinematic(true);
  hbBody->SetUseGravity(false);
  auto* trigger = hb->AddComponent<BoxCollider>();
  trigger->SetIsTrigger(true);
  trigger->SetSize(t.hitBoxSize);
  trigger->SetCenter(t.hitBoxCenter);
  auto* hitbox = hb->AddComponent<HitBox>();
  hitbox->detectHits = false;
  launch->hitbox = hitbox;
  rig.hitbox = hitbox;
  rig.hitboxBody = hbBody;

  // Where the character is placed.
  GameObject* hips = GameObject::Create("hipsTarget", root.transform());
  rig.hipsTarget = hips->transform();

  auto* rt = root.AddComponent<ReTime>();
  rt->IsBase = true;
  rt->RewindSeconds = t.rewindSeconds;
  rt->StopFeedingDelay = t.stopFeedingDelay;
  rig.reTime = rt;
  return rig;
}
