#include "engine/Camera.h"

#include <cmath>

#include "engine/Effects.h"
#include "engine/RenderInternal.h"
#include "engine/Time.h"

namespace engine {
namespace {
std::vector<Camera*> g_cameras;
std::vector<VirtualCamera*> g_vcams;
std::vector<CameraBrain*> g_brains;
long long g_stamp = 0;

float EaseInOut(float t) {
  t = Mathf::Clamp01(t);
  return t * t * (3.f - 2.f * t);
}

// The share of the way to the target a frame of dt covers.
float DampStep(float damping, float dt) { return 1.f - std::exp(-dt * 4.f / damping); }

float Damp(float current, float target, float damping, float dt, float step) {
  if (damping <= 0.f || dt <= 0.f) return target;
  return current + (target - current) * step;
}
}  // namespace

// --- Camera -------------------------------------------------------------------------------------

Camera* Camera::main() {
  Camera* first = nullptr;
  for (Camera* c : g_cameras) {
    if (!c->isActiveAndEnabled()) continue;
    if (c->CompareTag("MainCamera")) return c;
    if (!first) first = c;
  }
  return first;
}

Matrix4 Camera::ViewMatrix() const {
  Transform* t = transform();
  Matrix4 world = glm::translate(Matrix4(1.f), t->position()) * glm::mat4_cast(t->rotation());
  // Our world is left-handed with the camera looking along +z; OpenGL's view looks along -z.
  return glm::scale(Matrix4(1.f), Vector3(1.f, 1.f, -1.f)) * glm::inverse(world);
}

Matrix4 Camera::ProjectionMatrix(float aspect) const {
  float n = std::max(nearClipPlane, 1e-4f), f = std::max(farClipPlane, n + 1e-3f);
  return glm::perspective(glm::radians(Mathf::Clamp(fieldOfView, 1.f, 179.f)), std::max(aspect, 1e-4f), n, f);
}

Vector3 Camera::WorldToViewportPoint(const Vector3& world, float aspect) const {
  Vector4 clip = ProjectionMatrix(aspect) * ViewMatrix() * Vector4(world, 1.f);
  float w = std::fabs(clip.w) < 1e-6f ? 1e-6f : clip.w;
  return {clip.x / w * 0.5f + 0.5f, clip.y / w * 0.5f + 0.5f, clip.w};
}

Camera::~Camera() { detail::EraseValue(g_cameras, this); }
void Camera::OnEnable() {
  detail::EnsureSystem<CameraSystem>();
  detail::AddUnique(g_cameras, this);
}
void Camera::OnDisable() { detail::EraseValue(g_cameras, this); }

// --- VirtualCamera ------------------------------------------------------------------------------

void VirtualCamera::MoveToTopOfPrioritySubqueue() { stamp_ = ++g_stamp; }

bool VirtualCamera::isLive() const {
  for (CameraBrain* b : g_brains)
    if (b->ActiveVirtualCamera() == this) return true;
  return false;
}

void VirtualCamera::UpdateState(float dt) {
  // The camera's own pose is read only where nothing it follows or looks at decides it.
  Transform* t = transform();
  // A camera standing on its own and aiming at something: when it still stands where it was put
  // and the point it aims at has not moved, the state and its transform stay as they are (a
  // camera on standby costs a few comparisons a frame).
  if (aimedInPlace_ && !Follow && !t->parent()) {
    if (const Transform* l = LookAt.get()) {
      const Vector3 aim = l->position() + lookAtOffset;
      if (SameBits(aim, aimPoint_) && SameBits(t->localPosition(), statePosition_) &&
          SameBits(t->localRotation(), writtenRotation_))
        return;
    }
  }
  aimedInPlace_ = false;
  Vector3 pos;
  if (Transform* f = Follow.get()) {
    Vector3 offset = transposer_.followOffset;
    if (transposer_.bindingMode == Transposer::BindingMode::LockToTarget) offset = f->rotation() * offset;
    Vector3 target = f->position() + offset;
    if (hasState_) {
      const Vector3& d = transposer_.damping;
      if (!SameBits(dt, dampDt_) || !SameBits(d, dampOf_)) {
        dampDt_ = dt;
        dampOf_ = d;
        dampStep_ = {DampStep(d.x, dt), DampStep(d.y, dt), DampStep(d.z, dt)};
      }
      pos = {Damp(statePosition_.x, target.x, d.x, dt, dampStep_.x), Damp(statePosition_.y, target.y, d.y, dt, dampStep_.y),
             Damp(statePosition_.z, target.z, d.z, dt, dampStep_.z)};
    } else {
      pos = target;
    }
  } else {
    pos = t->position();
  }
  Quaternion rot;
  bool aimed = false;
  Vector3 aim(0.f);
  if (Transform* l = LookAt.get()) {
    aim = l->position() + lookAtOffset;
    Vector3 dir = aim - pos;
    if (glm::dot(dir, dir) > 1e-10f) {
      rot = LookRotation(glm::normalize(dir), Vec3::up);
      aimed = true;
    }
  }
  if (!aimed) rot = t->rotation();
  statePosition_ = pos;
  stateRotation_ = rot;
  hasState_ = true;
  // The virtual camera's own transform shows where it stands, as scene tools would expect.
  t->SetPositionAndRotation(pos, rot);
  if (aimed && !Follow && !t->parent()) {
    aimedInPlace_ = true;
    aimPoint_ = aim;
    writtenRotation_ = t->localRotation();
  }
}

VirtualCamera::~VirtualCamera() { detail::EraseValue(g_vcams, this); }
void VirtualCamera::OnEnable() {
  detail::EnsureSystem<CameraSystem>();
  detail::AddUnique(g_vcams, this);
  stamp_ = ++g_stamp;
  lastPriority_ = Priority;
  hasState_ = false;
  aimedInPlace_ = false;
}
void VirtualCamera::OnDisable() { detail::EraseValue(g_vcams, this); }

// --- CameraBrain --------------------------------------------------------------------------------

CameraBrain::Pose CameraBrain::PoseOf(const VirtualCamera* v) {
  return {v->statePosition_, v->stateRotation_, v->fieldOfView};
}

float CameraBrain::BlendProgress() const {
  if (!blending_ || blendDuration_ <= 0.f) return 1.f;
  return Mathf::Clamp01(blendElapsed_ / blendDuration_);
}

Camera* CameraBrain::OutputCamera() const {
  // Components never move between objects: the camera found once stays this object's until it
  // is destroyed.
  if (Camera* c = outputCamera_.get()) return c;
  Camera* c = GetComponent<Camera>();
  outputCamera_.Reset(c);
  return c;
}

void CameraBrain::ManualUpdate(float dt) {
  VirtualCamera* best = CameraSystem::Best();
  VirtualCamera* current = active_.get();
  if (best != current) {
    if (best && defaultBlend > 0.f && (current || hadOutput_)) {
      if (blending_ || !current) {
        // Cut short, or the last camera is gone: blend on from the picture shown now.
        fromPose_ = output_;
        blendFrom_.Reset();
      } else {
        fromPose_ = PoseOf(current);
        blendFrom_.Reset(current);
      }
      blending_ = true;
      blendElapsed_ = 0.f;
      blendDuration_ = defaultBlend;
    } else {
      blending_ = false;
    }
    active_.Reset(best);
  }
  if (!best) return;

  Pose target = PoseOf(best);
  if (blending_) {
    blendElapsed_ += dt;
    if (VirtualCamera* from = blendFrom_.get(); from && from->isActiveAndEnabled()) fromPose_ = PoseOf(from);
    float w = EaseInOut(blendDuration_ > 0.f ? blendElapsed_ / blendDuration_ : 1.f);
    output_.position = glm::mix(fromPose_.position, target.position, w);
    output_.rotation = Slerp(fromPose_.rotation, target.rotation, w);
    output_.fov = Mathf::LerpUnclamped(fromPose_.fov, target.fov, w);
    if (blendElapsed_ >= blendDuration_) {
      blending_ = false;
      blendFrom_.Reset();
    }
  } else {
    output_ = target;
  }
  hadOutput_ = true;

  Transform* t = transform();
  Vector3 shake = Effects::ShakeOffset();
  t->SetPositionAndRotation(output_.position + output_.rotation * shake, output_.rotation);
  if (Camera* cam = OutputCamera()) cam->fieldOfView = output_.fov;
}

CameraBrain::~CameraBrain() { detail::EraseValue(g_brains, this); }
void CameraBrain::OnEnable() {
  detail::EnsureSystem<CameraSystem>();
  detail::AddUnique(g_brains, this);
}
void CameraBrain::OnDisable() { detail::EraseValue(g_brains, this); }

// --- CameraSystem -------------------------------------------------------------------------------

CameraSystem& CameraSystem::Instance() { return Engine::Get().GetSystem<CameraSystem>(); }

const std::vector<Camera*>& CameraSystem::cameras() { return g_cameras; }

VirtualCamera* CameraSystem::Best() {
  VirtualCamera* best = nullptr;
  for (VirtualCamera* v : g_vcams) {
    if (!v->isActiveAndEnabled()) continue;
    if (!best || v->Priority > best->Priority || (v->Priority == best->Priority && v->stamp_ > best->stamp_))
      best = v;
  }
  return best;
}

void CameraSystem::Render() {
  float dt = Time::deltaTime();
  float udt = Time::unscaledDeltaTime();
  // A changed priority counts as a fresh activation for ties.
  for (VirtualCamera* v : g_vcams)
    if (v->Priority != v->lastPriority_) {
      v->lastPriority_ = v->Priority;
      v->stamp_ = ++g_stamp;
    }
  for (VirtualCamera* v : g_vcams)
    if (v->isActiveAndEnabled()) v->UpdateState(dt);
  // By index: a brain switched off by an update leaves the list without a copy per frame.
  for (size_t i = 0; i < g_brains.size(); ++i) {
    CameraBrain* b = g_brains[i];
    if (b->isActiveAndEnabled()) b->ManualUpdate(b->ignoreTimeScale ? udt : dt);
  }
}

}  // namespace engine
