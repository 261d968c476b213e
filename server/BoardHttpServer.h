// The HTTP servers of boundle-board: the library parses requests and routes them to the API; the
// plain-HTTP server serves each keep-alive connection with a loop of its own, so that an answer
// costs as few system calls as it can: one wait and one read for the request, one write for the
// whole answer (status line, headers and body together), the peer's address asked once per
// connection rather than once per request.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

namespace board {

// The HTTP library listens with a queue of 5 pending connections, so a burst of clients gets
// connections reset. After binding, the server listens again with a queue of its own length.
template <class Base>
class BoardHttpServer : public Base {
 public:
  using Base::Base;
  void RaiseBacklog(int pending) { ::listen(this->svr_sock_, pending); }
};

// One accepted connection as the library's request parser reads and writes it. Reads come from a
// buffer filled by one recv at a time; writes gather in a buffer that Flush() sends in one go (and
// that goes out before the stream waits for more input, so an interim answer such as
// "100 Continue" is never held back). The socket's own receive and send timeouts, set when the
// connection was accepted, bound every wait.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(int fd);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

  // Sends what was written so far; false when the peer is gone.
  bool Flush();
  // Waits up to `seconds` for the next request to start arriving (true), or for the connection to
  // close, or for `listening` to be closed by a stop (false). Looks every 50 ms at `listening`.
  bool WaitForRequest(time_t seconds, const std::atomic<int>& listening);

 private:
  bool Fill();

  int fd_;
  std::vector<char> in_;
  size_t inStart_ = 0, inEnd_ = 0;
  std::string out_;
  bool failed_ = false;
  std::string remoteIp_, localIp_;
  int remotePort_ = 0, localPort_ = 0;
};

// The plain-HTTP server: the library's routing and request handling over ConnectionStream.
// Keep-alive limits (requests per connection, idle seconds) and the graceful stop behave as the
// library's own: a stop lets the request in hand finish and takes no further one.
class BoardPlainServer final : public BoardHttpServer<httplib::Server> {
 private:
  bool process_and_close_socket(int sock) override;
};

}  // namespace board
