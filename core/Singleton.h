// Single-instance components reached from anywhere through a static Instance(), and the
// Persistent marker that lets an object outlive scene changes.
//
// Instance() adopts an object of the type already present in a loaded scene, or builds the
// template registered at "Singleton/<ShortTypeName>", or makes a bare object with a fresh
// component. Once the application has begun to quit nothing more is found or created.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/Callback.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Time.h"

namespace singleton_detail {
// Full and short (last segment) readable names of a type, for messages and resource paths.
std::string FullTypeName(const std::type_info& t);
std::string ShortTypeName(const std::type_info& t);
// Every Singleton<T> registers how to clear its process-wide state.
void RegisterReset(void (*reset)());
}  // namespace singleton_detail

// Forgets every singleton's cached instance, quit flag and existence cache. The app never needs
// it (one engine per process); a test that starts a fresh engine calls it so that the state left
// by the previous engine does not leak into the next.
void ResetSingletonsForNewEngine();

template <class T>
class Singleton : public engine::Component {
 public:
  // Run by the application-quit handler before the instance stops answering.
  engine::Callback<> OnBeforeApplicationQuit;

  // Finds, loads or creates the instance; nullptr (with a warning) once the app is quitting.
  // Throws std::logic_error when more than one object of the type is loaded (the first one found
  // stays the instance).
  static T* Instance() {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    EnsureRegistered();
    if (disallowToCreate) {
      engine::Log::Warning("[Singleton] Instance '" + singleton_detail::FullTypeName(typeid(T)) +
                           "' already destroyed on application quit. Won't create again - returning null.");
      return nullptr;
    }
    if (!_instance) {
      auto found = engine::FindObjectsOfType<T>();
      _instance.Reset(found.empty() ? nullptr : found.front());
      if (found.size() > 1) {
        throw std::logic_error("[Singleton] " + singleton_detail::ShortTypeName(typeid(T)) +
                               "  Something went really wrong - there should never be more than 1 singleton! "
                               "Reopenning the scene might fix it.");
      }
      if (!_instance) {
        const std::string shortName = singleton_detail::ShortTypeName(typeid(T));
        engine::GameObject* go = nullptr;
        T* component = nullptr;
        if (const engine::Template* tpl = engine::Resources::Load("Singleton/" + shortName)) {
          go = engine::Instantiate(*tpl);
          component = go->GetComponent<T>();
          if (!component) component = go->GetComponentInChildren<T>(true);
          if (!component) component = go->AddComponent<T>();
        } else {
          go = engine::GameObject::Create(shortName);
          component = go->AddComponent<T>();
        }
        go->SetName(shortName);
        _instance.Reset(component);
      }
    }
    return _instance.get();
  }

  // Whether an instance exists; never creates one.
  static bool HasInstance() {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    EnsureRegistered();
    if (disallowToCreate) return false;
    if (_instance) return true;
    return ExistObjectOfThisType();
  }

  // Searches the loaded scenes at most once per value of the game clock.
  static bool ExistObjectOfThisType() {
    const float now = engine::Time::time();
    if (lastTimeExistenceCheck < now) {
      lastTimeExistenceCheck = now;
      exist = engine::FindObjectOfType<T>() != nullptr;
    }
    return exist;
  }

  static bool AppIsQuitting() {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return disallowToCreate;
  }

  template <class M>
  static M* InstanceAs() {
    return dynamic_cast<M*>(Instance());
  }

  void OnDestroy() override {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _instance.Reset();
  }

  void OnApplicationQuit() override {
    if (!OnBeforeApplicationQuit.Empty()) OnBeforeApplicationQuit.Invoke();
    std::lock_guard<std::recursive_mutex> guard(_lock);
    disallowToCreate = true;
  }

  // Clears this type's process-wide state (see ResetSingletonsForNewEngine).
  static void ResetStaticState() {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _instance.Reset();
    disallowToCreate = false;
    lastTimeExistenceCheck = -99999.f;
    exist = false;
  }

 protected:
  static inline engine::Handle<T> _instance;
  static inline bool disallowToCreate = false;
  static inline std::recursive_mutex _lock;
  static inline float lastTimeExistenceCheck = -99999.f;
  static inline bool exist = false;

 private:
  static void EnsureRegistered() {
    static const bool registered = (singleton_detail::RegisterReset(&Singleton::ResetStaticState), true);
    (void)registered;
  }
};

// A singleton meant to outlive scene changes; the survival itself comes from a Persistent
// component on the same object.
template <class T>
class PersistentSingleton : public Singleton<T> {};

// Marks its object, once at creation, so that it survives scene loads and unloads.
class Persistent : public engine::Component {
 public:
  void Awake() override;
};
