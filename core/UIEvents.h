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
// listener made again from the same target and method compares equal and removal finds it; a
// listener whose target is an engine object is no longer called once that object is destroyed.
// Listeners bound by the asset's data stay for the event's whole life: removals and
// RemoveAllListeners act on the listeners added at run time.
class NamedEvent {
 public:
  using Listener = engine::Callback<>::Handler;

  NamedEvent() = default;
  explicit NamedEvent(std::string name) : Name(std::move(name)) {}

  std::string Name;

  void AddListener(Listener l) { listeners_.Add(std::move(l)); }
  // Removes every run-time registration equal to l.
  void RemoveListener(const Listener& l) { listeners_.RemoveAll(l); }
  void RemoveAllListeners() { listeners_.Clear(); }
  // A listener that the asset's data binds.
  void AddDataListener(Listener l) { dataListeners_.Add(std::move(l)); }
  // Every listener once, the data's first, each list as it was when the call began.
  void Invoke() const {
    dataListeners_.Invoke();
    listeners_.Invoke();
  }
  int ListenerCount() const { return dataListeners_.Count() + listeners_.Count(); }

 private:
  engine::Callback<> dataListeners_;
  engine::Callback<> listeners_;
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
