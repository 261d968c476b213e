// Rigging: the two-bone IK solve (reachable targets reached, unreachable ones pointed at), the
// multi-aim constraint, weights, and evaluation after the animator.
#include <gtest/gtest.h>

#include <memory>

#include "engine/Animator.h"
#include "engine/Rig.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using testing_support::EngineTest;

namespace {

// The rig sits beside the arm under one root that carries the builder, while the target stands
// outside that hierarchy, so moving the arm never moves the target. Tests change the constraint
// data or the target, run frames and read the transforms back.
class RigTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    root = GameObject::Create("Spectator");
    // An arm: shoulder at (0, 1, 0), elbow 0.3 further, wrist 0.25 further (bent a little).
    shoulder = GameObject::Create("Shoulder", root->transform())->transform();
    shoulder->SetLocalPosition({0.f, 1.f, 0.f});
    elbow = GameObject::Create("Elbow", shoulder)->transform();
    elbow->SetLocalPosition({0.3f, 0.f, 0.f});
    wrist = GameObject::Create("Wrist", elbow)->transform();
    wrist->SetLocalPosition({0.25f, 0.f, 0.f});
    // The head has no offset from the shoulder, so it sits at (0, 1, 0) and turns whenever the IK
    // turns the shoulder. Aim tests that need a still parent therefore set the IK weight to 0.
    head = GameObject::Create("Head", shoulder)->transform();
    target = GameObject::Create("Target")->transform();

    GameObject* rigObject = GameObject::Create("Rig", root->transform());
    rig = rigObject->AddComponent<Rig>();
    ik = GameObject::Create("ArmIK", rigObject->transform())->AddComponent<TwoBoneIKConstraint>();
    ik->data.root = shoulder;
    ik->data.mid = elbow;
    ik->data.tip = wrist;
    ik->data.target = target;
    aim = GameObject::Create("HeadAim", rigObject->transform())->AddComponent<MultiAimConstraint>();
    aim->data.constrainedObject = head;
    aim->data.sourceObjects = {WeightedTransform{Handle<Transform>(target), 1.f}};
    builder = root->AddComponent<RigBuilder>();
    // Build comes after the constraints exist, because one added later takes no part until the
    // next Build. Changing the data of a constraint already built in needs no rebuild.
    builder->Build();
  }

  GameObject* root = nullptr;
  Transform *shoulder = nullptr, *elbow = nullptr, *wrist = nullptr, *head = nullptr, *target = nullptr;
  Rig* rig = nullptr;
  TwoBoneIKConstraint* ik = nullptr;
  MultiAimConstraint* aim = nullptr;
  RigBuilder* builder = nullptr;
};

TEST_F(RigTest, ReachableTargetsAreReachedWithinAMillimetre) {
  // With bones of 0.3 and 0.25 the wrist can be between 0.05 and 0.55 from the shoulder. These
  // targets lie about 0.44, 0.47, 0.12 and 0.54 away, so they cover a tightly folded arm and a
  // nearly straight one.
  const Vector3 targets[] = {{0.3f, 1.3f, 0.1f}, {-0.2f, 0.7f, 0.3f}, {0.1f, 1.05f, 0.05f}, {0.f, 1.f, 0.54f}};
  for (bool startBent : {false, true}) {
    // A straight arm has no bend plane of its own; a bent one keeps its plane.
    elbow->SetLocalRotation(startBent ? Euler(0, 0, 30) : Identity());
    for (const Vector3& t : targets) {
      SCOPED_TRACE(testing::Message() << "bent " << startBent << " target " << t.x << "," << t.y << "," << t.z);
      target->SetPosition(t);
      RunFrames(1);
      EXPECT_LT(glm::distance(wrist->position(), t), 1e-3f);
      // The wrist check alone would also pass if the solve pulled the bones apart, so both lengths
      // are checked as well.
      EXPECT_NEAR(glm::distance(shoulder->position(), elbow->position()), 0.3f, 1e-4f) << "bones keep their lengths";
      EXPECT_NEAR(glm::distance(elbow->position(), wrist->position()), 0.25f, 1e-4f);
    }
  }
}

TEST_F(RigTest, UnreachableTargetIsPointedAtWithTheArmStraight) {
  // The target is 3 units from the shoulder, since its offset is (2, 2, 1), far beyond the reach
  // of 0.55.
  target->SetPosition({2.f, 3.f, 1.f});
  RunFrames(1);
  Vector3 s = shoulder->position();
  Vector3 toTarget = glm::normalize(target->position() - s);
  Vector3 toWrist = wrist->position() - s;
  // The wrist can be 0.3 + 0.25 = 0.55 from the shoulder only when the elbow lies on the line
  // between them, so this one length proves the arm is straight.
  EXPECT_NEAR(glm::length(toWrist), 0.55f, 1e-4f) << "the chain is straight";
  EXPECT_GT(glm::dot(glm::normalize(toWrist), toTarget), 0.99999f);
}

TEST_F(RigTest, HintChoosesTheSideTheElbowBendsTo) {
  Transform* hint = GameObject::Create("Hint")->transform();
  ik->data.hint = hint;
  // At 0.35 from the shoulder the target is closer than the arm is long, so the elbow must bend
  // and could do so to either side. Its bend puts it about 0.21 off the line from shoulder to
  // target, well over the 0.05 asked for below.
  target->SetPosition({0.35f, 1.f, 0.f});
  for (float side : {1.f, -1.f}) {
    hint->SetPosition({0.2f, 1.f + side, 0.f});
    RunFrames(1);
    EXPECT_LT(glm::distance(wrist->position(), target->position()), 1e-3f);
    // Multiplying by side turns the check round for the lower hint, so one comparison serves both
    // directions.
    EXPECT_GT((elbow->position().y - 1.f) * side, 0.05f);
  }
}

TEST_F(RigTest, WeightsBlendAndZeroLeavesThePoseAlone) {
  target->SetPosition({0.f, 1.4f, 0.2f});
  // The rest pose is read before any frame has run, while no constraint has touched the arm yet.
  const Vector3 restWrist = wrist->position();
  const Quaternion restHead = head->rotation();

  rig->weight = 0.f;
  RunFrames(3);
  EXPECT_LT(glm::distance(wrist->position(), restWrist), 1e-5f);
  EXPECT_LT(Angle(head->rotation(), restHead), 1e-3f);

  rig->weight = 1.f;
  ik->weight = 0.5f;
  RunFrames(1);
  Vector3 half = wrist->position();
  // If each frame blended from the previous result, a weight of 0.5 would cover half of the
  // remaining way again and the wrist would drift to the target. Staying put shows that every
  // solve starts from the same pose.
  RunFrames(10);
  EXPECT_LT(glm::distance(wrist->position(), half), 1e-5f) << "a partial weight does not creep over frames";
  // The two distances together show a real blend: the wrist has left its rest position and has not
  // arrived at the target.
  EXPECT_GT(glm::distance(half, restWrist), 0.05f);
  EXPECT_GT(glm::distance(half, target->position()), 0.05f);

  ik->weight = 1.f;
  RunFrames(1);
  EXPECT_LT(glm::distance(wrist->position(), target->position()), 1e-3f);
  ik->weight = 0.f;  // back to the pose under the constraint
  RunFrames(1);
  // No animator writes this arm, so the wrist gets back to rest only because the rig restores the
  // pose from before its solve.
  EXPECT_LT(glm::distance(wrist->position(), restWrist), 1e-4f);
}

TEST_F(RigTest, AimTurnsTheBoneTowardItsWeightedSources) {
  ik->weight = 0.f;  // the arm's root is the head's parent
  target->SetPosition({5.f, 1.f, 0.f});  // straight to the right of the head
  RunFrames(1);
  EXPECT_GT(glm::dot(head->forward(), Vector3(1, 0, 0)), 0.9999f);

  Transform* other = GameObject::Create("Other")->transform();
  other->SetPosition({0.f, 1.f, 5.f});  // straight ahead
  aim->data.sourceObjects.push_back(WeightedTransform{Handle<Transform>(other), 1.f});
  // Both sources are 5 units away with equal weights. Their mean point is (2.5, 1, 2.5), which
  // from the head at (0, 1, 0) lies along (1, 0, 1).
  RunFrames(1);
  Vector3 mid = glm::normalize(Vector3(1, 0, 1));
  EXPECT_GT(glm::dot(head->forward(), mid), 0.999f) << "two equal sources: halfway between";

  aim->data.sourceObjects = {WeightedTransform{Handle<Transform>(target), 1.f}};
  // The target is 90 degrees from the head's own forward, so the limit cuts the turn to 30.
  aim->data.maxAngle = 30.f;
  RunFrames(1);
  EXPECT_NEAR(Angle(head->rotation(), Identity()), 30.f, 0.1f) << "the turn is limited";

  // The limit has to be lifted first, because bringing up round to -z takes a turn of 90 degrees.
  aim->data.maxAngle = 180.f;
  aim->data.aimAxis = Vec3::up;  // aim the bone's own up instead
  target->SetPosition({0.f, 1.f, -3.f});
  RunFrames(1);
  EXPECT_GT(glm::dot(head->up(), Vector3(0, 0, -1)), 0.9999f);
}

TEST_F(RigTest, AimWithSceneUpKeepsTheBoneUpright) {
  ik->weight = 0.f;
  aim->data.worldUpType = MultiAimConstraint::WorldUpType::SceneUp;
  head->SetLocalRotation(Euler(0, 0, 40));  // rolled
  // The target is level with the head, so forward can point at it while up is exactly the scene's
  // up. Aiming alone would leave the roll of 40 degrees in place.
  target->SetPosition({3.f, 1.f, 3.f});
  RunFrames(1);
  EXPECT_GT(glm::dot(head->forward(), glm::normalize(Vector3(1, 0, 1))), 0.9999f);
  EXPECT_GT(glm::dot(head->up(), Vec3::up), 0.9999f);
}

TEST_F(RigTest, AnAimWithAnAxisLeftOutKeepsThatEulerAngleOfThePoseUnderIt) {
  ik->weight = 0.f;
  struct Case {
    Vector3 base;    // Euler degrees of the head's own pose
    Vector3 target;  // where it aims
  };
  const Case cases[] = {
      {{20.f, 0.f, 0.f}, {5.f, 1.f, 0.f}},     {{-35.f, 10.f, 5.f}, {2.f, 3.f, 4.f}},
      {{10.f, 170.f, -20.f}, {-1.f, 0.f, -4.f}}, {{85.f, 30.f, 0.f}, {0.5f, 4.f, 0.2f}},
      {{-60.f, -150.f, 100.f}, {-3.f, -1.f, 2.f}}, {{0.f, 0.f, 0.f}, {0.f, 3.f, 5.f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "base " << k.base.x << "," << k.base.y << "," << k.base.z);
    target->SetPosition(k.target);
    Quaternion result[2];
    // The first pass aims with all axes free and the second leaves x out. Both start from the same
    // base pose, so the results differ only by the lock.
    for (int locked = 0; locked < 2; ++locked) {
      aim->data.constrainedXAxis = locked == 0;
      head->SetLocalRotation(Euler(k.base));
      RunFrames(1);
      result[locked] = head->localRotation();
    }
    const Vector3 full = EulerAngles(result[0]);
    // Many Euler triples describe one rotation, so the base x is read back through EulerAngles to
    // be in the same form as the y and z taken from the free aim. The locked result should be the
    // free one with only x replaced.
    const Quaternion expected = Euler(EulerAngles(Euler(k.base)).x, full.y, full.z);
    EXPECT_LT(Angle(result[1], expected), 0.01f);
    // Without this the case could pass with an aim that did nothing.
    EXPECT_GT(Angle(result[0], Euler(k.base)), 1.f) << "the aim turned the head";
  }
}

TEST_F(RigTest, AnAimAtSomethingItCarriesStartsFromThePoseUnderItEveryFrame) {
  // The second source hangs below the head, so where it is depends on how the head is turned:
  // each frame it is read with the head in its own pose, and the aim does not wind up.
  ik->weight = 0.f;
  target->SetPosition({5.f, 1.f, 0.f});
  Transform* nose = GameObject::Create("Nose", head)->transform();
  nose->SetLocalPosition({0.f, 0.3f, 1.f});
  // One source is fixed in the world and the other is a child of the head, so turning the head
  // moves the point that is aimed at.
  aim->data.sourceObjects.push_back(WeightedTransform{Handle<Transform>(nose), 1.f});
  // Full and partial weight are both tried, since either could build up from frame to frame if the
  // solve began at the last aimed pose.
  for (float w : {1.f, 0.6f}) {
    SCOPED_TRACE(testing::Message() << "weight " << w);
    aim->weight = w;
    RunFrames(1);
    const Quaternion first = head->localRotation();
    EXPECT_GT(Angle(first, Identity()), 1.f) << "the aim turned the head";
    for (int f = 0; f < 4; ++f) {
      RunFrames(1);
      // The comparison is exact: the same inputs every frame must give the same bits, so even a
      // slow drift shows.
      EXPECT_EQ(head->localRotation(), first) << "frame " << f;
    }
  }
}

TEST_F(RigTest, DestroyedSourceIsSkippedAndBuildPicksUpNewConstraints) {
  // This target lies along the resting arm, so the IK, still at full weight, does not turn the
  // shoulder. World rotations can then be compared directly with the identity.
  target->SetPosition({5.f, 1.f, 0.f});
  RunFrames(1);
  Destroy(target->gameObject());
  RunFrames(2);  // nothing to aim at: the head goes back to its own pose
  EXPECT_LT(Angle(head->rotation(), Identity()), 1e-3f);

  Transform* neck = GameObject::Create("Neck", shoulder)->transform();
  Transform* goal = GameObject::Create("Goal")->transform();
  goal->SetPosition({0.f, 6.f, 0.f});
  auto* neckAim = GameObject::Create("NeckAim", rig->transform())->AddComponent<MultiAimConstraint>();
  neckAim->data.constrainedObject = neck;
  neckAim->data.sourceObjects = {WeightedTransform{Handle<Transform>(goal), 1.f}};
  RunFrames(1);
  EXPECT_LT(Angle(neck->rotation(), Identity()), 1e-3f) << "not part of the rig until it is rebuilt";
  builder->Build();
  RunFrames(1);
  // The goal is straight above the neck, which shares the shoulder's position, so forward ends up
  // pointing along up.
  EXPECT_GT(glm::dot(neck->forward(), Vec3::up), 0.9999f);
}

TEST_F(RigTest, ConstraintsApplyAfterTheAnimatorEveryFrame) {
  auto clip = std::make_shared<AnimationClip>("look", 1.f, true);
  // The path starts below the object that holds the animator. Both keys are the same, so the clip
  // holds the head at -90 degrees of yaw at any time.
  clip->Curve("Shoulder/Head").RotationEuler(0.f, {0, -90, 0}).RotationEuler(1.f, {0, -90, 0});
  auto controller = std::make_shared<AnimatorController>();
  controller->AddState("look", clip);
  // The animator joins the root after the builder did, yet the aim must still be laid over the
  // animator's pose.
  root->AddComponent<Animator>()->SetController(controller);
  target->SetPosition({0.f, 1.f, 4.f});
  ik->weight = 0.f;
  aim->weight = 0.5f;
  // Several frames are run so that a half weight that added up would show as a head turned past
  // halfway.
  RunFrames(5);
  // The animator turns the head to -x every frame; half of the aim brings it halfway back to +z.
  Vector3 expected = glm::normalize(Vector3(-1, 0, 1));
  EXPECT_GT(glm::dot(head->forward(), expected), 0.9999f);
}

TEST_F(RigTest, ARigWaitsForItsAnimatorsPoseTurnAndKeepsWhatItAimedMeanwhile) {
  auto clip = std::make_shared<AnimationClip>("look", 1.f, true);
  clip->Curve("Shoulder/Head").RotationEuler(0.f, {0, -90, 0}).RotationEuler(1.f, {0, -90, 0});
  auto controller = std::make_shared<AnimatorController>();
  controller->AddState("look", clip);
  auto* animator = root->AddComponent<Animator>();
  animator->SetController(controller);
  // The animator now writes a pose on one frame in three, and the frames between have to keep what
  // the rig made of the last one.
  animator->poseInterval = 3;
  ik->weight = 0.f;
  target->SetPosition({0.f, 1.f, 4.f});
  RunFrames(4);
  int turns = 0;
  for (int f = 0; f < 9; ++f) {
    // The target moves every frame; the head follows it on the animator's turns only.
    target->SetPosition({float(f + 1), 1.f, 4.f});
    // Between two frames the direction to the target changes by more than 2 degrees, while the
    // check below allows about a quarter of a degree, so a head that followed on an off frame
    // would fail.
    const Vector3 before = head->forward();
    RunFrames(1);
    const Vector3 toTarget = glm::normalize(target->position() - head->position());
    if (animator->posedThisFrame()) {
      ++turns;
      EXPECT_GT(glm::dot(head->forward(), toTarget), 0.9999f) << f;
    } else {
      EXPECT_GT(glm::dot(head->forward(), before), 0.99999f) << "the aimed pose is held, not the animation's";
    }
  }
  // Nine frames at an interval of 3 hold exactly three turns, whichever frame of the cycle the
  // loop began on.
  EXPECT_EQ(turns, 3);
}

}  // namespace
