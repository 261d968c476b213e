#include "assets/GameScene.h"

#include "assets/GameTuning.h"
#include "assets/ParticleBursts.h"
#include "assets/GameWindows.h"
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
  return AddBurst(go, count, a, b, speed, size, life, gravity, shape, 7, BurstStyle{});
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

namespace {
// What the sections build that later sections (and finally the machine) are wired to.
struct Parts {
  engine::CameraBrain* brain = nullptr;
  GameObject* jumper = nullptr;
  Launch* launch = nullptr;
  ReTime* reTime = nullptr;
  engine::Transform* hips = nullptr;
  GameObject* fxAnchor = nullptr;  // follows the jumper outside its hierarchy
  engine::ParticleSystem* flames = nullptr;
  GameObject* ground = nullptr;
  engine::VirtualCamera* vIntro = nullptr;
  engine::VirtualCamera* vGame = nullptr;
  engine::VirtualCamera* vChar = nullptr;
  engine::VirtualCamera* vSelect = nullptr;
  engine::VirtualCamera* vPogo = nullptr;
  engine::FeedbackPlayer* die = nullptr;
  engine::FeedbackPlayer* burn = nullptr;
  engine::FeedbackPlayer* endTutorial = nullptr;
  engine::FeedbackPlayer* rewind = nullptr;
  engine::AudioSource* song = nullptr;
  TutorialScript* tutorial = nullptr;
};

void BuildLightAndCamera(Parts& p, const GameTuning& t) {
  GameObject* sun = Make("Directional Light");
  sun->transform()->SetEulerAngles({50.f, -30.f, 0.f});
  auto* light = sun->AddComponent<engine::Light>();
  light->intensity = 1.1f;
  light->shadows = engine::LightShadows::Hard;

  GameObject* camGo = Make("Main Camera", nullptr, {0.f, 2.f, -8.f});
  camGo->SetTag("MainCamera");
  auto* cam = camGo->AddComponent<engine::Camera>();
  cam->fieldOfView = 50.f;
  p.brain = camGo->AddComponent<engine::CameraBrain>();
  p.brain->defaultBlend = t.cameraBlend;
}

// The jumper root, its item picker, and the effects anchor that rides along with it.
void BuildJumper(Parts& p, const GameTuning& t) {
  const int playerLayer = engine::Layers::NameToLayer("Player");
  GameObject* jumper = Make(kJumper, nullptr, t.jumperStart);
  const JumperRig rig = BuildJumperRoot(*jumper);
  jumper->SetLayer(playerLayer);
  p.jumper = jumper;
  p.launch = rig.launch;
  p.reTime = rig.reTime;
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

  p.hips = rig.hipsTarget ? rig.hipsTarget : Make("hipsTarget", jumper->transform())->transform();

  // The jumper's effects ride on an anchor that follows it, outside its hierarchy: the time
  // recorder spreads over everything below the jumper, and these need no history.
  p.fxAnchor = Make("JumperFX", nullptr, t.jumperStart);
  p.fxAnchor->AddComponent<FollowPosition>()->target = jumper->transform();
  GameObject* flamesGo = Make("BurnFlames", p.fxAnchor->transform(), {0.f, 1.f, 0.f});
  p.flames = Burst(flamesGo, 90, Color(1.f, 0.55f, 0.1f), Color(1.f, 0.9f, 0.2f), 2.5f, 0.35f, 1.2f, -0.4f,
                   engine::ParticleShapeType::Sphere);
  p.flames->emission.rateOverTime = 60.f;
  p.flames->main.duration = 1.5f;
}

// The ground that stands in for a content scene, and the floor far below every ground.
void BuildGround(Parts& p) {
  GameObject* ground = Make("PlaceholderGround", nullptr, {0.f, -0.5f, 0.f});
  ground->SetTag("ground");
  ground->AddComponent<engine::BoxCollider>()->SetSize({400.f, 1.f, 8.f});
  Paint(ground, engine::MeshShape::Box({400.f, 1.f, 8.f}), Color(0.55f, 0.55f, 0.58f));
  p.ground = ground;

  // A jumper that falls off the world ends its run there.
  GameObject* abyss = Make("WorldFloor", nullptr, {0.f, -12.f, 0.f});
  abyss->AddComponent<engine::BoxCollider>()->SetSize({4000.f, 2.f, 40.f});
}

// The five virtual cameras and the follow that moves the gameplay one.
void BuildCameras(Parts& p, const GameTuning& t) {
  // The menu cameras frame the jumper where it hangs before a run.
  GameObject* lookJumper = Make("CameraTarget", nullptr, t.jumperStart + Vector3(0.f, 1.1f, 0.f));
  GameObject* follow = Make("FollowTarget", nullptr, {0.f, 0.f, 0.f});
  p.vIntro = MakeVirtualCamera("vcameraIntro", {3.5f, 2.4f, -6.5f}, lookJumper->transform(), 1);
  p.vGame = MakeVirtualCamera("vcameraGameplay", {0.f, 2.f, -8.f}, follow->transform(), 0);
  p.vGame->Follow = follow->transform();
  p.vGame->GetTransposer()->followOffset = {0.f, t.cameraOffsetY, JumperTuning::Get().cameraMinZ};
  p.vGame->GetTransposer()->damping = {0.1f, 0.3f, 0.4f};
  p.vGame->lookAtOffset = {0.f, t.cameraLookUp, 0.f};
  p.vChar = MakeVirtualCamera("vcameraCharacter", {0.9f, 1.5f, -3.6f}, lookJumper->transform(), 0);
  GameObject* headTarget = Make("SelectTarget", nullptr, t.jumperStart + Vector3(0.f, 1.55f, 0.f));
  p.vSelect = MakeVirtualCamera("vcameraSelect", {0.4f, 1.7f, -2.2f}, headTarget->transform(), 0);
  GameObject* pogoTarget = Make("PogoTarget", nullptr, t.jumperStart + Vector3(0.f, 0.7f, 0.f));
  p.vPogo = MakeVirtualCamera("vcameraPogo", {0.7f, 0.85f, -3.8f}, pogoTarget->transform(), 0);

  GameObject* followerGo = Make("CameraFollow");
  auto* follower = followerGo->AddComponent<CameraFollow>();
  follower->virtualCamera = p.vGame;
  follower->playerTransform = p.jumper->transform();
  follower->groundHeight = 0.f;
  follower->curve = engine::Curve{{{0.f, 0.f}, {0.3f, 0.25f}, {1.f, 1.f}}};
  follower->minZ = JumperTuning::Get().cameraMinZ;
  follower->maxZ = JumperTuning::Get().cameraMaxZ;
  follower->sensibility = JumperTuning::Get().cameraSensibility;
  follower->followedObject = follow->transform();
}

// Built before the machine, so it hears the first character load.
void BuildShadow(Parts& p) {
  GameObject* shadowGo = Make("Shadow", nullptr, {0.f, 0.01f, 0.f});
  auto* shadowRenderer = Paint(shadowGo, engine::MeshShape::Cylinder(0.42f, 0.01f), Color(0.f, 0.f, 0.f, 0.6f), true,
                               engine::Material::Shader::Unlit);
  shadowRenderer->castShadows = false;
  shadowGo->AddComponent<Shadow>()->player = p.jumper->transform();
  auto* shadowCtl = shadowGo->AddComponent<ShadowController>();
  shadowCtl->myRenderer = shadowRenderer;
}

// The four feedback players: death, burning, the tutorial's end and the rewind.
void BuildFeedbacks(Parts& p, const GameTuning& t) {
  GameObject* fx = Make("Feedbacks");
  GameObject* dieGo = Make("DiePlayer", fx->transform());
  p.die = dieGo->AddComponent<engine::FeedbackPlayer>();
  p.die->AddCameraShake(t.deathShakeAmplitude, 22.f, t.deathShakeDuration)
      .AddTimeScale(t.deathSlowMotionScale, t.deathSlowMotionSeconds)
      .AddSound(engine::Clips::Get("thud1"), 1.f, 0.9f)
      .AddFlash(Color(1.f, 1.f, 1.f, 0.35f), 0.2f);

  GameObject* burnGo = Make("BurnPlayer", fx->transform());
  p.burn = burnGo->AddComponent<engine::FeedbackPlayer>();
  p.burn->AddParticles(p.flames)
      .AddSound(SizzleClip(), 1.f, 1.f)
      .AddFlash(Color(1.f, 0.45f, 0.1f, 0.45f), 0.5f)
      .AddCameraShake(t.deathShakeAmplitude * 0.6f, 18.f, t.deathShakeDuration);

  GameObject* confettiGo = Make("Confetti", p.fxAnchor->transform(), {0.f, 2.2f, 0.f});
  auto* confetti = Burst(confettiGo, 120, Color(1.f, 0.3f, 0.4f), Color(0.3f, 0.8f, 1.f), 6.f, 0.12f, 2.5f, 0.6f,
                         engine::ParticleShapeType::Hemisphere);
  GameObject* tutGo = Make("EndTutorialFX", fx->transform());
  p.endTutorial = tutGo->AddComponent<engine::FeedbackPlayer>();
  p.endTutorial->AddParticles(confetti).AddSound(engine::Clips::Get("cheer"), 0.8f, 1.f);

  // The rewind look: a blue tint over the screen and streaks around the jumper while time runs
  // back; the play resumes with a short white flash.
  GameObject* streakGo = Make("RewindStreaks", p.fxAnchor->transform(), {0.f, 1.f, 0.f});
  auto* streaks = Burst(streakGo, 40, Color(0.5f, 0.8f, 1.f, 0.8f), Color(1.f, 1.f, 1.f, 0.6f), 1.5f, 0.1f, 0.8f, 0.f,
                        engine::ParticleShapeType::Sphere);
  streaks->main.loop = true;
  streaks->emission.rateOverTime = 40.f;
  streaks->emission.bursts.clear();
  streaks->shape.radius = 1.f;
  GameObject* rewGo = Make("RewindFX", fx->transform());
  p.rewind = rewGo->AddComponent<engine::FeedbackPlayer>();
  engine::Handle<engine::ParticleSystem> streaksH(streaks);
  p.rewind->AddFlash(Color(0.25f, 0.45f, 1.f, 0.35f), t.rewindTintSeconds)
      .AddParticles(streaks)
      .AddHold()
      .AddAction([streaksH] {
        if (streaksH) streaksH->Stop(true, engine::ParticleStopBehavior::StopEmittingAndClear);
      }, "stop streaks")
      .AddFlash(Color(1.f, 1.f, 1.f, 0.5f), 0.25f);
}

void BuildMusic(Parts& p) {
  GameObject* musicGo = Make("Music");
  p.song = musicGo->AddComponent<engine::AudioSource>();
  p.song->channel = engine::AudioChannel::Music;
  p.song->loop = true;
}

// The window hub with every window, and the tutorial.
void BuildWindows(Parts& p) {
  GameUIScene::Build(*Make("GameUI"));
  GameWindows::BuildTutorialUI();
  GameObject* tutorialGo = Make("TutorialScript");
  p.tutorial = tutorialGo->AddComponent<TutorialScript>();
  tutorialGo->AddComponent<engine::TimeScaleManager>();
}

// The game state machine, wired to everything above.
// On game over the gameplay camera follows the fallen ragdoll instead of the jumper's root (which
// stays with the pogo stick) and aims below it, so the ragdoll lies in the upper half of the
// screen, clear of the game-over window's controls in the lower half.
class GameoverFraming : public engine::Component {
 public:
  engine::Handle<GameFSM> fsm;
  engine::Handle<CameraFollow> follower;
  engine::Handle<engine::VirtualCamera> camera;
  engine::Handle<engine::Transform> jumper;
  engine::Vector3 playLookAt{0.f};
  engine::Vector3 gameoverLookAt{0.f, -0.8f, 0.f};
  void Update() override {
    GameFSM* m = fsm.get();
    CameraFollow* f = follower.get();
    if (!m || !f) return;
    engine::Transform* target = jumper.get();
    if (m->currentState == &m->gameoverState && m->characterController)
      if (RagDoll* rd = m->characterController->ragDoll.get(); rd && rd->enabledRagdoll && !rd->_ragdollRigidbodies.empty())
        if (engine::Rigidbody* hips = rd->_ragdollRigidbodies.front().get()) target = hips->transform();
    const bool framing = target != jumper.get();
    if (f->playerTransform.get() != target) f->playerTransform = target;
    if (engine::VirtualCamera* c = camera.get()) c->lookAtOffset = framing ? gameoverLookAt : playLookAt;
  }
};

void BuildMachine(const Parts& p) {
  GameObject* fsmGo = Make(kGameFSM);
  auto* fsm = fsmGo->AddComponent<GameFSM>();
  if (CameraFollow* follower = engine::FindObjectOfType<CameraFollow>()) {
    auto* framing = follower->gameObject()->AddComponent<GameoverFraming>();
    framing->fsm = fsm;
    framing->follower = follower;
    framing->camera = p.vGame;
    framing->jumper = p.jumper->transform();
    framing->playLookAt = p.vGame->lookAtOffset;
  }
  fsm->placeholderGround = p.ground;
  fsm->enablePlaceholderGroundAtStartup = true;
  fsm->loadScene = true;
  fsm->launchScript = p.launch;
  fsm->vcameraIntro = p.vIntro;
  fsm->vcameraGameplay = p.vGame;
  fsm->vcameraCharacter = p.vChar;
  fsm->vcameraSelect = p.vSelect;
  fsm->vcameraPogo = p.vPogo;
  fsm->cameraBrain = p.brain;
  fsm->song = p.song;
  fsm->clips = {engine::Clips::Get("menu_music"), engine::Clips::Get("gameover_music")};
  fsm->hipsTarget = p.hips;
  fsm->tutorialScript = p.tutorial;
  fsm->diePlayer = p.die;
  fsm->burnPlayer = p.burn;
  fsm->endTutorialFX = p.endTutorial;
  fsm->rewindFX = p.rewind;
  fsm->reTime = p.reTime;
  fsm->player = p.jumper->transform();
}
}  // namespace

void Build(engine::Scene& /*scene*/) {
  DefineLayers();
  SetLayerCollisions();
  const GameTuning& t = GameTuning::Get();
  Parts p;
  BuildLightAndCamera(p, t);
  BuildJumper(p, t);
  BuildGround(p);
  BuildCameras(p, t);
  BuildShadow(p);
  BuildFeedbacks(p, t);
  BuildMusic(p);
  BuildWindows(p);
  BuildMachine(p);
}

}  // namespace GameScene
