// The camera that renders, the virtual cameras that say where it should be, and the brain that
// moves the real camera to the virtual camera of highest priority with an eased blend.
#pragma once

#include <vector>

#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

// The real camera. It looks along its transform's forward (+z) axis.
class Camera : public Component {
 public:
  float fieldOfView = 60.f;  // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.f;
  Color backgroundColor{0.2f, 0.25f, 0.3f, 1.f};  // shown where there is no sky

  // The enabled camera tagged "MainCamera", else the first enabled camera; nullptr when none.
  static Camera* main();

  // World to the camera's view (as OpenGL expects: the view looks down -z).
  Matrix4 ViewMatrix() const;
  Matrix4 ProjectionMatrix(float aspect) const;
  // (0,0) bottom left to (1,1) top right of the view; z is the distance in front of the camera.
  Vector3 WorldToViewportPoint(const Vector3& world, float aspect) const;

  ~Camera() override;
  void OnEnable() override;
  void OnDisable() override;
};

// The follow component of a virtual camera: keeps the camera at `followOffset` from its follow
// target.
class Transposer {
 public:
  enum class BindingMode : unsigned char {
    WorldSpace,    // the offset is in world axes
    LockToTarget,  // the offset turns with the target
  };
  Vector3 followOffset{0.f, 0.f, -10.f};
  // Seconds the camera takes to catch up along each axis (0: it sticks to the target).
  Vector3 damping{0.f};
  BindingMode bindingMode = BindingMode::WorldSpace;
};

// Where the camera could be. The brain shows the live one of highest priority.
class VirtualCamera : public Component {
 public:
  int Priority = 10;
  Handle<Transform> Follow;  // placed at Follow + the follow offset, when set
  Handle<Transform> LookAt;  // aimed at LookAt + lookAtOffset, when set
  Vector3 lookAtOffset{0.f};
  float fieldOfView = 60.f;

  // The follow component (always present; it only acts when Follow is set).
  Transposer* GetTransposer() { return &transposer_; }
  const Transposer* GetTransposer() const { return &transposer_; }

  // Among cameras of equal priority, makes this one the most recent (so it wins the tie).
  void MoveToTopOfPrioritySubqueue();
  bool isLive() const;

  // The pose this camera asks for, brought up to date by the brain every frame.
  Vector3 statePosition() const { return statePosition_; }
  Quaternion stateRotation() const { return stateRotation_; }

  ~VirtualCamera() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class CameraSystem;
  friend class CameraBrain;
  void UpdateState(float dt);
  Transposer transposer_;
  Vector3 statePosition_{0.f};
  Quaternion stateRotation_{1.f, 0.f, 0.f, 0.f};
  bool hasState_ = false;
  // Set after a state aimed at aimPoint_ from the camera's own place, with no parent and nothing
  // followed; writtenRotation_ is the rotation its transform took then.
  bool aimedInPlace_ = false;
  Vector3 aimPoint_{0.f};
  Quaternion writtenRotation_{1.f, 0.f, 0.f, 0.f};
  long long stamp_ = 0;
  int lastPriority_ = 0;
  // What a frame of dt keeps of the way to the followed point, per axis, for the damping it was
  // worked out with (frames of the same length use it again).
  float dampDt_ = 0.f;
  Vector3 dampOf_{0.f};
  Vector3 dampStep_{0.f};
};

// Sits on the real camera. Every frame, after every LateUpdate, it shows the live virtual camera
// of highest priority (ties: the one activated or re-prioritised last), blending position,
// rotation and field of view with an ease-in-out over `defaultBlend` seconds. The camera shake of
// the screen effects is added on top.
class CameraBrain : public Component {
 public:
  float defaultBlend = 1.f;  // seconds; 0 cuts
  bool ignoreTimeScale = false;

  VirtualCamera* ActiveVirtualCamera() const { return active_.get(); }
  bool IsBlending() const { return blending_; }
  // 0..1 through the current blend (1 when not blending).
  float BlendProgress() const;
  Camera* OutputCamera() const;

  ~CameraBrain() override;
  void OnEnable() override;
  void OnDisable() override;

  // Runs one brain step of dt seconds (the camera system calls it every frame).
  void ManualUpdate(float dt);

 private:
  struct Pose {
    Vector3 position{0.f};
    Quaternion rotation{1.f, 0.f, 0.f, 0.f};
    float fov = 60.f;
  };
  static Pose PoseOf(const VirtualCamera* v);
  mutable Handle<Camera> outputCamera_;  // OutputCamera's answer
  Handle<VirtualCamera> active_;
  Handle<VirtualCamera> blendFrom_;  // followed live while it exists and no blend was cut short
  Pose fromPose_;
  Pose output_;
  bool blending_ = false;
  bool hadOutput_ = false;
  float blendElapsed_ = 0.f;
  float blendDuration_ = 1.f;
};

// Keeps the camera registries and runs the brains after every LateUpdate.
class CameraSystem final : public System {
 public:
  static CameraSystem& Instance();
  void Render() override;
  int Order() const override { return -100; }

  // The live virtual camera of highest priority, nullptr when there is none.
  static VirtualCamera* Best();
  static const std::vector<Camera*>& cameras();

 private:
  friend class Camera;
  friend class VirtualCamera;
  friend class CameraBrain;
};

}  // namespace engine
