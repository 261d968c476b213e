// The general utility singleton: callbacks after frames or seconds, tasks scheduled by caller,
// time-scale save and restore, and helpers over the scene hierarchy and collections.
#pragma once

#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Singleton.h"
#include "core/TaskState.h"
#include "engine/Log.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Random.h"
#include "engine/Routine.h"
#include "engine/UI.h"

namespace Utils {
// A parameterless task with no result. `name` is the name of the caller's operation (registered
// with BOUNDLE_OPERATION) that the engine's delayed invocation calls; `fn` is what the real-time
// wait calls.
struct Task {
  std::string name;
  std::function<void()> fn;
  void operator()() const {
    if (fn) fn();
  }
};
}  // namespace Utils

// Utils::Task for the parameterless member `Method` of `obj`: BOUNDLE_TASK(this, EnablePlay).
#define BOUNDLE_TASK(obj, Method) \
  ::Utils::Task { #Method, [o = (obj)] { o->Method(); } }

class GeneraUtils : public Singleton<GeneraUtils> {
 public:
  // The time scale saved by SaveTimeScaleAndSetToZero; -1 when nothing is saved.
  float savedTimeScale = -1.f;


  void SaveTimeScaleAndSetToZero();
  void RestoreTimeScale();

  // All routines below run on the GeneraUtils object and die with it.
  engine::Coroutine DoAfterFrames(int framesToDelay, std::function<void()> callback);
  engine::Coroutine DoAfterSeconds(float delay, bool realTime, std::function<void()> callback);
  engine::Coroutine SafeDoAfterSeconds(engine::Handle<engine::Component> sender, float delay, bool realTime,
                                       std::function<void()> callback);

  // Scheduling on the caller, keyed by the caller and the task's operation name.
  void Invoke(engine::Handle<engine::Component> caller, const Utils::Task& task, float time,
              bool forceTimeScaleZero = false);
  void InvokeRepeating(engine::Handle<engine::Component> caller, const Utils::Task& task, float delay, float rate);
  void CancelInvoke(engine::Handle<engine::Component> caller, const Utils::Task& task);
  // Waits `time` seconds of real time (counted frame by frame at the end of each frame), then runs
  // the task; runs it at once when `time` is 0 or less.
  static engine::Routine InvokeCoroutine(Utils::Task task, float time);

  // --- hierarchy -----------------------------------------------------------------------------
  // Sets the layer of obj's object and of all its descendants.
  static void ChangeLayerToChildren(engine::GameObject* obj, int newlayer);
  // A fresh copy of the template as a child of `parent` at the local origin with identity
  // rotation, renamed unless newName is empty, scaled like the parent or at (1, 1, 1).
  engine::GameObject* InstantiateAndSetAsChild(const engine::Template& newChild, engine::Transform* parent,
                                               const std::string& newName, bool scaleAsParent);
  // A UI rectangle in screen space: (world x - w/2, world y - h/2, w, h), where w and h are the
  // rectangle's size times its world scale.
  static engine::Rect RectTransformToScreenSpace(const engine::RectTransform* transform);
  static std::vector<engine::Transform*> GetChildrenOf(const engine::Transform* t);
  // Depth first: each child before its own descendants.
  static std::vector<engine::Transform*> GetAllDescendantsOf(const engine::Transform* t);
  static engine::Transform* FindChild(const engine::Transform* parent, std::string_view childName);
  std::vector<engine::GameObject*> GetChildrenWithTag(const engine::GameObject* obj, std::string_view tag) const;

  template <class T>
  T* GetComponentInChildrenInactive(const engine::Transform* parent) const {
    for (engine::Transform* d : GetAllDescendantsOf(parent))
      if (T* c = d->gameObject()->GetComponent<T>()) return c;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponentsInChildrenInactive(const engine::Transform* parent) const {
    std::vector<T*> out;
    for (engine::Transform* d : GetAllDescendantsOf(parent))
      for (T* c : d->gameObject()->GetComponents<T>()) out.push_back(c);
    return out;
  }
  template <class T>
  T* GetComponentInChildrenButNotParent(const engine::Transform* t) const {
    if (!t) {
      engine::Log::Error("Transform null");
    } else {
      for (engine::Transform* ch : t->children())
        if (T* c = ch->gameObject()->GetComponent<T>()) return c;
    }
    engine::Log::Error("Child not found");
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponentsInChildrenButNotParent(const engine::Transform* t) const {
    std::vector<T*> out;
    if (!t) {
      engine::Log::Error("Transform null");
      return out;
    }
    for (engine::Transform* ch : t->children())
      if (T* c = ch->gameObject()->GetComponent<T>()) out.push_back(c);
    return out;
  }
  template <class T>
  T* GetSafeComponent(const engine::GameObject* obj) const {
    T* c = obj ? obj->GetComponent<T>() : nullptr;
    if (!c) {
      engine::Log::Error("Expected to find component of type " + singleton_detail::ShortTypeName(typeid(T)) +
                         " but found none");
    }
    return c;
  }

  // --- collections ---------------------------------------------------------------------------
  // A new list with the items in random order; the input list is left empty.
  template <class T>
  std::vector<T> ShuffleList(std::vector<T>& inputList) const {
    std::vector<T> result;
    result.swap(inputList);
    ShuffleInPlace(result);
    return result;
  }
  // The order ShuffleList gives, in the list itself: each draw picks one of the items not yet
  // placed (kept in their order) and moves it to the next place.
  template <class T>
  void ShuffleInPlace(std::vector<T>& list) const {
    for (size_t placed = 0; placed < list.size(); ++placed) {
      const int i = engine::Random::Range(0, int(list.size() - placed) - 1);
      const auto first = list.begin() + std::ptrdiff_t(placed);
      std::rotate(first, first + i, first + i + 1);
    }
  }
  // True when some element equals obj; an empty (null) slot counts as unequal.
  template <class T>
  bool Contains(const std::vector<T>& array, const T& obj) const {
    for (const T& e : array) {
      if constexpr (std::is_pointer_v<T>) {
        if (!e) continue;
      }
      if (e == obj) return true;
    }
    return false;
  }
  // Same hasher and key equality, the same keys, each value's Clone().
  template <class K, class V, class H, class E>
  static std::unordered_map<K, V, H, E> CloneDictionaryCloningValues(const std::unordered_map<K, V, H, E>& original) {
    std::unordered_map<K, V, H, E> copy(original.size(), original.hash_function(), original.key_eq());
    for (const auto& [k, v] : original) copy.emplace(k, v.Clone());
    return copy;
  }

  using Dictionary = std::unordered_map<std::string, std::any>;
  // Reads `key` converted to T, or defaultValue when absent or not convertible (logged).
  template <class T>
  static T TryGetValue(const Dictionary& obj, const std::string& key, const T& defaultValue);
};

// A 100 ns tick, the unit of stored time spans.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

// Parsing an enumeration member by name: a type T that wants TryGetValue<T> provides
// `bool TryParseEnum(std::string_view text, T& out)` found by argument-dependent lookup.

namespace generautils_detail {
std::string AnyToText(const std::any& v);  // throws std::invalid_argument when not text-like
float ParseFloat(const std::string& text);  // throws std::invalid_argument
std::chrono::system_clock::time_point ParseDateTime(const std::string& text);
template <class T>
std::string DefaultText(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "True" : "False";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return fmt::format("{}", v);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_same_v<T, Ticks>) {
    return std::to_string(v.count());
  } else {
    return "(default)";
  }
}
}  // namespace generautils_detail

template <class T>
T GeneraUtils::TryGetValue(const Dictionary& obj, const std::string& key, const T& defaultValue) {
  auto it = obj.find(key);
  if (it == obj.end()) return defaultValue;
  try {
    if constexpr (std::is_same_v<T, float>) {
      return generautils_detail::ParseFloat(generautils_detail::AnyToText(it->second));
    } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
      return generautils_detail::ParseDateTime(std::any_cast<std::string>(it->second));
    } else if constexpr (std::is_enum_v<T>) {
      T out{};
      if (!TryParseEnum(std::string_view(std::any_cast<std::string>(it->second)), out))
        throw std::invalid_argument("Requested value '" + std::any_cast<std::string>(it->second) + "' was not found.");
      return out;
    } else if constexpr (std::is_same_v<T, Ticks>) {
      const std::string text = generautils_detail::AnyToText(it->second);
      size_t used = 0;
      long long n = std::stoll(text, &used);
      if (used != text.size()) throw std::invalid_argument("'" + text + "' is not a whole number of ticks");
      return Ticks(n);
    } else {
      return std::any_cast<T>(it->second);
    }
  } catch (const std::exception& e) {
    engine::Log::Error(std::string(e.what()) + " -> Error Loading " + key +
                       " from dictionary, returning default value: " + generautils_detail::DefaultText(defaultValue));
    return defaultValue;
  }
}

// Shuffling in place.
namespace ListUtils {
template <class T>
void Shuffle(std::vector<T>& list) {
  size_t n = list.size();
  while (n > 1) {
    const size_t k = size_t(engine::Random::Range(0, int(n) - 1));
    --n;
    std::swap(list[k], list[n]);
  }
}
}  // namespace ListUtils

// Vectors in a storable form.
struct Vector3SerializeData {
  float x = 0.f, y = 0.f, z = 0.f;
  Vector3SerializeData() = default;
  Vector3SerializeData(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  explicit Vector3SerializeData(const engine::Vector3& v) : x(v.x), y(v.y), z(v.z) {}
  engine::Vector3 ToVector3() const { return {x, y, z}; }
};
struct Vector2SerializeData {
  float x = 0.f, y = 0.f;
  Vector2SerializeData() = default;
  Vector2SerializeData(float x_, float y_) : x(x_), y(y_) {}
  explicit Vector2SerializeData(const engine::Vector2& v) : x(v.x), y(v.y) {}
  engine::Vector3 ToVector2() const { return {x, y, 0.f}; }
};

// Plain records for goal screens; nothing fills them yet.
struct QuantitySprite {
  std::string quantity;
  std::string sprite;  // name of the image
};
struct GoalWinConditionData {
  std::string id;
  std::string title;
  std::vector<QuantitySprite> goals;
};

// ---------------------------------------------------------------------------------------------

template <class T>
CoroutineWrapper<T>::CoroutineWrapper(engine::Generator<T> routine, engine::Component* owner)
    : state_(std::make_shared<State>()) {
  state_->iterator = std::move(routine);
  if (owner) coroutine_ = owner->StartCoroutine(Run(state_));
}

template <class T>
CoroutineWrapper<T>::CoroutineWrapper(engine::Generator<T> routine)
    : CoroutineWrapper(std::move(routine), GeneraUtils::Instance()) {}
