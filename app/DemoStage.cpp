/*
 * Registers a bouncing-ball scene under the name "Stage". Registration only stores the builder
 * lambda; the lambda creates the camera, sky, sun, ground and ball, and Kicker's coroutine on the
 * ball then drives the motion without a per-frame update.
 */
#include <cmath>

#include "app/GameWiring.h"
#include "engine/Camera.h"
#include "engine/Physics.h"
#include "engine/Render.h"
#include "engine/Routine.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace boundle {
namespace {
using namespace engine;

// Kicks the ball back up whenever it comes to rest on the ground.
class Kicker : public Component {
 public:
  // The loop in Kick has no exit, so it is started once here and relies on the body, which is
  // looked up once before the loop.
  void Start() override { StartCoroutine(Kick()); }
  Routine Kick() {
    auto* body = GetComponent<Rigidbody>();
    for (;;) {
      // The ball's radius is 0.5 and the ground's top is at y = 0, so it rests at 0.5 and 0.6
      // leaves a little slack. The speed test rejects a ball that is merely passing through that
      // height in a fast bounce.
      co_await WaitUntil{[body] { return body->position().y < 0.6f && std::fabs(body->velocity().y) < 0.5f; }};
      body->AddForce({0.f, 7.f, 0.f}, ForceMode::VelocityChange);
      co_await WaitForSeconds{0.3f};
    }
  }
  bool WantsUpdate() const override { return false; }
};

MeshRenderer* Paint(GameObject* go, MeshShape shape, Color c) {
  auto* r = go->AddComponent<MeshRenderer>();
  r->SetMesh(shape);
  r->material()->SetColor(c);
  return r;
}
}  // namespace

void RegisterDemoStage() {
  SceneManager::Register("Stage", [](Scene&) {
    GameObject* cam = GameObject::Create("Main Camera");
    cam->SetTag("MainCamera");
    cam->transform()->SetPosition({0.f, 2.f, -9.f});
    cam->transform()->LookAt({0.f, 1.5f, 0.f});
    cam->AddComponent<Camera>();
    GameObject* sky = GameObject::Create("Sky");
    sky->AddComponent<SkyGradient>();
    GameObject* sun = GameObject::Create("Sun");
    sun->transform()->SetRotation(Euler(50.f, -30.f, 0.f));
    sun->AddComponent<Light>();

    GameObject* ground = GameObject::Create("Ground");
    ground->SetTag("ground");
    // The box is 1 high, so a centre at -0.5 puts its top face at y = 0.
    ground->transform()->SetPosition({0.f, -0.5f, 0.f});
    ground->AddComponent<BoxCollider>()->SetSize({8.f, 1.f, 4.f});
    Paint(ground, MeshShape::Box({8.f, 1.f, 4.f}), Color::FromHex("#e8d3a0"));

    GameObject* ball = GameObject::Create("Ball");
    ball->transform()->SetPosition({0.f, 3.f, 0.f});
    ball->AddComponent<SphereCollider>()->SetRadius(0.5f);
    auto* body = ball->AddComponent<Rigidbody>();
    body->SetConstraints(RigidbodyConstraints::FreezePositionZ);
    Paint(ball, MeshShape::Sphere(0.5f), Color::FromHex("#e0483c"));
    ball->AddComponent<Kicker>();
  });
}

}  // namespace boundle
