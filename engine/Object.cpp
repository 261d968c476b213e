// Objects, components, transforms, layers, templates and named operations.
#include "engine/Object.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/Engine.h"
#include "engine/Lanes.h"
#include "engine/ListCopy.h"
#include "engine/Log.h"
#include "engine/Operations.h"
#include "engine/Scene.h"

namespace engine {

// --- Object ------------------------------------------------------------------------------------

Object::Object() : life_(std::make_shared<char>(0)) {}
Object::~Object() = default;

// --- Layers ------------------------------------------------------------------------------------

namespace {
// Slots not named here, such as 3, stay empty strings, which mark an unnamed layer.
std::array<std::string, Layers::Count>& LayerNames() {
  static std::array<std::string, Layers::Count> names = [] {
    std::array<std::string, Layers::Count> n{};
    n[0] = "Default";
    n[1] = "TransparentFX";
    n[2] = "Ignore Raycast";
    n[4] = "Water";
    n[5] = "UI";
    return n;
  }();
  return names;
}
}  // namespace

namespace Layers {
int NameToLayer(std::string_view name) {
  // An empty name would otherwise match the first unnamed slot and return 3. When two layers share
  // a name, the lower index wins.
  if (name.empty()) return -1;
  auto& n = LayerNames();
  for (int i = 0; i < Count; ++i)
    if (n[size_t(i)] == name) return i;
  return -1;
}
const std::string& LayerToName(int layer) {
  static const std::string empty;
  if (layer < 0 || layer >= Count) return empty;
  return LayerNames()[size_t(layer)];
}
void Define(int layer, std::string name) {
  if (layer < 0 || layer >= Count) {
    Log::Error("Layer index {} is outside 0..31", layer);
    return;
  }
  LayerNames()[size_t(layer)] = std::move(name);
}
}  // namespace Layers

// --- Component ---------------------------------------------------------------------------------

Component::~Component() = default;

const std::string& Component::tag() const { return gameObject_->tag(); }
bool Component::CompareTag(std::string_view t) const { return gameObject_->CompareTag(t); }

// The flag is stored even when no handler may run: before the component is awake, or on an
// inactive object, turning it on calls nothing here. onEnableCalled_ pairs the handlers, so
// OnDisable runs here only when OnEnable is marked as called.
void Component::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  Engine* e = Engine::TryGet();
  if (!e || !gameObject_ || !awoken_) return;
  if (on && gameObject_->activeInHierarchy() && !onEnableCalled_) {
    // Marked before the handler runs, so a SetEnabled(false) made inside OnEnable still reaches
    // OnDisable.
    onEnableCalled_ = true;
    e->Guard(this, "OnEnable", [&] { OnEnable(); });
    e->QueueStart(this);
  } else if (!on && onEnableCalled_) {
    onEnableCalled_ = false;
    e->Guard(this, "OnDisable", [&] { OnDisable(); });
  }
}

void Component::Invoke(const std::string& operation, float seconds) {
  Engine::Get().ScheduleInvoke(this, operation, seconds, 0.f, false);
}
void Component::InvokeRepeating(const std::string& operation, float delay, float rate) {
  Engine::Get().ScheduleInvoke(this, operation, delay, rate, true);
}
void Component::CancelInvoke(const std::string& operation) { Engine::Get().CancelInvokes(this, &operation); }
void Component::CancelInvoke() { Engine::Get().CancelInvokes(this, nullptr); }
bool Component::IsInvoking(const std::string& operation) const {
  return Engine::Get().HasInvoke(this, operation);
}

std::string Component::TypeName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : mangled;
  std::free(d);
  // Every occurrence goes, including those inside template arguments: "engine::(anonymous
  // namespace)::Door" becomes "engine::Door", then "Door".
  for (const char* prefix : {"(anonymous namespace)::", "engine::"})
    for (size_t at; (at = out.find(prefix)) != std::string::npos;) out.erase(at, std::strlen(prefix));
  return out;
}

// --- Transform ---------------------------------------------------------------------------------

void Transform::Invalidate() {
  // Relies on a rule: below a stale transform everything is stale already, so the walk can stop
  // here. Were a child cleaned under a stale parent, a later change above would stop at the parent
  // and never reach it.
  if (dirty_) return;
  dirty_ = true;
  for (Transform* c : children_) c->Invalidate();
}


void Transform::Recompute() const {
  // The stale ancestors are computed first, from the highest down, in one walk instead of a
  // nesting per level. A chain deeper than the list computes its upper part first.
  constexpr int kMost = 32;
  const Transform* stale[kMost];
  int n = 0;
  for (const Transform* t = this;;) {
    stale[n++] = t;
    const Transform* p = t->parent_;
    if (!p || !p->dirty_) break;
    // With 40 stale levels the list takes the lowest 32, and the call on the 33rd computes the
    // upper 8 before the loop below uses them.
    if (n == kMost) {
      p->Recompute();
      break;
    }
    t = p;
  }
  while (n > 0) stale[--n]->ComputeWorld();
}

namespace {
using lanes::Lanes;
using LaneBits = int __attribute__((vector_size(16)));
template <int a, int b, int c, int d>
Lanes Pick(Lanes v) {
  return __builtin_shufflevector(v, v, a, b, c, d);
}
// Lanes whose sign bit is set in `signs` change sign (exact: a + (-b) is a - b).
Lanes Negate(Lanes v, LaneBits signs) { return Lanes(LaneBits(v) ^ signs); }
// The lanes of `a` where the mask is set, those of `b` elsewhere.
Lanes Choose(LaneBits mask, Lanes a, Lanes b) { return Lanes((LaneBits(a) & mask) | (LaneBits(b) & ~mask)); }
constexpr int kSign = int(0x80000000u);
}  // namespace

// Needs the parent's world values current, which Recompute's top-down order provides, since
// parent_->world_ is read directly. Fills the matrix, rotation and scale together, so one dirty_
// flag covers all three.
void Transform::ComputeWorld() const {
  // T * R * S written out: the rotation's columns scaled, the position as the last column.
  // The rotation matrix of the unit quaternion, a column at a time: each entry is 2 (a + b) off
  // the diagonal and 1 - 2 (a + b) on it, with the same products and the same sums as the scalar
  // formula (a difference taken as the sum with the negated product, which is the same number).
  using namespace lanes;
  const Lanes q = lanes::Load(localRotation_);
  // The first three lanes are (yy + zz, xy + wz, xz - wy); s1 holds (xy - wz, xx + zz, yz + wx)
  // and s2 holds (xz + wy, yz - wx, xx + yy). The fourth lane does not matter, as Choose replaces
  // it with 0.
  const Lanes s0 = Pick<1, 0, 0, 3>(q) * Pick<1, 1, 2, 3>(q) +
                   Negate(Pick<2, 3, 3, 3>(q) * Pick<2, 2, 1, 3>(q), LaneBits{0, 0, kSign, 0});
  const Lanes s1 = Pick<0, 0, 1, 3>(q) * Pick<1, 0, 2, 3>(q) +
                   Negate(Pick<3, 2, 3, 3>(q) * Pick<2, 2, 0, 3>(q), LaneBits{kSign, 0, 0, 0});
  const Lanes s2 = Pick<0, 1, 0, 3>(q) * Pick<2, 2, 0, 3>(q) +
                   Negate(Pick<3, 3, 1, 3>(q) * Pick<1, 0, 1, 3>(q), LaneBits{0, kSign, 0, 0});
  const Lanes two = Splat(2.f), one = Splat(1.f);
  const Lanes d0 = two * s0, d1 = two * s1, d2 = two * s2;
  // Takes 1 - d on the diagonal lane, d on the other two, and 0 in w. For a quarter turn about y
  // (y = w = 0.7071), s0 is (0.5, 0, -0.5), so the column becomes (0, 0, -1): right turns to -z.
  Lanes c0 = Choose(LaneBits{-1, 0, 0, 0}, one - d0, Choose(LaneBits{0, -1, -1, 0}, d0, Lanes{}));
  Lanes c1 = Choose(LaneBits{0, -1, 0, 0}, one - d1, Choose(LaneBits{-1, 0, -1, 0}, d1, Lanes{}));
  Lanes c2 = Choose(LaneBits{0, 0, -1, 0}, one - d2, Choose(LaneBits{-1, -1, 0, 0}, d2, Lanes{}));
  c0 *= Splat(localScale_.x);
  c1 *= Splat(localScale_.y);
  c2 *= Splat(localScale_.z);
  if (parent_) {
    // Every world matrix is affine (last row 0 0 0 1): the parent's 3x4 part is all that
    // multiplies, in the same order of sums as the full product, a column at a time.
    const Matrix4& p = parent_->world_;
    const Lanes p0 = Load(p[0]), p1 = Load(p[1]), p2 = Load(p[2]);
    auto turn = [&](const Lanes& c) { return p0 * Splat(c[0]) + p1 * Splat(c[1]) + p2 * Splat(c[2]); };
    // The w lanes are set outright: 0 (not -0, nor what an infinite scale would make of them),
    // and 1 for the position.
    const LaneBits xyz{-1, -1, -1, 0};
    const Lanes w0 = Lanes(LaneBits(turn(c0)) & xyz), w1 = Lanes(LaneBits(turn(c1)) & xyz),
                w2 = Lanes(LaneBits(turn(c2)) & xyz);
    const Lanes at = p0 * Splat(localPosition_.x) + p1 * Splat(localPosition_.y) + p2 * Splat(localPosition_.z) + Load(p[3]);
    const Lanes w3 = Lanes((LaneBits(at) & xyz) | LaneBits{0, 0, 0, 0x3f800000});  // 1.f
    Store(world_[0], w0);
    Store(world_[1], w1);
    Store(world_[2], w2);
    Store(world_[3], w3);
    // The parent's rotation times the local one, then normalised, lane by lane in the order of
    // the scalar product.
    worldRotation_ = Unit(Product(lanes::Load(parent_->worldRotation_), q));
    // Multiplied axis by axis without regard to rotation. Under a parent scaled (2, 1, 1), an
    // unscaled child turned a quarter about y still reports (2, 1, 1), though the matrix stretches
    // it along its own z.
    worldScale_ = parent_->worldScale_ * localScale_;
  } else {
    c0[3] = c1[3] = c2[3] = 0.f;  // not -0 under a negative scale
    Store(world_[0], c0);
    Store(world_[1], c1);
    Store(world_[2], c2);
    world_[3] = Vector4(localPosition_, 1.f);
    worldRotation_ = localRotation_;
    worldScale_ = localScale_;
  }
  dirty_ = false;
}

Matrix4 Transform::worldToLocalMatrix() const { return glm::inverse(localToWorldMatrix()); }

void Transform::SetPosition(const Vector3& p) {
  SetLocalPosition(parent_ ? Vector3(parent_->worldToLocalMatrix() * Vector4(p, 1.f)) : p);
}
void Transform::SetRotation(const Quaternion& q) {
  SetLocalRotation(parent_ ? glm::inverse(parent_->rotation()) * q : q);
}
void Transform::SetPositionAndRotation(const Vector3& p, const Quaternion& q) {
  SetPosition(p);
  SetRotation(q);
}
Vector3 Transform::TransformPoint(const Vector3& p) const {
  return Vector3(localToWorldMatrix() * Vector4(p, 1.f));
}
Vector3 Transform::InverseTransformPoint(const Vector3& p) const {
  return Vector3(worldToLocalMatrix() * Vector4(p, 1.f));
}
void Transform::Rotate(const Vector3& e) { SetLocalRotation(localRotation_ * Euler(e)); }
void Transform::LookAt(const Vector3& worldPoint, const Vector3& up) {
  // If the point coincides with the position, LookRotation gets a zero vector and returns
  // identity, so the world rotation resets.
  SetRotation(LookRotation(worldPoint - position(), up));
}

Transform* Transform::root() const {
  const Transform* t = this;
  while (t->parent_) t = t->parent_;
  return const_cast<Transform*>(t);
}

// A transform counts as a child of itself; SetParent relies on that to refuse parenting something
// to itself.
bool Transform::IsChildOf(const Transform* p) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == p) return true;
  return false;
}

Transform* Transform::Find(std::string_view path) const {
  // Descends one segment at a time through direct children, active or not. An empty path returns
  // this transform, and the first child with a matching name is final: if it lacks the next
  // segment, a later sibling of the same name is not tried.
  const Transform* cur = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Skips the gaps from leading, trailing or doubled slashes, so "a//b/" finds the same as
    // "a/b".
    if (seg.empty()) continue;
    const Transform* next = nullptr;
    for (Transform* c : cur->children_)
      if (c->gameObject()->name() == seg) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    cur = next;
  }
  return const_cast<Transform*>(cur);
}

int Transform::GetSiblingIndex() const {
  if (!parent_) {
    Scene* s = gameObject()->scene();
    if (!s) return 0;
    auto roots = s->GetRootGameObjects();
    for (size_t i = 0; i < roots.size(); ++i)
      if (roots[i] == gameObject()) return int(i);
    return 0;
  }
  auto& sib = parent_->children_;
  return int(std::find(sib.begin(), sib.end(), this) - sib.begin());
}

void Transform::SetSiblingIndex(int i) {
  if (!parent_) return;
  auto& sib = parent_->children_;
  sib.erase(std::find(sib.begin(), sib.end(), this));
  // Clamped after the removal: of 4 siblings 3 remain, so index 4 becomes 3, the end.
  // SetAsLastSibling passes the full count and depends on this.
  i = std::clamp(i, 0, int(sib.size()));
  sib.insert(sib.begin() + i, this);
  detail::HierarchyChanged(parent_);
}
void Transform::SetAsLastSibling() { SetSiblingIndex(parent_ ? int(parent_->children_.size()) : 0); }

// Order matters: world values are read while the old parent is still linked, then the links change
// and the caches go stale, the pose is restored, and activity changes last, so its handlers see
// the finished hierarchy.
void Transform::SetParent(Transform* p, bool worldPositionStays) {
  if (p == parent_) return;
  if (p && p->IsChildOf(this)) {
    Log::Error("Cannot parent {} under its own child {}", gameObject()->name(), p->gameObject()->name());
    return;
  }
  Vector3 wp = position();
  Quaternion wr = rotation();
  Vector3 ws = lossyScale();
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::find(sib.begin(), sib.end(), this));
    detail::HierarchyChanged(parent_);
  }
  parent_ = p;
  if (p) p->children_.push_back(this);
  detail::HierarchyChanged(p ? p : this);
  dirty_ = false;  // the subtree's cache is stale whatever it was: mark it all
  Invalidate();
  GameObject* go = gameObject();
  // A scene's objects_ list holds children as well as roots, so the whole subtree must follow. A
  // null p leaves the object in its present scene.
  if (p && p->gameObject()->scene() != go->scene())
    Engine::MoveSubtreeToScene(go, go->scene(), p->gameObject()->scene());
  if (worldPositionStays) {
    SetPosition(wp);
    SetRotation(wr);
    Vector3 ps = p ? p->lossyScale() : Vector3(1.f);
    // Dividing undoes the parent's scale: world 6 under a parent of 2 gives local 3. On an axis
    // where the parent's scale is 0, the world value is used as it is, avoiding a division by
    // zero.
    SetLocalScale(Vector3(ps.x != 0 ? ws.x / ps.x : ws.x, ps.y != 0 ? ws.y / ps.y : ws.y, ps.z != 0 ? ws.z / ps.z : ws.z));
  }
  go->PropagateActive(p ? p->gameObject()->activeInHierarchy() : true);
}

// --- GameObject --------------------------------------------------------------------------------

GameObject::GameObject(std::string name, Scene* scene) : scene_(scene) {
  name_ = std::move(name);
  // The Transform is wired up by hand, not through Attach, so the engine is not told of it and it
  // counts as awake at once. It is component 0; components_ owns it and transform_ only points to
  // it.
  auto t = std::make_unique<Transform>();
  t->gameObject_ = this;
  t->awoken_ = true;
  transform_ = t.get();
  components_.push_back(std::move(t));
}

GameObject::~GameObject() = default;

GameObject* GameObject::Create(std::string name, Transform* parent) {
  Engine& e = Engine::Get();
  Scene* s = parent ? parent->gameObject()->scene() : (e.buildingScene() ? e.buildingScene() : e.ActiveScene());
  auto go = std::unique_ptr<GameObject>(new GameObject(std::move(name), s));
  GameObject* raw = go.get();
  s->objects_.push_back(std::move(go));
  if (parent) {
    raw->transform_->parent_ = parent;
    parent->children_.push_back(raw->transform_);
    detail::HierarchyChanged(parent);
    // Copied, not propagated: a new object has no handlers to notify yet, and under an inactive
    // parent it must start inactive.
    raw->activeInHierarchy_ = parent->gameObject()->activeInHierarchy();
  }
  return raw;
}

void GameObject::Attach(std::unique_ptr<Component> c) {
  Component* raw = c.get();
  raw->gameObject_ = this;
  components_.push_back(std::move(c));
  detail::HierarchyChanged(transform_);
  Engine::Get().ComponentAttached(raw);
}

void GameObject::SetActive(bool on) {
  if (activeSelf_ == on) return;
  activeSelf_ = on;
  Transform* p = transform_->parent();
  PropagateActive(p ? p->gameObject()->activeInHierarchy() : true);
}

void GameObject::PropagateActive(bool parentActive) {
  // An unchanged result ends the walk, since nothing changes for the children either. Switching a
  // parent on leaves a child with activeSelf_ false, and all below it, untouched.
  bool next = parentActive && activeSelf_;
  if (next == activeInHierarchy_) return;
  Engine* e = Engine::TryGet();
  if (!next) {
    // Told before the flag falls, while ObjectActivated comes after it rises, so the engine is
    // called with activeInHierarchy_ true in both cases.
    if (e) e->ObjectDeactivating(this);
    activeInHierarchy_ = false;
  } else {
    activeInHierarchy_ = true;
    if (e) e->ObjectActivated(this);
  }
  // Children may be reparented by handlers: walk a copy.
  for (Transform* child : ListCopy<Transform*, 16>(transform_->children()))
    child->gameObject()->PropagateActive(activeInHierarchy_);
}

bool GameObject::SendMessage(const std::string& name) {
  bool any = false;
  Engine& e = Engine::Get();
  // Handlers may add components; index over the list as it grows.
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (const Operations::Op* op = Operations::Find(*c, name)) {
      any = true;
      e.Guard(c, name.c_str(), [&] { (*op)(*c); });
    }
  }
  return any;
}

bool GameObject::SendMessage(const std::string& name, const std::any& argument) {
  bool any = false;
  Engine& e = Engine::Get();
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (const Operations::ArgOp* op = Operations::FindWithArgument(*c, name)) {
      any = true;
      e.Guard(c, name.c_str(), [&] { (*op)(*c, argument); });
    }
  }
  return any;
}

namespace detail {
void CollectLoadedRoots(std::vector<GameObject*>& out) {
  Engine* e = Engine::TryGet();
  if (!e) return;
  for (Scene* s : e->LoadedScenes(true)) {
    auto r = s->GetRootGameObjects();
    out.insert(out.end(), r.begin(), r.end());
  }
}
}  // namespace detail

namespace {
GameObject* FindByName(Transform* t, std::string_view name) {
  GameObject* go = t->gameObject();
  // An inactive object hides its whole subtree; one awaiting destruction is passed over itself,
  // but its children are still searched.
  if (!go->activeInHierarchy()) return nullptr;
  if (go->name() == name && !go->IsDestroyRequested()) return go;
  for (Transform* c : t->children())
    if (GameObject* f = FindByName(c, name)) return f;
  return nullptr;
}
void FindByTag(Transform* t, std::string_view tag, std::vector<GameObject*>& out, bool first) {
  GameObject* go = t->gameObject();
  if (!go->activeInHierarchy()) return;
  if (go->CompareTag(tag) && !go->IsDestroyRequested()) {
    out.push_back(go);
    if (first) return;
  }
  for (Transform* c : t->children()) {
    FindByTag(c, tag, out, first);
    // `out` must start empty when `first` is set, since its being filled is the signal to unwind.
    if (first && !out.empty()) return;
  }
}
}  // namespace

// Ownership passes from one scene's list to the other, object by object, while the transform links
// stay as they are. A moved root is appended, so it comes after the roots already in the new
// scene.
void Engine::MoveSubtreeToScene(GameObject* go, Scene* from, Scene* to) {
  if (from == to || !from || !to) return;
  auto& src = from->objects_;
  auto it = std::find_if(src.begin(), src.end(), [&](auto& p) { return p.get() == go; });
  if (it != src.end()) {
    to->objects_.push_back(std::move(*it));
    src.erase(it);
  }
  go->scene_ = to;
  for (Transform* c : go->transform()->children()) MoveSubtreeToScene(c->gameObject(), from, to);
}

GameObject* GameObject::Find(std::string_view nameOrPath) {
  Engine* e = Engine::TryGet();
  if (!e) return nullptr;
  size_t slash = nameOrPath.find('/');
  std::string_view head = nameOrPath, rest;
  if (slash != std::string_view::npos) {
    head = nameOrPath.substr(0, slash);
    rest = nameOrPath.substr(slash + 1);
    if (head.empty()) return Find(rest);  // "/Root/child": from a root only
  }
  // Walks the scenes' roots in place: a search by name makes no lists (animations send messages
  // by name every few frames).
  for (auto& scene : e->scenes_)
    for (auto& o : scene->objects_) {
      GameObject* r = o.get();
      if (r->transform()->parent()) continue;
      if (slash != std::string_view::npos) {
        // "Root/Arm/Hand" splits into head "Root" and rest "Arm/Hand"; roots sharing the name are
        // tried in turn until one has the path.
        if (r->name() != head || !r->activeInHierarchy()) continue;
        // Transform::Find ignores activity, but checking the found object is enough: it is active
        // in the hierarchy only if its ancestors are.
        if (Transform* t = r->transform()->Find(rest); t && t->gameObject()->activeInHierarchy())
          return t->gameObject();
      } else if (GameObject* f = FindByName(r->transform(), nameOrPath)) {
        return f;
      }
    }
  return nullptr;
}

GameObject* GameObject::FindWithTag(std::string_view tag) {
  std::vector<GameObject*> roots, out;
  detail::CollectLoadedRoots(roots);
  for (GameObject* r : roots) {
    FindByTag(r->transform(), tag, out, true);
    if (!out.empty()) return out.front();
  }
  return nullptr;
}

std::vector<GameObject*> GameObject::FindGameObjectsWithTag(std::string_view tag) {
  std::vector<GameObject*> roots, out;
  detail::CollectLoadedRoots(roots);
  for (GameObject* r : roots) FindByTag(r->transform(), tag, out, false);
  return out;
}

void Destroy(Object* o, float delay) {
  if (!o) return;
  if (Engine* e = Engine::TryGet()) e->RequestDestroy(o, delay);
}

void DontDestroyOnLoad(GameObject* o) {
  if (!o) return;
  // Moves the whole tree, since a subtree shares one scene with its root; calling this on a child
  // carries its root and siblings along.
  GameObject* root = o->transform()->root()->gameObject();
  Engine& e = Engine::Get();
  Scene* p = e.PersistentScene();
  Engine::MoveSubtreeToScene(root, root->scene(), p);
}

// --- Templates and resources -------------------------------------------------------------------

GameObject* Instantiate(const Template& t, Transform* parent) {
  Engine& e = Engine::Get();
  // EndBuild must follow BeginBuild even when the build fails, so a std::exception is caught and
  // logged here. The object built so far is still returned.
  e.BeginBuild();
  GameObject* root = GameObject::Create(t.name, parent);
  try {
    if (t.build) t.build(*root);
  } catch (const std::exception& ex) {
    Log::Error("Building template {} failed: {}", t.name, ex.what());
  }
  e.EndBuild();
  return root;
}

GameObject* Instantiate(const Template& t, const Vector3& position, const Quaternion& rotation, Transform* parent) {
  Engine& e = Engine::Get();
  e.BeginBuild();
  GameObject* root = GameObject::Create(t.name, parent);
  root->transform()->SetPositionAndRotation(position, rotation);
  try {
    if (t.build) t.build(*root);
  } catch (const std::exception& ex) {
    Log::Error("Building template {} failed: {}", t.name, ex.what());
  }
  // Placed a second time because the build may have moved the root; the first placement lets build
  // code read the intended pose.
  root->transform()->SetPositionAndRotation(position, rotation);
  e.EndBuild();
  return root;
}

namespace Resources {
namespace {
std::map<std::string, Template, std::less<>>& Table() {
  static std::map<std::string, Template, std::less<>> t;
  return t;
}
}  // namespace
void Register(std::string path, std::function<void(GameObject&)> build) {
  // "enemies/Bat" gives "Bat". Without a slash find_last_of returns npos, and npos + 1 wraps to 0,
  // so the whole path is the name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  Table()[path] = Template{name, std::move(build)};
}
const Template* Load(std::string_view path) {
  auto it = Table().find(path);
  // The pointer stays valid while other paths are registered, as map nodes do not move; Clear ends
  // it, and registering the same path again changes the template behind it.
  return it == Table().end() ? nullptr : &it->second;
}
void Clear() { Table().clear(); }
}  // namespace Resources

// --- Named operations --------------------------------------------------------------------------

namespace Operations {
namespace {
struct Entry {
  std::type_index type;
  Op op;
};
std::unordered_map<std::string, std::vector<Entry>>& Table() {
  static std::unordered_map<std::string, std::vector<Entry>> t;
  return t;
}
}  // namespace
void Register(std::type_index type, std::string name, Op op) {
  auto& v = Table()[std::move(name)];
  for (auto& e : v)
    if (e.type == type) {
      e.op = std::move(op);
      return;
    }
  v.push_back({type, std::move(op)});
}
const Op* Find(const Component& c, const std::string& name) {
  auto it = Table().find(name);
  if (it == Table().end()) return nullptr;
  // typeid of the reference gives the run-time type, compared exactly: an operation registered for
  // a base class is not found on a derived component.
  std::type_index t(typeid(c));
  for (auto& e : it->second)
    if (e.type == t) return &e.op;
  return nullptr;
}

namespace {
struct ArgEntry {
  std::type_index type;
  ArgOp op;
};
// Kept apart from Table because these handlers also take a std::any, so one name can have both a
// plain and an argument form on the same type.
std::unordered_map<std::string, std::vector<ArgEntry>>& ArgTable() {
  static std::unordered_map<std::string, std::vector<ArgEntry>> t;
  return t;
}
}  // namespace
void RegisterWithArgument(std::type_index type, std::string name, ArgOp op) {
  auto& v = ArgTable()[std::move(name)];
  for (auto& e : v)
    if (e.type == type) {
      e.op = std::move(op);
      return;
    }
  v.push_back({type, std::move(op)});
}
// Same exact-type match as Find; the result points into a vector that a later RegisterWithArgument
// under this name may move, so it should not be kept.
const ArgOp* FindWithArgument(const Component& c, const std::string& name) {
  auto it = ArgTable().find(name);
  if (it == ArgTable().end()) return nullptr;
  std::type_index t(typeid(c));
  for (auto& e : it->second)
    if (e.type == t) return &e.op;
  return nullptr;
}
}  // namespace Operations

}  // namespace engine
