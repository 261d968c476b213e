#include "server/BoardHttpServer.h"

#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace board {
namespace {

// The size of one read: a request line with its headers and a small body. Larger requests take
// more reads.
constexpr size_t kReadBuffer = 4096;
// Answers larger than this go out in parts as they are written.
constexpr size_t kWriteBuffer = 64 * 1024;

bool NumericAddress(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return false;
  ip = host;
  if (addr.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  else if (addr.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return true;
}

int PollOne(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && (p.revents & (POLLERR | POLLNVAL))) return -1;
  return n;
}

}  // namespace

ConnectionStream::ConnectionStream(int fd) : fd_(fd), in_(kReadBuffer) {
  // A connection has one peer for its whole life: both ends are asked for once.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    NumericAddress(addr, len, remoteIp_, remotePort_);
  len = sizeof addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) NumericAddress(addr, len, localIp_, localPort_);
}

bool ConnectionStream::is_readable() const { return inStart_ < inEnd_ || PollOne(fd_, POLLIN, 0) > 0; }

bool ConnectionStream::is_writable() const { return !failed_ && PollOne(fd_, POLLOUT, 0) > 0; }

bool ConnectionStream::Fill() {
  if (!out_.empty() && !Flush()) return false;
  ssize_t n = 0;
  do {
    n = ::recv(fd_, in_.data(), in_.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;  // closed by the peer, or the receive timeout ran out
  inStart_ = 0;
  inEnd_ = static_cast<size_t>(n);
  return true;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (inStart_ == inEnd_ && !Fill()) return -1;
  size_t n = std::min(size, inEnd_ - inStart_);
  std::memcpy(ptr, in_.data() + inStart_, n);
  inStart_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (failed_) return -1;
  out_.append(ptr, size);
  if (out_.size() >= kWriteBuffer && !Flush()) return -1;
  return static_cast<ssize_t>(size);
}

bool ConnectionStream::Flush() {
  for (size_t sent = 0; sent < out_.size() && !failed_;) {
    ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed_ = true;  // the peer is gone, or the send timeout ran out
    else sent += static_cast<size_t>(n);
  }
  out_.clear();
  return !failed_;
}

bool ConnectionStream::WaitForRequest(time_t seconds, const std::atomic<int>& listening) {
  if (inStart_ < inEnd_) return true;  // the next request came with the last one
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (listening != INVALID_SOCKET) {
    int n = PollOne(fd_, POLLIN, 50);
    if (n != 0) return n > 0;  // readable: a request, or the close that the read will find
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  return false;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remoteIp_;
  port = remotePort_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = localIp_;
  port = localPort_;
}

bool BoardPlainServer::process_and_close_socket(int sock) {
  bool ok = false;
  {
    ConnectionStream stream(sock);
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!stream.WaitForRequest(keep_alive_timeout_sec_, svr_sock_)) break;
      bool closed = false;
      // The last request a connection may carry is answered with "Connection: close".
      ok = process_request(stream, left == 1, closed, nullptr);
      ok = stream.Flush() && ok;
      if (!ok || closed) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace board
