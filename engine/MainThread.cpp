#include "engine/MainThread.h"

#include <exception>
#include <mutex>
#include <vector>

#include "engine/Log.h"

namespace engine::MainThread {
namespace {
std::mutex& Mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& Pending() {
  static std::vector<std::function<void()>> pending;
  return pending;
}
}  // namespace

void Post(std::function<void()> work) {
  if (!work) return;
  std::lock_guard lock(Mutex());
  Pending().push_back(std::move(work));
}

void RunPending() {
  std::vector<std::function<void()>> now;
  {
    std::lock_guard lock(Mutex());
    if (Pending().empty()) return;
    now.swap(Pending());
  }
  for (auto& work : now) {
    try {
      work();
    } catch (const std::exception& e) {
      Log::Error("Work posted to the main thread failed: {}", e.what());
    } catch (...) {
      Log::Error("Work posted to the main thread failed");
    }
  }
}

void Clear() {
  std::lock_guard lock(Mutex());
  Pending().clear();
}

}  // namespace engine::MainThread
