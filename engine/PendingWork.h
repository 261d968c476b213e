// Work on other threads whose answer the game is waiting for (a document read from a web address).
// Whoever starts such work takes a token and lets it go when the answer is in. A frame loop on the
// simulated clock waits for every token before it runs a frame, so the frames see the answer at
// the same frame however long it took in wall time, and a seed gives one run; a loop on the wall
// clock never waits. A piece of work that outlasts its time is waited for no longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine::PendingWork {

// One piece of work under way: done when Done() is called or the token is destroyed.
class Token {
 public:
  Token() = default;
  Token(Token&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Token& operator=(Token&& other) noexcept;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { Done(); }
  void Done();

 private:
  friend Token Begin(const std::string& what, double timeoutSeconds);
  explicit Token(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;
};

// Marks work as started (from any thread); `what` names it in the log should it outlast
// `timeoutSeconds` of wall time.
Token Begin(const std::string& what, double timeoutSeconds);
// Work begun and not yet done, past its time or not.
std::size_t Count();
// Blocks until every piece of work begun is done or past its time (each one past it is logged
// once as a warning). Returns the seconds of wall time waited.
double WaitForAll();

}  // namespace engine::PendingWork
