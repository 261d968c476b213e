// Connections to one store, each handed to one request thread at a time. Connections are made as
// they are needed, up to a limit; past it a request waits for one to come back. A connection that
// reports itself broken when it comes back is closed instead of reused.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace board {

template <class Conn>
class ConnectionPool {
 public:
  ConnectionPool(int max, std::function<Conn*()> open, std::function<void(Conn*)> close,
                 std::function<bool(Conn*)> broken = {})
      : max_(max), open_(std::move(open)), close_(std::move(close)), broken_(std::move(broken)) {}
  ~ConnectionPool() {
    for (Conn* c : idle_) close_(c);
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  Conn* Acquire() {
    std::unique_lock lock(mu_);
    if (idle_.empty() && opened_ < max_) {
      ++opened_;
      lock.unlock();
      try {
        return open_();
      } catch (...) {
        std::lock_guard again(mu_);
        --opened_;
        throw;
      }
    }
    freed_.wait(lock, [&] { return !idle_.empty(); });
    Conn* c = idle_.back();
    idle_.pop_back();
    return c;
  }

  void Release(Conn* c) {
    {
      std::lock_guard lock(mu_);
      if (broken_ && broken_(c)) {
        close_(c);
        --opened_;
      } else {
        idle_.push_back(c);
      }
    }
    freed_.notify_one();
  }

 private:
  int max_;
  std::function<Conn*()> open_;
  std::function<void(Conn*)> close_;
  std::function<bool(Conn*)> broken_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<Conn*> idle_;
  int opened_ = 0;
};

}  // namespace board
