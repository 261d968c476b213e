// What an event-loop thread of the plain-HTTP server offers the code it runs: sockets watched by
// the loop's epoll, work handed to the threads that may wait (a store that blocks) with the result
// coming back to the loop, and a store whose calls return at once and complete on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/BoardStore.h"

namespace board {

// Something with a socket in the loop's epoll.
class LoopWatcher {
 public:
  virtual ~LoopWatcher() = default;
  virtual void OnEvent(uint32_t events) = 0;
};

class LoopIo {
 public:
  virtual ~LoopIo() = default;
  // Adds the socket to the loop's epoll, or changes what it waits for (readable, and writable
  // when `writable`).
  virtual void Watch(int fd, LoopWatcher* watcher, bool writable) = 0;
  virtual void Unwatch(int fd) = 0;
  // Runs `work` on a thread that may wait, then `done` on this loop's thread.
  virtual void Offload(std::function<void()> work, std::function<void()> done) = 0;
};

// The answer of a store call made from a loop: a value, or the store's failure.
template <class T>
struct StoreOutcome {
  std::optional<T> value;
  std::string error;      // set when the call failed
  bool internal = false;  // the failure was not the store's (a fault of the server itself)
  bool ok() const { return error.empty(); }
};
template <class T>
using StoreDone = std::function<void(StoreOutcome<T>&&)>;

struct RangeRows {
  std::vector<Entry> entries;
  int64_t players = 0;
};

// A store as one loop thread uses it: `done` runs on the loop's thread, later or (for a call
// that is quicker done than handed over) within the call. Belongs to one loop thread.
class LoopStore {
 public:
  virtual ~LoopStore() = default;
  // The player's row, or none (the value is then `nullopt` inside the outcome's value) when the
  // player has no score; `exists` tells then whether the player exists at all.
  struct StandingAnswer {
    std::optional<Standing> standing;
    bool playerExists = false;
  };
  virtual void StandingOf(const std::string& board, int64_t playerId, StoreDone<StandingAnswer> done) = 0;
  virtual void Range(const std::string& board, int64_t fromPosition, int count, StoreDone<RangeRows> done) = 0;
  virtual void SubmitRun(const std::string& board, int64_t playerId, const std::string& idempotencyKey,
                         int64_t runScore, int32_t jumps, StoreDone<SubmitResult> done) = 0;
  // Called by the loop once per turn, after the turn's requests were read: commands queued in the
  // turn go out together.
  virtual void EndOfTurn() {}
  // Called by the loop now and then: commands waiting too long fail.
  virtual void Tick() {}
};

// Any store's blocking calls for a loop: writes on the waiting threads, reads within the call.
std::unique_ptr<LoopStore> OffloadingLoopStore(BoardStore& store, LoopIo& io);

}  // namespace board
