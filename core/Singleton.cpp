/*
 * Turns type names into readable ones and keeps a process-wide, mutex-guarded list of reset
 * functions, which ResetSingletonsForNewEngine runs so that the registered types drop the state
 * left by a previous engine.
 */
#include "core/Singleton.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace singleton_detail {

std::string FullTypeName(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return (status == 0 && name) ? std::string(name.get()) : std::string(t.name());
}

std::string ShortTypeName(const std::type_info& t) {
  std::string full = FullTypeName(t);
  // Drop template arguments before looking for the last scope separator.
  std::string base = full.substr(0, full.find('<'));
  auto pos = base.rfind("::");
  return pos == std::string::npos ? full : full.substr(pos + 2);
}

namespace {
// A function static is built on first use, so registration does not depend on the order of static
// initialization.
std::vector<void (*)()>& Resets() {
  static std::vector<void (*)()> resets;
  return resets;
}
std::mutex& ResetsLock() {
  static std::mutex m;
  return m;
}
}  // namespace

void RegisterReset(void (*reset)()) {
  std::lock_guard<std::mutex> g(ResetsLock());
  Resets().push_back(reset);
}

}  // namespace singleton_detail

void ResetSingletonsForNewEngine() {
  std::vector<void (*)()> copy;
  {
    std::lock_guard<std::mutex> g(singleton_detail::ResetsLock());
    // The resets run on a copy after the lock is released, since one that registered another would
    // otherwise deadlock on this non-recursive mutex.
    copy = singleton_detail::Resets();
  }
  for (auto* r : copy) r();
}

void Persistent::Awake() { engine::DontDestroyOnLoad(gameObject()); }
