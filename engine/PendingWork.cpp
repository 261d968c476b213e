/*
 * Keeps a mutex-guarded table of unfinished work, keyed by id. Begin adds an entry and returns its
 * id in a Token, Done erases it and signals, and WaitForAll sleeps on that signal, rescanning the
 * table after each wake.
 */
#include "engine/PendingWork.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "engine/Log.h"

namespace engine::PendingWork {
namespace {
using Clock = std::chrono::steady_clock;
struct Work {
  std::string what;
  double timeoutSeconds;
  Clock::time_point deadline;
  bool late = false;  // past its time: no longer waited for
};
struct Registry {
  std::mutex m;
  std::condition_variable changed;
  std::map<uint64_t, Work> pending;
  // Starts at 1 because a token's id 0 means it holds no work.
  uint64_t next = 1;
};
// Never destroyed: a worker thread may let its token go while the process ends.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

Token& Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    // Ends the work held so far, whose id would otherwise be overwritten and its entry never
    // erased.
    Done();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Token::Done() {
  if (id_ == 0) return;
  Registry& r = Reg();
  {
    std::lock_guard lock(r.m);
    r.pending.erase(id_);
  }
  // Makes a second Done, such as the destructor's, do nothing.
  id_ = 0;
  r.changed.notify_all();
}

Token Begin(const std::string& what, double timeoutSeconds) {
  Registry& r = Reg();
  std::lock_guard lock(r.m);
  const uint64_t id = r.next++;
  const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  r.pending.emplace(id, Work{what, timeoutSeconds, Clock::now() + span});
  return Token(id);
}

std::size_t Count() {
  Registry& r = Reg();
  std::lock_guard lock(r.m);
  return r.pending.size();
}

double WaitForAll() {
  Registry& r = Reg();
  const auto start = Clock::now();
  std::unique_lock lock(r.m);
  for (;;) {
    const auto now = Clock::now();
    bool any = false;
    Clock::time_point soonest = Clock::time_point::max();
    for (auto& [id, w] : r.pending) {
      if (w.late) continue;
      if (w.deadline <= now) {
        // The entry stays in the table, so Count includes it until Done.
        w.late = true;
        Log::Warning("The simulated clock waited {:.1f} s for {} and goes on without it", w.timeoutSeconds, w.what);
        continue;
      }
      any = true;
      if (w.deadline < soonest) soonest = w.deadline;
    }
    if (!any) break;
    // Releases the mutex while asleep, so Done can erase. With limits of 2 s and 5 s begun
    // together, it wakes by 2 s, marks the first late, then waits for the second.
    r.changed.wait_until(lock, soonest);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace engine::PendingWork
