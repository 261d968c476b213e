#include "assets/GameScene.h"

#include "assets/GameTuning.h"
#include "assets/GameUIScene.h"
#include "engine/Camera.h"
#include "engine/Feedback.h"
#include "engine/Log.h"
#include "engine/Particles.h"
#include "engine/Physics.h"
#include "engine/Render.h"
#include "engine/Synth.h"
#include "game/GameFSM.h"
#include "jumper/CameraFollow.h"
#include "jumper/HitBox.h"
#include "jumper/JumperRig.h"
#include "jumper/Launch.h"
#include "jumper/ReTime.h"
#include "jumper/Shadow.h"
#include "scenery/ItemPicker.h"
#include "ui/ScreenControlsStandIn.h"
#include "ui/TutorialScript.h"

using engine::Color;
using engine::GameObject;
using engine::Vector3;

namespace GameScene {

namespace {
constexpr int kPlayerLayer = 8;
constexpr int kItemLayer = 9;
constexpr int kPickerLayer = 10;

// Keeps its object at the target's position (not its rotation), after every frame update.
class FollowPosition : public engine::Component {
 public:
  engine::Handle<engine::Transform> target;
  void LateUpdate() override {
    if (target) transform()->SetPosition(target->position());
  }
};

GameObject* Make(const char* name, engine::Transform* parent = nullptr, Vector3 localPos = Vector3(0.f)) {
  GameObject* go = GameObject::Create(name, parent);
  go->transform()->SetLocalPosition(localPos);
  return go;
}

engine::MeshRenderer* Paint(GameObject* go, engine::MeshShape shape, Color c, bool transparent = false,
                            engine::Material::Shader shader = engine::Material::Shader::Lit) {
  auto* r = go->AddComponent<engine::MeshRenderer>();
  r->SetMesh(shape);
  engine::Material m(go->name(), shader, c);
  if (transparent) m.surface = engine::Material::Surface::Transparent;
  r->SetMaterial(m);
  return r;
}

engine::VirtualCamera* MakeVirtualCamera(const char* name, Vector3 position, engine::Transform* lookAt, int priority) {
  GameObject* go = Make(name, nullptr, position);
  auto* v = go->AddComponent<engine::VirtualCamera>();
  v->Priority = priority;
  v->LookAt = lookAt;
  v->fieldOfView = 50.f;
  return v;
}

// A one-shot burst of particles of the given colours.
engine::ParticleSystem* Burst(GameObject* go, int count, Color a, Color b, float speed, float size, float life,
                              float gravity, engine::ParticleShapeType shape) {
  auto* ps = go->AddComponent<engine::ParticleSystem>();
  ps->main.duration = life;
  ps->main.loop = false;
  ps->main.playOnAwake = false;
  ps->main.startLifetime = {life * 0.6f, life};
  ps->main.startSpeed = {speed * 0.5f, speed};
  ps->main.startSize = {size * 0.6f, size};
  ps->main.startColor = a;
  ps->main.startColor2 = b;
  ps->main.randomBetweenColors = true;
  ps->main.gravityModifier = gravity;
  ps->main.maxParticles = count * 2;
  ps->main.simulationSpace = engine::ParticleSimulationSpace::World;
  ps->emission.rateOverTime = 0.f;
  ps->emission.bursts = {{0.f, count}};
  ps->shape.shapeType = shape;
  ps->shape.radius = 0.3f;
  ps->colorOverLifetime.enabled = true;
  ps->colorOverLifetime.color = {{{0.f, Color::White()}, {0.7f, Color::White()}, {1.f, Color(1, 1, 1, 0)}}};
  ps->useAutoRandomSeed = false;
  ps->randomSeed = 7;
  return ps;
}
}  // namespace

void DefineLayers() {
  if (engine::Layers::NameToLayer("Player") < 0) engine::Layers::Define(kPlayerLayer, "Player");
  if (engine::Layers::NameToLayer("Item") < 0) engine::Layers::Define(kItemLayer, "Item");
  if (engine::Layers::NameToLayer("ItemPicker") < 0) engine::Layers::Define(kPickerLayer, "ItemPicker");
}

void SetLayerCollisions() {
  const int player = engine::Layers::NameToLayer("Player");
  const int item = engine::Layers::NameToLayer("Item");
  const int picker = engine::Layers::NameToLayer("ItemPicker");
  // Items are for the picker only: the failure trigger and the jumper's body pass through them,
  // and the picker never touches the jumper's own parts.
  engine::Physics::IgnoreLayerCollision(player, item, true);
  engine::Physics::IgnoreLayerCollision(picker, player, true);
  engine::Physics::IgnoreLayerCollision(picker, picker, true);
  engine::Physics::IgnoreLayerCollision(player, player, true);
}

std::shared_ptr<engine::AudioClip> SizzleClip() {
  static std::shared_ptr<engine::AudioClip> clip = [] {
    engine::Synth::Envelope env{0.01f, 0.2f, 0.5f, 0.5f};
    auto hiss = engine::Synth::Noise(1.2f, 0.6f, env, 6000.f, 11);
    auto crackle = engine::Synth::Noise(1.2f, 0.4f, {0.001f, 0.05f, 0.1f, 0.3f}, 1200.f, 23);
    engine::Synth::MixInto(hiss, crackle, 0.f, 0.7f);
    engine::Synth::Normalize(hiss, 0.8f);
    return engine::Synth::ToClip("sizzle", hiss);
  }();
  return clip;
}

void Build(engine::Scene& /*scene*/) {
  DefineLayers();
  SetLayerCollisions();
  const GameTuning& t = GameTuning::Get();
  const int playerLayer = engine::Layers::NameToLayer("Player");

  // --- light and the real camera -------------------------------------------------------------
  GameObject* sun = Make("Directional Light");
  sun->transform()->SetEulerAngles({50.f, -30.f, 0.f});
  auto* light = sun->AddComponent<engine::Light>();
  light->intensity = 1.1f;
  light->shadows = engine::LightShadows::Hard;

  GameObject* camGo = Make("Main Camera", nullptr, {0.f, 2.f, -8.f});
  camGo->SetTag("MainCamera");
  auto* cam = camGo->AddComponent<engine::Camera>();
  cam->fieldOfView = 50.f;
  auto* brain = camGo->AddComponent<engine::CameraBrain>();
  brain->defaultBlend = t.cameraBlend;

  // --- the jumper root -------------------------------------------------------------------------
  GameObject* jumper = Make(kJumper, nullptr, t.jumperStart);
  const JumperRig rig = BuildJumperRoot(*jumper);
  jumper->SetLayer(playerLayer);
  Launch* launch = rig.launch;
  ReTime* reTime = rig.reTime;
  if (rig.hitbox) {
    rig.hitbox->gameObject()->SetLayer(playerLayer);
    rig.hitbox->detectHits = t.detectHitsAtStart;
  }

  GameObject* pickGo = Make("ItemPicker", jumper->transform(), {0.f, 1.1f, 0.f});
  pickGo->SetLayer(engine::Layers::NameToLayer("ItemPicker"));
  auto* pickCol = pickGo->AddComponent<engine::SphereCollider>();
  pickCol->SetRadius(t.itemPickerRadius);
  pickCol->SetIsTrigger(true);
  pickGo->AddComponent<ItemPicker>();

  engine::Transform* hips = rig.hipsTarget ? rig.hipsTarget : Make("hipsTarget", jumper->transform())->transform();

  // The jumper's burn flames ride along with it.
  // The jumper's effects ride on an anchor that follows it, outside its hierarchy: the time
  // recorder spreads over everything below the jumper, and these need no history.
  GameObject* anchor = Make("JumperFX", nullptr, t.jumperStart);
  anchor->AddComponent<FollowPosition>()->target = jumper->transform();
  GameObject* flamesGo = Make("BurnFlames", anchor->transform(), {0.f, 1.f, 0.f});
  auto* flames = Burst(flamesGo, 90, Color(1.f, 0.55f, 0.1f), Color(1.f, 0.9f, 0.2f), 2.5f, 0.35f, 1.2f, -0.4f,
                       engine::ParticleShapeType::Sphere);
  flames->emission.rateOverTime = 60.f;
  flames->main.duration = 1.5f;

  // --- the ground that stands in for a content scene ---------------------------------------------
  GameObject* ground = Make("PlaceholderGround", nullptr, {0.f, -0.5f, 0.f});
  ground->SetTag("ground");
  ground->AddComponent<engine::BoxCollider>()->SetSize({400.f, 1.f, 8.f});
  Paint(ground, engine::MeshShape::Box({400.f, 1.f, 8.f}), Color(0.55f, 0.55f, 0.58f));

  // Far below every ground: a jumper that falls off the world ends its run there.
  GameObject* abyss = Make("WorldFloor", nullptr, {0.f, -12.f, 0.f});
  abyss->AddComponent<engine::BoxCollider>()->SetSize({4000.f, 2.f, 40.f});

  // --- cameras ---------------------------------------------------------------------------------
  // The menu cameras frame the jumper where it hangs before a run.
  GameObject* lookJumper = Make("CameraTarget", nullptr, t.jumperStart + Vector3(0.f, 1.1f, 0.f));
  GameObject* follow = Make("FollowTarget", nullptr, {0.f, 0.f, 0.f});
  auto* vIntro = MakeVirtualCamera("vcameraIntro", {3.5f, 2.4f, -6.5f}, lookJumper->transform(), 1);
  auto* vGame = MakeVirtualCamera("vcameraGameplay", {0.f, 2.f, -8.f}, follow->transform(), 0);
  vGame->Follow = follow->transform();
  vGame->GetTransposer()->followOffset = {0.f, t.cameraOffsetY, JumperTuning::Get().cameraMinZ};
  vGame->GetTransposer()->damping = {0.1f, 0.3f, 0.4f};
  vGame->lookAtOffset = {0.f, t.cameraLookUp, 0.f};
  auto* vChar = MakeVirtualCamera("vcameraCharacter", {0.9f, 1.5f, -3.6f}, lookJumper->transform(), 0);
  GameObject* headTarget = Make("SelectTarget", nullptr, t.jumperStart + Vector3(0.f, 1.55f, 0.f));
  auto* vSelect = MakeVirtualCamera("vcameraSelect", {0.4f, 1.7f, -2.2f}, headTarget->transform(), 0);
  GameObject* pogoTarget = Make("PogoTarget", nullptr, t.jumperStart + Vector3(0.f, 0.4f, 0.f));
  auto* vPogo = MakeVirtualCamera("vcameraPogo", {0.8f, 0.6f, -2.4f}, pogoTarget->transform(), 0);

  GameObject* followerGo = Make("CameraFollow");
  auto* follower = followerGo->AddComponent<CameraFollow>();
  follower->virtualCamera = vGame;
  follower->playerTransform = jumper->transform();
  follower->groundHeight = 0.f;
  follower->curve = engine::Curve{{{0.f, 0.f}, {0.3f, 0.25f}, {1.f, 1.f}}};
  follower->minZ = JumperTuning::Get().cameraMinZ;
  follower->maxZ = JumperTuning::Get().cameraMaxZ;
  follower->sensibility = JumperTuning::Get().cameraSensibility;
  follower->followedObject = follow->transform();

  // --- the shadow (before the machine, so it hears the first character load) --------------------
  GameObject* shadowGo = Make("Shadow", nullptr, {0.f, 0.01f, 0.f});
  auto* shadowRenderer = Paint(shadowGo, engine::MeshShape::Cylinder(0.42f, 0.01f), Color(0.f, 0.f, 0.f, 0.6f), true,
                               engine::Material::Shader::Unlit);
  shadowRenderer->castShadows = false;
  shadowGo->AddComponent<Shadow>()->player = jumper->transform();
  auto* shadowCtl = shadowGo->AddComponent<ShadowController>();
  shadowCtl->myRenderer = shadowRenderer;

  // --- feedback players ------------------------------------------------------------------------
  GameObject* fx = Make("Feedbacks");
  GameObject* dieGo = Make("DiePlayer", fx->transform());
  auto* die = dieGo->AddComponent<engine::FeedbackPlayer>();
  die->AddCameraShake(t.deathShakeAmplitude, 22.f, t.deathShakeDuration)
      .AddTimeScale(t.deathSlowMotionScale, t.deathSlowMotionSeconds)
      .AddSound(engine::Clips::Get("thud1"), 1.f, 0.9f)
      .AddFlash(Color(1.f, 1.f, 1.f, 0.35f), 0.2f);

  GameObject* burnGo = Make("BurnPlayer", fx->transform());
  auto* burn = burnGo->AddComponent<engine::FeedbackPlayer>();
  burn->AddParticles(flames)
      .AddSound(SizzleClip(), 1.f, 1.f)
      .AddFlash(Color(1.f, 0.45f, 0.1f, 0.45f), 0.5f)
      .AddCameraShake(t.deathShakeAmplitude * 0.6f, 18.f, t.deathShakeDuration);

  GameObject* confettiGo = Make("Confetti", anchor->transform(), {0.f, 2.2f, 0.f});
  auto* confetti = Burst(confettiGo, 120, Color(1.f, 0.3f, 0.4f), Color(0.3f, 0.8f, 1.f), 6.f, 0.12f, 2.5f, 0.6f,
                         engine::ParticleShapeType::Hemisphere);
  GameObject* tutGo = Make("EndTutorialFX", fx->transform());
  auto* endTut = tutGo->AddComponent<engine::FeedbackPlayer>();
  endTut->AddParticles(confetti).AddSound(engine::Clips::Get("cheer"), 0.8f, 1.f);

  // The rewind look: a blue tint over the screen and streaks around the jumper while time runs
  // back; the play resumes with a short white flash.
  GameObject* streakGo = Make("RewindStreaks", anchor->transform(), {0.f, 1.f, 0.f});
  auto* streaks = Burst(streakGo, 40, Color(0.5f, 0.8f, 1.f, 0.8f), Color(1.f, 1.f, 1.f, 0.6f), 1.5f, 0.1f, 0.8f, 0.f,
                        engine::ParticleShapeType::Sphere);
  streaks->main.loop = true;
  streaks->emission.rateOverTime = 40.f;
  streaks->emission.bursts.clear();
  streaks->shape.radius = 1.f;
  GameObject* rewGo = Make("RewindFX", fx->transform());
  auto* rewind = rewGo->AddComponent<engine::FeedbackPlayer>();
  engine::Handle<engine::ParticleSystem> streaksH(streaks);
  rewind->AddFlash(Color(0.25f, 0.45f, 1.f, 0.35f), t.rewindTintSeconds)
      .AddParticles(streaks)
      .AddHold()
      .AddAction([streaksH] {
        if (streaksH) streaksH->Stop(true, engine::ParticleStopBehavior::StopEmittingAndClear);
      }, "stop streaks")
      .AddFlash(Color(1.f, 1.f, 1.f, 0.5f), 0.25f);

  // --- music -------------------------------------------------------------------------------------
  GameObject* musicGo = Make("Music");
  auto* song = musicGo->AddComponent<engine::AudioSource>();
  song->channel = engine::AudioChannel::Music;
  song->loop = true;

  // --- the window hub with every window, and the tutorial -----------------------------------------
  GameUIScene::Build(*Make("GameUI"));
  Make("ScreenControls")->AddComponent<ScreenControlsStandIn>();
  GameObject* tutorialGo = Make("TutorialScript");
  auto* tutorial = tutorialGo->AddComponent<TutorialScript>();
  tutorialGo->AddComponent<engine::TimeScaleManager>();

  // --- the machine -------------------------------------------------------------------------------
  GameObject* fsmGo = Make(kGameFSM);
  auto* fsm = fsmGo->AddComponent<GameFSM>();
  fsm->placeholderGround = ground;
  fsm->enablePlaceholderGroundAtStartup = true;
  fsm->loadScene = true;
  fsm->launchScript = launch;
  fsm->vcameraIntro = vIntro;
  fsm->vcameraGameplay = vGame;
  fsm->vcameraCharacter = vChar;
  fsm->vcameraSelect = vSelect;
  fsm->vcameraPogo = vPogo;
  fsm->cameraBrain = brain;
  fsm->song = song;
  fsm->clips = {engine::Clips::Get("menu_music"), engine::Clips::Get("gameover_music")};
  fsm->hipsTarget = hips;
  fsm->tutorialScript = tutorial;
  fsm->diePlayer = die;
  fsm->burnPlayer = burn;
  fsm->endTutorialFX = endTut;
  fsm->rewindFX = rewind;
  fsm->reTime = reTime;
  fsm->player = jumper->transform();
}

}  // namespace GameScene
