// A small world for the jumper's tests: flat ground tagged "ground" and a jumper built as the
// game scene builds it, with a character riding a pogo stick.
#pragma once

#include <string>

#include "assets/Characters.h"
#include "assets/Pogos.h"
#include "engine/Physics.h"
#include "jumper/CharacterController.h"
#include "jumper/HitBox.h"
#include "jumper/JumperController.h"
#include "jumper/JumperRig.h"
#include "jumper/Launch.h"
#include "jumper/RagDoll.h"
#include "jumper/ReTime.h"
#include "content/Progression.h"
#include "tests/game/GameFixture.h"

class JumperTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    ClearStatics();
    RegisterJumperAssets();
  }
  void TearDown() override {
    GameTest::TearDown();
    ClearStatics();
  }
  static void ClearStatics() {
    Launch::OnPerformedJump.Clear();
    HitBox::OnFailedJump.Clear();
    ReTime::OnStopRewind.Clear();
    CharacterController::Event_OnEndSelectAnimation.Clear();
  }

  engine::GameObject* MakeGround(const std::string& tag = "ground", engine::Vector3 top = {0.f, 0.f, 0.f},
                                 engine::Vector3 size = {60.f, 1.f, 8.f}) {
    auto* g = engine::GameObject::Create("Ground");
    g->SetTag(tag);
    g->transform()->SetPosition(top - engine::Vector3(0.f, size.y * 0.5f, 0.f));
    g->AddComponent<engine::BoxCollider>()->SetSize(size);
    return g;
  }

  struct Jumper : JumperRig {
    engine::GameObject* root = nullptr;
    engine::GameObject* character = nullptr;
    CharacterController* cc = nullptr;
    engine::GameObject* pogo = nullptr;
  };
  // The jumper with its foot at `foot`; with a character unless told otherwise.
  Jumper MakeJumper(engine::Vector3 foot = {0.f, 0.05f, 0.f}, bool withCharacter = true,
                    const std::string& characterId = "zelka", const std::string& pogoId = "pogo01") {
    Jumper j;
    j.root = engine::GameObject::Create("Jumper");
    j.root->transform()->SetPosition(foot);
    static_cast<JumperRig&>(j) = BuildJumperRoot(*j.root);
    // Released upright: the feel tests start from exact poses (a test of the release spin sets it).
    j.launch->releaseSpinMin = j.launch->releaseSpinMax = 0.f;
    if (withCharacter) {
      j.character = engine::Instantiate(*engine::Resources::Load("Characters/" + characterId), j.hipsTarget);
      j.cc = j.character->GetComponent<CharacterController>();
      j.pogo = engine::Instantiate(*engine::Resources::Load("Pogos/" + pogoId));
      j.cc->BindJumper(j.pogo->transform());
      j.launch->character = j.cc;
      j.launch->jumper = j.pogo;
      j.hitbox->ragDollScript = j.cc->ragDoll;
    }
    return j;
  }
  // A collision notification from `other`, for handler tests that need exact control.
  static engine::Collision ContactWith(engine::GameObject* other) {
    engine::Collision c;
    c.gameObject = other;
    c.transform = other->transform();
    c.collider = other->GetComponent<engine::Collider>();
    return c;
  }
  static float AngleZ(const engine::Transform* t) {
    // Signed tilt from upright in degrees, (-180, 180].
    const engine::Vector3 up = t->up();
    return std::atan2(-up.x, up.y) * engine::Mathf::Rad2Deg;
  }
};
