// The named UI event bus: menus, selectors and the game state machine talk through parameterless
// events identified by names such as "Menu.Start". The bus is a data asset held by the blackboard
// hub; callers always go through it: Blackboard::Instance()->events->RaiseEventWithName(name).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Callback.h"

// A parameterless event with a name. A listener is identified by its target and method, so a
// listener made again from the same target and method compares equal and removal finds it.
class NamedEvent {
 public:
  class Listener {
   public:
    template <class T, class R>
    Listener(T* target, R (T::*method)())
        : target_(target),
          method_(engine::detail::MemberKey::Of(method)),
          call_([target, method] { (target->*method)(); }) {}
    // A listener bound by data (no member): identified by the key given.
    Listener(const void* key, std::function<void()> fn) : target_(key), call_(std::move(fn)) {}

    void operator()() const { call_(); }
    bool operator==(const Listener& o) const { return target_ == o.target_ && method_ == o.method_; }

   private:
    const void* target_ = nullptr;
    engine::detail::MemberKey method_{};
    std::function<void()> call_;
  };

  NamedEvent() = default;
  explicit NamedEvent(std::string name) : Name(std::move(name)) {}

  std::string Name;

  void AddListener(Listener l) { listeners_.push_back(std::move(l)); }
  // Removes every registration equal to l.
  void RemoveListener(const Listener& l);
  void RemoveAllListeners() { listeners_.clear(); }
  // Every listener once, in list order, over the list as it was when the call began.
  void Invoke() const;
  int ListenerCount() const { return int(listeners_.size()); }

 private:
  std::vector<Listener> listeners_;
};

class UIEvents {
 public:
  using Listener = NamedEvent::Listener;

  // Events declared in the asset's data (names unique).
  std::vector<std::shared_ptr<NamedEvent>> Events;
  // The lookup used at run time: the declared events plus those created on demand.
  std::map<std::string, std::shared_ptr<NamedEvent>> runtimeEvents;

  // Enabling the asset rebuilds runtimeEvents from Events. A repeated name throws
  // std::invalid_argument; the entries after it stay unregistered.
  void OnEnable();

  // The public operations act on the hub's bus (Blackboard::Instance()->events) whatever asset
  // they are called on, and do nothing while no hub exists.
  void AddEvent(const std::string& name);
  void RemoveEvent(const std::string& name);
  void RaiseEventWithName(const std::string& name);
  void AddListener(const std::string& name, Listener listener, bool create);
  template <class T, class R>
  void AddListener(const std::string& name, T* target, R (T::*method)(), bool create) {
    AddListener(name, Listener(target, method), create);
  }
  void RemoveListener(const std::string& name, const Listener& listener);
  template <class T, class R>
  void RemoveListener(const std::string& name, T* target, R (T::*method)()) {
    RemoveListener(name, Listener(target, method));
  }

  // Logs "MANU EVENTS " and the number of registered events of this asset.
  void ViewAllEvents() const;

  // The same operations on this very asset.
  void internal_AddEvent(const std::string& name);
  void internal_RemoveEvent(const std::string& name);
  void internal_RaiseEventWithName(const std::string& name);
  void internal_AddListener(const std::string& name, Listener listener, bool create);
  void internal_RemoveListerner(const std::string& name, const Listener& listener);

 private:
  static UIEvents* HubBus();
};
