// Scene objects, their components and transforms, and weak handles between them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "engine/Math.h"

namespace engine {

class GameObject;
class Component;
class Transform;
class Scene;
class Engine;
class RoutineState;
class Collision;
class Collider;
struct Template;
enum class LoadSceneMode { Single, Additive };

// Base of everything that can be destroyed. The life token lets weak handles notice destruction.
class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  // True once Destroy took effect or was requested (the object still answers until the frame ends).
  bool IsDestroyRequested() const { return destroyRequested_; }
  const std::shared_ptr<char>& LifeToken() const { return life_; }

 protected:
  std::string name_;
  bool destroyRequested_ = false;
  friend class Engine;
  friend class Scene;
  friend class GameObject;

 private:
  std::shared_ptr<char> life_;
};

// A weak reference to an object or component: reads as empty once the target is destroyed.
template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(std::nullptr_t) {}
  Handle(T* p) { Reset(p); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Handle(const Handle<U>& o) : ptr_(o.ptr_), token_(o.token_) {}

  void Reset(T* p = nullptr) {
    ptr_ = p;
    token_ = p ? std::weak_ptr<char>(static_cast<const Object*>(p)->LifeToken()) : std::weak_ptr<char>();
  }
  T* get() const { return (ptr_ && !token_.expired()) ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  operator T*() const { return get(); }
  bool operator==(const Handle& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }

 private:
  template <class U>
  friend class Handle;
  T* ptr_ = nullptr;
  std::weak_ptr<char> token_;
};

// True when the handle or pointer names a live object ("if its object still exists").
template <class T>
bool Exists(const Handle<T>& h) {
  return static_cast<bool>(h);
}

// The 32 named layers. Index 0 is "Default".
namespace Layers {
int NameToLayer(std::string_view name);  // -1 for an unknown name
const std::string& LayerToName(int layer);
void Define(int layer, std::string name);
inline constexpr int Count = 32;
}  // namespace Layers

// A piece of behaviour attached to a GameObject. Handlers are called by the engine's frame loop.
class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject* gameObject() const { return gameObject_; }
  Transform* transform() const;
  const std::string& tag() const;
  bool CompareTag(std::string_view t) const;

  // Behaviour switch (a disabled component gets no per-frame calls).
  bool enabled() const { return enabled_; }
  void SetEnabled(bool on);
  // Enabled and its object active in the hierarchy.
  bool isActiveAndEnabled() const;

  template <class T>
  T* GetComponent() const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;

  // Lifecycle and notifications: override what you need.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  // The per-frame handlers left as they are here note that the type has nothing to do in them,
  // and the frame loop stops calling them (an override must not call these).
  virtual void FixedUpdate() { emptyHandlers_ |= kNoFixedUpdate; }
  virtual void Update() { emptyHandlers_ |= kNoUpdate; }
  virtual void LateUpdate() { emptyHandlers_ |= kNoLateUpdate; }
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnCollisionEnter(const Collision&) {}
  virtual void OnCollisionExit(const Collision&) {}
  virtual void OnTriggerEnter(Collider*) {}
  virtual void OnTriggerExit(Collider*) {}
  virtual void OnApplicationQuit() {}
  virtual void OnApplicationFocus(bool) {}
  virtual void OnApplicationPause(bool) {}

  // Routines (see Routine.h for the routine type and its waits).
  class Coroutine StartCoroutine(class Routine routine);
  void StopCoroutine(const class Coroutine& c);
  void StopAllCoroutines();

  // Delayed invocation of a registered operation by name (see Operations.h).
  void Invoke(const std::string& operation, float seconds);
  void InvokeRepeating(const std::string& operation, float delay, float rate);
  void CancelInvoke(const std::string& operation);
  void CancelInvoke();
  bool IsInvoking(const std::string& operation) const;

  // Readable type name for logs.
  std::string TypeName() const;

 private:
  friend class GameObject;
  friend class Engine;
  friend class Scene;
  GameObject* gameObject_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool onEnableCalled_ = false;  // between OnEnable and OnDisable
  bool startQueued_ = false;     // waiting in the engine's start queue
  uint64_t attachOrder_ = 0;     // the engine runs started components in this order
  // Per-frame handlers found empty (see FixedUpdate).
  static constexpr uint8_t kNoFixedUpdate = 1, kNoUpdate = 2, kNoLateUpdate = 4;
  uint8_t emptyHandlers_ = 0;
};

// Position, rotation and scale in a hierarchy. Every GameObject has exactly one.
class Transform final : public Component {
 public:
  Transform* parent() const { return parent_; }
  // Reparents; with worldPositionStays the world pose is kept, else the local pose.
  void SetParent(Transform* p, bool worldPositionStays = true);
  int childCount() const { return int(children_.size()); }
  Transform* GetChild(int i) const { return children_.at(size_t(i)); }
  const std::vector<Transform*>& children() const { return children_; }
  int GetSiblingIndex() const;
  void SetSiblingIndex(int i);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  Transform* root() const;
  // Child by path "a/b/c" relative to this transform; nullptr when any step is missing.
  Transform* Find(std::string_view path) const;
  bool IsChildOf(const Transform* p) const;

  const Vector3& localPosition() const { return localPosition_; }
  const Quaternion& localRotation() const { return localRotation_; }
  const Vector3& localScale() const { return localScale_; }
  // Setting the value a transform already has changes nothing (its world pose and those below it
  // stay as they were computed): an animation holding a bone still costs no recomputing.
  void SetLocalPosition(const Vector3& p) {
    if (SameBits(localPosition_, p)) return;
    localPosition_ = p;
    Invalidate();
  }
  void SetLocalRotation(const Quaternion& q) {
    const Quaternion n = glm::normalize(q);
    if (SameBits(localRotation_, n)) return;
    localRotation_ = n;
    Invalidate();
  }
  void SetLocalScale(const Vector3& s) {
    if (SameBits(localScale_, s)) return;
    localScale_ = s;
    Invalidate();
  }
  Vector3 localEulerAngles() const { return EulerAngles(localRotation_); }
  void SetLocalEulerAngles(const Vector3& e) { SetLocalRotation(Euler(e)); }

  // World pose, cached: computed once after a change to this transform or an ancestor.
  Vector3 position() const {
    Refresh();
    return Vector3(world_[3]);
  }
  Quaternion rotation() const {
    Refresh();
    return worldRotation_;
  }
  Vector3 lossyScale() const {
    Refresh();
    return worldScale_;
  }
  void SetPosition(const Vector3& p);
  void SetRotation(const Quaternion& q);
  void SetPositionAndRotation(const Vector3& p, const Quaternion& q);
  Vector3 eulerAngles() const { return EulerAngles(rotation()); }
  void SetEulerAngles(const Vector3& e) { SetRotation(Euler(e)); }

  Vector3 up() const { return rotation() * Vec3::up; }
  Vector3 right() const { return rotation() * Vec3::right; }
  Vector3 forward() const { return rotation() * Vec3::forward; }

  const Matrix4& localToWorldMatrix() const {
    Refresh();
    return world_;
  }
  Matrix4 worldToLocalMatrix() const;
  Vector3 TransformPoint(const Vector3& p) const;
  Vector3 InverseTransformPoint(const Vector3& p) const;
  Vector3 TransformDirection(const Vector3& d) const { return rotation() * d; }
  Vector3 InverseTransformDirection(const Vector3& d) const { return glm::inverse(rotation()) * d; }

  void Translate(const Vector3& d) { SetPosition(position() + d); }
  void Rotate(const Vector3& eulerDegrees);  // in local space
  void LookAt(const Vector3& worldPoint, const Vector3& up = Vec3::up);


 private:
  friend class GameObject;
  friend class Scene;
  friend class Engine;
  // Marks the cached world pose of this transform and its descendants stale. A stale transform
  // has only stale descendants, so marking stops where it finds one.
  void Invalidate();
  void Refresh() const {
    if (dirty_) Recompute();
  }
  void Recompute() const;
  void ComputeWorld() const;  // from the parent's fresh world pose

  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_{0.f};
  Quaternion localRotation_{1.f, 0.f, 0.f, 0.f};
  Vector3 localScale_{1.f};
  mutable Matrix4 world_{1.f};
  mutable Quaternion worldRotation_{1.f, 0.f, 0.f, 0.f};
  mutable Vector3 worldScale_{1.f};
  mutable bool dirty_ = true;
};

// A node of a scene: name, tag, layer, active flag, transform and components.
class GameObject final : public Object {
 public:
  // Creates an object in the active scene (or under `parent`, in its scene).
  static GameObject* Create(std::string name = "GameObject", Transform* parent = nullptr);
  ~GameObject() override;

  Transform* transform() const { return transform_; }
  Scene* scene() const { return scene_; }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string t) { tag_ = std::move(t); }
  bool CompareTag(std::string_view t) const { return tag_ == t; }
  int layer() const { return layer_; }
  void SetLayer(int l) { layer_ = (l >= 0 && l < Layers::Count) ? l : 0; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool on);

  template <class T, class... A>
  T* AddComponent(A&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    Attach(std::move(c));
    return raw;
  }
  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Calls the operation registered under `name` on every component of this object that has it.
  // Returns false (and logs nothing) when no component has it.
  bool SendMessage(const std::string& name);
  // The same with one argument, for operations registered with BOUNDLE_OPERATION_WITH_ARGUMENT.
  bool SendMessage(const std::string& name, const std::any& argument);

  // Finds over every loaded scene (active objects only, like a player would see them).
  static GameObject* Find(std::string_view nameOrPath);
  static GameObject* FindWithTag(std::string_view tag);
  static std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag);

 private:
  friend class Scene;
  friend class Engine;
  friend class Transform;
  GameObject(std::string name, Scene* scene);
  void Attach(std::unique_ptr<Component> c);
  void PropagateActive(bool parentActive);

  Transform* transform_ = nullptr;
  Scene* scene_ = nullptr;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  std::vector<std::unique_ptr<Component>> components_;
};

// Asked of many components every frame: inline.
inline Transform* Component::transform() const { return gameObject_ ? gameObject_->transform() : nullptr; }
inline bool Component::isActiveAndEnabled() const {
  return enabled_ && gameObject_ && gameObject_->activeInHierarchy();
}

// Destroys an object (with its children) or a component at the end of the frame, or after
// `delay` seconds of scaled time.
void Destroy(Object* o, float delay = 0.f);
template <class T>
void Destroy(const Handle<T>& h, float delay = 0.f) {
  if (h) Destroy(static_cast<Object*>(h.get()), delay);
}
// Marks an object's root as persistent: it survives single scene loads.
void DontDestroyOnLoad(GameObject* o);

// Search helpers over every loaded scene.
template <class T>
T* FindObjectOfType(bool includeInactive = false);
template <class T>
std::vector<T*> FindObjectsOfType(bool includeInactive = false);

// A template ("prefab"): a registered builder that fills a fresh root object.
struct Template {
  std::string name;
  std::function<void(GameObject& root)> build;
};
// Builds a fresh copy of the template under `parent` (or at the top of the active scene).
// Awake and OnEnable of the new components run after the whole hierarchy is built.
GameObject* Instantiate(const Template& t, Transform* parent = nullptr);
GameObject* Instantiate(const Template& t, const Vector3& position, const Quaternion& rotation,
                        Transform* parent = nullptr);

// Templates by path, such as "Singleton/GameUI".
namespace Resources {
void Register(std::string path, std::function<void(GameObject& root)> build);
const Template* Load(std::string_view path);  // nullptr when nothing is registered there
void Clear();
}  // namespace Resources

// ---------------------------------------------------------------------------------------------

namespace detail {
void CollectLoadedRoots(std::vector<GameObject*>& out);
// Counts changes of shape in the scenes: a child added, removed or reordered, a component added or
// removed, at `where` (the parent whose children changed, the object whose components changed).
// What keeps a walk of a hierarchy (the UI's hit targets) compares it to know when to walk again.
// Such a keeper may set g_shapeWatch to count only the changes that touch the hierarchies it
// walks (the UI: changes at or under a canvas), so that other objects moving about (a picked item
// reparented) leave its walks alone; without a watch every change counts. Main thread only.
inline std::uint64_t g_hierarchyVersion = 0;
inline bool (*g_shapeWatch)(const Transform* where) = nullptr;
inline void HierarchyChanged(const Transform* where) {
  if (!g_shapeWatch || !where || g_shapeWatch(where)) ++g_hierarchyVersion;
}
template <class T>
void CollectInChildren(const Transform* t, bool includeInactive, std::vector<T*>* out, T** first) {
  GameObject* go = t->gameObject();
  if (!includeInactive && !go->activeInHierarchy()) return;
  for (auto& c : go->components()) {
    if (auto* x = dynamic_cast<T*>(c.get())) {
      if (first) {
        *first = x;
        return;
      }
      out->push_back(x);
    }
  }
  for (Transform* ch : t->children()) {
    CollectInChildren(ch, includeInactive, out, first);
    if (first && *first) return;
  }
}
}  // namespace detail

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  T* first = nullptr;
  detail::CollectInChildren<T>(transform_, includeInactive, nullptr, &first);
  return first;
}
template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  detail::CollectInChildren<T>(transform_, includeInactive, &out, nullptr);
  return out;
}
template <class T>
T* GameObject::GetComponentInParent() const {
  for (Transform* t = transform_; t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<T>()) return c;
  return nullptr;
}
template <class T>
T* Component::GetComponent() const {
  return gameObject_->GetComponent<T>();
}
template <class T>
T* Component::GetComponentInChildren(bool includeInactive) const {
  return gameObject_->GetComponentInChildren<T>(includeInactive);
}
template <class T>
T* Component::GetComponentInParent() const {
  return gameObject_->GetComponentInParent<T>();
}
template <class T>
T* FindObjectOfType(bool includeInactive) {
  std::vector<GameObject*> roots;
  detail::CollectLoadedRoots(roots);
  for (GameObject* r : roots)
    if (T* c = r->GetComponentInChildren<T>(includeInactive)) return c;
  return nullptr;
}
template <class T>
std::vector<T*> FindObjectsOfType(bool includeInactive) {
  std::vector<GameObject*> roots;
  detail::CollectLoadedRoots(roots);
  std::vector<T*> out;
  for (GameObject* r : roots) {
    auto v = r->GetComponentsInChildren<T>(includeInactive);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

}  // namespace engine
