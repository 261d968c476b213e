/*
 * Keeps a mutex-guarded list of functions that other threads append to and one call drains in
 * batches; an atomic flag, set after each append, lets the drain return without locking when
 * nothing waits.
 */
#include "engine/MainThread.h"

#include <atomic>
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
// Whether anything is pending: a frame with nothing posted does not take the lock.
std::atomic<bool> g_anyPending{false};
}  // namespace

void Post(std::function<void()> work) {
  if (!work) return;
  std::lock_guard lock(Mutex());
  Pending().push_back(std::move(work));
  g_anyPending.store(true, std::memory_order_release);
}

void RunPending() {
  if (!g_anyPending.load(std::memory_order_acquire)) return;
  std::vector<std::function<void()>> now;
  {
    std::lock_guard lock(Mutex());
    g_anyPending.store(false, std::memory_order_relaxed);
    if (Pending().empty()) return;
    // Swapping the batch out lets the functions run with the lock released, so one may call Post
    // without deadlocking; what it posts then waits for the next call.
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
  g_anyPending.store(false, std::memory_order_relaxed);
}

}  // namespace engine::MainThread
