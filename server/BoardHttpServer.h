// The HTTP servers of boundle-board. HTTPS runs on the library's own loop (a thread per
// connection). Plain HTTP runs on a few event-loop threads of ours: each watches its own client
// connections with epoll, reads what has arrived, answers every complete request in it (pipelined
// requests in order) and sends a turn's answers of a connection with one write. The requests the
// API serves in the loop (rank lookups, top lists, submissions) are answered there, their store
// calls completing on the loop; every other request is parsed and routed by the library on a
// thread that may wait, its answer coming back to the loop.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/LoopIo.h"

namespace board {

// The HTTP library listens with a queue of 5 pending connections, so a burst of clients gets
// connections reset. After binding, the server listens again with a queue of its own length.
template <class Base>
class BoardHttpServer : public Base {
 public:
  using Base::Base;
  void RaiseBacklog(int pending) { ::listen(this->svr_sock_, pending); }
};

// A request as the loop hands it to the API: views into the loop's buffer, valid during the call.
struct LoopRequest {
  std::string_view method;
  std::string_view path;   // without the query
  std::string_view query;  // after '?', undecoded
  std::string_view authorization;
  std::string_view body;
  const std::string& remoteAddr;
};

// A JSON answer.
struct LoopAnswer {
  int status = 200;
  std::string_view body;
  int retryAfter = 0;  // seconds, sent as Retry-After when > 0
};

class EventLoop;

// Where the answer of one request goes. Called exactly once, on the loop's thread; an answer for a
// connection that has gone meanwhile is dropped.
class LoopReply {
 public:
  void operator()(const LoopAnswer& answer) const;

 private:
  friend class EventLoop;
  LoopReply(EventLoop* loop, uint64_t connection, uint64_t seq, bool close)
      : loop_(loop), connection_(connection), seq_(seq), close_(close) {}
  EventLoop* loop_;
  uint64_t connection_;
  uint64_t seq_;
  bool close_;
};

// Serves a request in the loop and returns true, or returns false having done nothing: the
// library then serves it.
using LoopHandler = std::function<bool(const LoopRequest&, LoopStore&, const LoopReply&)>;
using LoopStoreFactory = std::function<std::unique_ptr<LoopStore>(LoopIo&)>;

// The plain-HTTP server. Keep-alive limits (requests per connection, idle seconds) as the
// library's; a stop takes no further request, answers the requests in hand (with
// "Connection: close") and ends the idle connections at once.
class BoardPlainServer final : public BoardHttpServer<httplib::Server> {
 public:
  BoardPlainServer();
  ~BoardPlainServer() override;

  // Event-loop threads; 0 (the default) picks from the core count.
  void SetLoops(int loops) { loops_ = loops; }
  void SetLoopHandler(LoopHandler handler, LoopStoreFactory stores);

  // These hide the library's own: the server runs its own loops.
  bool listen_after_bind();
  bool is_running() const { return running_; }
  void stop();

  static int DefaultLoops();

 private:
  friend class EventLoop;
  // Serves one complete request (its bytes) the library's way; returns the answer's bytes and
  // whether the connection closes after it. Runs on a thread that may wait.
  std::string ServeWithLibrary(const std::string& request, bool last, const std::string& remoteIp, int remotePort,
                               const std::string& localIp, int localPort, bool& close);

  int loops_ = 0;
  LoopHandler handler_;
  LoopStoreFactory stores_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<httplib::TaskQueue> pool_;
  std::vector<std::unique_ptr<EventLoop>> eventLoops_;
};

}  // namespace board
