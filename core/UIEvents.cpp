/*
 * Delivers parameterless events to listeners by name. Public calls find the hub's bus and forward
 * to its internal_ counterparts, which work on that bus's own runtimeEvents map. OnEnable has to
 * run before declared events can be raised, because lookups read the map and not Events.
 */
#include "core/UIEvents.h"

#include <algorithm>
#include <stdexcept>

#include "engine/Log.h"
#include "game/Blackboard.h"

void UIEvents::OnEnable() {
  runtimeEvents.clear();
  for (const auto& e : Events) {
    if (!e) continue;
    // The map shares each NamedEvent with Events, so listeners added at run time stay on a
    // declared event across another OnEnable, while events created on demand are dropped by the
    // clear above.
    if (!runtimeEvents.emplace(e->Name, e).second)
      throw std::invalid_argument("An item with the same key has already been added. Key: " + e->Name);
  }
}

UIEvents* UIEvents::HubBus() {
  if (!Blackboard::HasInstance()) return nullptr;
  Blackboard* hub = Blackboard::Instance();
  return hub ? hub->events : nullptr;
}

void UIEvents::AddEvent(const std::string& name) {
  if (UIEvents* bus = HubBus()) bus->internal_AddEvent(name);
}
void UIEvents::RemoveEvent(const std::string& name) {
  if (UIEvents* bus = HubBus()) bus->internal_RemoveEvent(name);
}
void UIEvents::RaiseEventWithName(const std::string& name) {
  if (UIEvents* bus = HubBus()) bus->internal_RaiseEventWithName(name);
}
void UIEvents::AddListener(const std::string& name, Listener listener, bool create) {
  if (UIEvents* bus = HubBus()) bus->internal_AddListener(name, std::move(listener), create);
}
void UIEvents::RemoveListener(const std::string& name, const Listener& listener) {
  if (UIEvents* bus = HubBus()) bus->internal_RemoveListerner(name, listener);
}

void UIEvents::ViewAllEvents() const { engine::Log::Info("MANU EVENTS " + std::to_string(runtimeEvents.size())); }

void UIEvents::internal_AddEvent(const std::string& name) {
  if (!runtimeEvents.count(name)) runtimeEvents.emplace(name, std::make_shared<NamedEvent>(name));
}

void UIEvents::internal_RemoveEvent(const std::string& name) {
  auto it = runtimeEvents.find(name);
  if (it == runtimeEvents.end()) return;
  // Erasing alone is not enough for a declared event: Events still owns it, and its run-time
  // listeners would return with the next OnEnable.
  it->second->RemoveAllListeners();
  runtimeEvents.erase(it);
}

void UIEvents::internal_RaiseEventWithName(const std::string& name) {
  auto it = runtimeEvents.find(name);
  if (it == runtimeEvents.end()) return;
  // Keep the event alive even if a listener removes it while it runs.
  std::shared_ptr<NamedEvent> e = it->second;
  e->Invoke();
}

void UIEvents::internal_AddListener(const std::string& name, Listener listener, bool create) {
  auto it = runtimeEvents.find(name);
  if (it != runtimeEvents.end()) {
    // A listener for an unknown name is dropped silently unless create is true.
    it->second->AddListener(std::move(listener));
  } else if (create) {
    auto e = std::make_shared<NamedEvent>(name);
    e->AddListener(std::move(listener));
    runtimeEvents.emplace(name, std::move(e));
  }
}

void UIEvents::internal_RemoveListerner(const std::string& name, const Listener& listener) {
  auto it = runtimeEvents.find(name);
  if (it != runtimeEvents.end()) it->second->RemoveListener(listener);
}
