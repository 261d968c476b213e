/*
 * Serves plain HTTP from a few epoll threads: the accepting thread deals sockets out in turn, and
 * each loop then owns its connections alone. Bytes read are cut into requests, and each request
 * gets a numbered slot. The handler may answer it in the loop; otherwise the library answers it on
 * a pool thread, working from memory. Answers can finish in any order but leave in slot order.
 * Other threads reach a loop only through two locked lists and an eventfd that wakes it. Stopping
 * closes the listening socket first, then lets the loops finish their open answers, and ends the
 * pool last.
 */
#include "server/BoardHttpServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace board {
namespace {

using Clock = std::chrono::steady_clock;

// A request head (request line and headers) longer than this is not waited for: the library
// answers what has come, and the connection closes.
constexpr size_t kMaxHead = 16 * 1024;
// One read takes at most this much.
constexpr size_t kReadChunk = 64 * 1024;
// A connection whose answers wait unsent beyond this is not read from until they are gone.
constexpr size_t kMaxUnsent = 256 * 1024;
// Library compares this with the start of the library's answer, so it has to match the library's
// interim answer byte for byte.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// On failure, ip and port keep what the caller put there. Only the two IP families set a port.
bool NumericAddress(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  // NI_NUMERICHOST turns the address into text without a name lookup, which would block the whole
  // loop.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return false;
  ip = host;
  if (addr.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  else if (addr.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return true;
}

// Header names are compared without regard to case. The casts matter because tolower is undefined
// for negative char values.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What the loop needs to know of a request head to find where the request ends and whether it
// may serve it itself.
struct Head {
  // The string_views below point into the buffer given to ParseHead, so they hold only while that
  // buffer is unchanged.
  size_t size = 0;  // the head's bytes, the blank line included
  std::string_view method, target, version;
  std::string_view authorization, connection, expect;
  bool chunked = false;
  bool hasLength = false;
  bool badLength = false;
  uint64_t length = 0;
};

// False while the head has not fully arrived.
bool ParseHead(std::string_view buf, Head& h) {
  size_t end = buf.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  h.size = end + 4;
  // Keeps the last header's own line end, so each search for "\r\n" below finds one. With "GET /x
  // HTTP/1.1\r\nHost: a\r\n\r\n" the blank line is found from 24, size becomes 28 and head is 26
  // bytes long.
  std::string_view head = buf.substr(0, end + 2);
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Without two spaces the method, target and version stay empty. Serve then sees no "HTTP/1.1"
  // and leaves the request to the library.
  if (sp2 != std::string_view::npos) {
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h.version = line.substr(sp2 + 1);
  }
  for (size_t at = eol + 2; at < head.size();) {
    size_t next = head.find("\r\n", at);
    std::string_view field = head.substr(at, next - at);
    at = next + 2;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = field.substr(0, colon), value = Trim(field.substr(colon + 1));
    if (IEquals(name, "Content-Length")) {
      uint64_t n = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), n);
      // Only a whole decimal number counts: "12x", "-1" and an empty value are bad. A repeated
      // header is accepted if it gives the same number, and two different lengths are bad, since
      // the end of the body would be ambiguous.
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || (h.hasLength && n != h.length))
        h.badLength = true;
      h.hasLength = true;
      h.length = n;
    } else if (IEquals(name, "Transfer-Encoding")) {
      h.chunked = value.find("chunked") != std::string_view::npos;
    } else if (IEquals(name, "Authorization")) {
      h.authorization = value;
    } else if (IEquals(name, "Connection")) {
      h.connection = value;
    } else if (IEquals(name, "Expect")) {
      h.expect = value;
    }
  }
  return true;
}

// The end of a chunked body that starts at `from`: false while it has not fully arrived. A chunk
// larger than `max` sets `tooLarge` (and returns true) at once.
bool ChunkedEnd(std::string_view buf, size_t from, size_t max, size_t& end, bool& tooLarge) {
  size_t at = from;
  for (;;) {
    size_t eol = buf.find("\r\n", at);
    if (eol == std::string_view::npos) return false;
    uint64_t size = 0;
    std::string_view digits = buf.substr(at, eol - at);
    // The end pointer is not checked, so a chunk extension after the size, as in "5;a=b", is
    // skipped. For "5\r\nhello\r\n0\r\n\r\n" from 0, the data starts at 3, the next size line at
    // 10, the trailer part at 13, and end is 15.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (r.ec != std::errc()) {  // not a chunk size: the library refuses it
      end = eol + 2;
      return true;
    }
    at = eol + 2;
    if (size == 0) break;
    if (size > max) {
      tooLarge = true;
      end = at;
      return true;
    }
    // The extra 2 is the line end after the chunk's data.
    if (buf.size() - at < size + 2) return false;
    at += size + 2;
  }
  // Trailer fields, then a blank line.
  for (;;) {
    size_t eol = buf.find("\r\n", at);
    if (eol == std::string_view::npos) return false;
    bool blank = eol == at;
    at = eol + 2;
    if (blank) break;
  }
  end = at;
  return true;
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // An unlisted status goes out with an empty reason, so a handler that starts using a new one
    // needs a case here.
    default: return "";
  }
}

void AppendNumber(std::string& out, long long n) {
  // The longest long long takes 20 characters with its sign. to_chars writes no terminator, hence
  // the append up to r.ptr.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
}

// The request's bytes as a stream for the library's request parsing; the answer gathers in `out`.
class MemoryStream final : public httplib::Stream {
 public:
  MemoryStream(const std::string& in, const std::string& remoteIp, int remotePort, const std::string& localIp,
               int localPort)
      : in_(in), remoteIp_(remoteIp), localIp_(localIp), remotePort_(remotePort), localPort_(localPort) {}
  bool is_readable() const override { return at_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, in_.size() - at_);
    // The whole request is here already, so running out of bytes is an error to the library and
    // not something to wait for.
    if (n == 0) return -1;
    std::memcpy(ptr, in_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remoteIp_;
    port = remotePort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localIp_;
    port = localPort_;
  }
  int socket() const override { return -1; }

  std::string out;

 private:
  // References, not copies: the request and both addresses have to outlive the stream.
  // ServeWithLibrary keeps it on its stack while its arguments live.
  const std::string& in_;
  size_t at_ = 0;
  const std::string& remoteIp_;
  const std::string& localIp_;
  int remotePort_, localPort_;
};

}  // namespace

// One event-loop thread and its connections.
class EventLoop final : public LoopIo {
 public:
  EventLoop(BoardPlainServer& server) : server_(server), scratch_(kReadChunk) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // What epoll hands back is cast to LoopWatcher*, so LoopWatcher has to stay the first base of
    // Waker and Connection.
    ev.data.ptr = &waker_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  }
  ~EventLoop() override {
    for (auto& [id, c] : connections_) ::close(c->fd);
    ::close(wake_);
    ::close(epoll_);
  }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // From the accepting thread.
  void Adopt(int fd) {
    {
      std::lock_guard lock(mu_);
      adopted_.push_back(fd);
    }
    Wake();
  }
  // Only cuts the wait short. Run reads server_.stopping_ itself, so the flag has to be set before
  // this call.
  void Stop() { Wake(); }

  // LoopIo
  void Watch(int fd, LoopWatcher* watcher, bool writable) override {
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (writable) ev.events |= EPOLLOUT;
    ev.data.ptr = watcher;
    // Changing comes first and adding is the fallback, so one call serves both a new descriptor
    // and one already watched.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) != 0) epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Unwatch(int fd) override { epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }
  // Runs work on a pool thread, then done on the loop's thread by way of TakePosted, so done may
  // touch connections and work may not. offloaded_ is changed without the lock, so the call itself
  // has to come from the loop's thread.
  void Offload(std::function<void()> work, std::function<void()> done) override {
    ++offloaded_;
    server_.pool_->enqueue([this, work = std::move(work), done = std::move(done)]() mutable {
      work();
      {
        std::lock_guard lock(mu_);
        posted_.push_back(std::move(done));
      }
      Wake();
    });
  }

  // Writes an answer for request `seq` of connection `id`: at once when every earlier answer of the
  // connection has gone out, otherwise kept until they have.
  template <class Write>
  void Complete(uint64_t id, uint64_t seq, bool close, Write&& write) {
    // Looked up by id because the connection may have ended while the answer was being made. Ids
    // are not reused, whereas a descriptor number soon is.
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (c.slots.empty() || seq < c.slots.front().seq) return;  // dropped: the connection is closing
    // Slots hold consecutive numbers, so the distance from the front is the index. With 5, 6 and 7
    // open, an answer to 7 is kept at index 2. The answer to 5 goes out, then the answer to 6 goes
    // out and takes the kept 7 with it.
    size_t index = static_cast<size_t>(seq - c.slots.front().seq);
    if (index >= c.slots.size()) return;
    Slot& s = c.slots[index];
    s.close = close;
    if (index != 0) {
      write(s.bytes);
      s.ready = true;
      return;
    }
    // The front request writes straight into the output, which saves a copy through its slot.
    write(c.out);
    bool closing = close;
    c.slots.pop_front();
    while (!closing && !c.slots.empty() && c.slots.front().ready) {
      c.out += c.slots.front().bytes;
      closing = c.slots.front().close;
      c.slots.pop_front();
    }
    if (closing) {
      c.slots.clear();  // answers of later requests are not sent
      c.noMore = true;
      c.closeAfterSend = true;
    }
    // Only marks the connection. Run sends once at the end of the turn, so several pipelined
    // answers can share one send.
    MarkDirty(c);
  }

  void Answer(uint64_t id, uint64_t seq, bool close, const LoopAnswer& a) {
    // Headers go out in alphabetical order. BoardApi.h promises the same bytes as the library's
    // way gives, so a change of order or wording here would break that.
    Complete(id, seq, close, [&](std::string& out) {
      out += "HTTP/1.1 ";
      AppendNumber(out, a.status);
      out += ' ';
      out += StatusText(a.status);
      out += close ? "\r\nConnection: close\r\nContent-Length: " : "\r\nContent-Length: ";
      AppendNumber(out, static_cast<long long>(a.body.size()));
      out += "\r\nContent-Type: application/json\r\n";
      if (!close) out += KeepAliveHeader();
      if (a.retryAfter > 0) {
        out += "Retry-After: ";
        AppendNumber(out, a.retryAfter);
        out += "\r\n";
      }
      out += "\r\n";
      out += a.body;
    });
  }

 private:
  // One request in its connection's queue. The bytes are filled only when its answer is ready
  // before an earlier one.
  struct Slot {
    uint64_t seq = 0;
    bool ready = false;
    bool close = false;
    std::string bytes;
  };

  struct Connection final : LoopWatcher {
    Connection(EventLoop& l, uint64_t i, int f) : loop(l), id(i), fd(f) {}
    void OnEvent(uint32_t events) override { loop.OnConnection(*this, events); }
    EventLoop& loop;
    uint64_t id;
    int fd;
    std::string in;  // the start of a request not fully arrived
    std::string out;
    // How much of out the socket has taken. It never exceeds out.size(), and both go back to empty
    // only when everything has gone.
    size_t sent = 0;
    std::deque<Slot> slots;  // requests not yet answered, in order
    uint64_t nextSeq = 0;
    size_t left = 0;            // requests the connection may still carry
    bool noMore = false;        // no further request is read
    bool closeAfterSend = false;
    bool peerClosed = false;
    bool continueSent = false;  // "100 Continue" went out for the request in `in`
    bool dirty = false;
    // Closed and out of connections_, but the object stays in dead_ until the turn ends.
    bool dead = false;
    // The event mask last given to epoll. It can be 0 on a registered connection that is only
    // waiting for an answer, hence the separate flag below.
    uint32_t interest = 0;
    bool registered = false;
    Clock::time_point active;     // the last byte read
    Clock::time_point sendStuck;  // since when the socket took nothing more
    std::string remoteIp, localIp;
    int remotePort = 0, localPort = 0;
  };

  struct Waker final : LoopWatcher {
    explicit Waker(EventLoop& l) : loop(l) {}
    void OnEvent(uint32_t) override { loop.TakePosted(); }
    EventLoop& loop;
  };

  // The keep-alive limits as the library states them, written again when they change.
  const std::string& KeepAliveHeader() {
    if (keepAliveCount_ != server_.keep_alive_max_count_ || keepAliveSeconds_ != server_.keep_alive_timeout_sec_) {
      keepAliveCount_ = server_.keep_alive_max_count_;
      keepAliveSeconds_ = server_.keep_alive_timeout_sec_;
      keepAliveHeader_ = "Keep-Alive: timeout=" + std::to_string(keepAliveSeconds_) +
                         ", max=" + std::to_string(keepAliveCount_) + "\r\n";
    }
    return keepAliveHeader_;
  }

  // The eventfd adds up its writes, so several wakes may be seen as one. TakePosted therefore
  // empties both lists each time.
  void Wake() {
    uint64_t one = 1;
    ssize_t n = ::write(wake_, &one, sizeof one);
    (void)n;
  }

  void Run() {
    // The store is made and destroyed on this thread, while the loop's epoll descriptor is still
    // open. Without a factory, or when it gives null, NoStore takes its place, so store_ is never
    // null here.
    store_ = server_.stores_ ? server_.stores_(*this) : nullptr;
    if (!store_) store_ = std::make_unique<NoStore>();
    std::vector<epoll_event> events(256);
    auto lastSweep = Clock::now();
    for (;;) {
      // The 50 ms limit keeps timeouts, store ticks and the stop flag checked even when no socket
      // is busy.
      int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      for (int i = 0; i < n; ++i) static_cast<LoopWatcher*>(events[i].data.ptr)->OnEvent(events[i].events);
      // Comes before the sends, so that an answer the store completes here still leaves in this
      // turn.
      store_->EndOfTurn();
      for (Connection* c : dirty_) {
        c->dirty = false;
        if (!c->dead) Send(*c);
      }
      dirty_.clear();
      // Only now may ended connections be freed: the events of this turn and dirty_ could still
      // point at them until here.
      dead_.clear();
      auto now = Clock::now();
      bool stopping = server_.stopping_;
      // Sweeps when nothing happened, and otherwise about every 100 ms, so a busy loop does not
      // walk all its connections on each turn.
      if (n <= 0 || now - lastSweep > std::chrono::milliseconds(100) || stopping) {
        lastSweep = now;
        Sweep(now, stopping);
        store_->Tick();
        dead_.clear();
        // Offloaded jobs hold this loop's pointer and post back to it, so the thread stays until
        // their count is 0, even when no connection is left.
        if (stopping && connections_.empty() && offloaded_ == 0) break;
      }
    }
    store_.reset();
  }

  void TakePosted() {
    // The eventfd is read before the lists are taken. The other way round, something posted in
    // between would lose its wake and lie there until the next one.
    uint64_t count;
    ssize_t r = ::read(wake_, &count, sizeof count);
    (void)r;
    std::vector<int> adopted;
    std::vector<std::function<void()>> posted;
    {
      // The lists are swapped out under the lock and worked through after it, so the accepting
      // thread and the pool are not held up by callbacks.
      std::lock_guard lock(mu_);
      adopted.swap(adopted_);
      posted.swap(posted_);
    }
    for (int fd : adopted) Add(fd);
    for (auto& done : posted) {
      --offloaded_;
      done();
    }
  }

  void Add(int fd) {
    // A socket that arrives during the stop is closed at once, as a new connection would hold up
    // the loop's end.
    if (server_.stopping_) {
      ::close(fd);
      return;
    }
    auto c = std::make_unique<Connection>(*this, nextId_++, fd);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      NumericAddress(addr, len, c->remoteIp, c->remotePort);
    len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      NumericAddress(addr, len, c->localIp, c->localPort);
    // Even a keep-alive limit of 0 lets the connection carry one request.
    c->left = std::max<size_t>(1, server_.keep_alive_max_count_);
    c->active = Clock::now();
    Connection& ref = *c;
    connections_.emplace(ref.id, std::move(c));
    SetInterest(ref);
  }

  void SetInterest(Connection& c) {
    bool unsent = c.sent < c.out.size();
    uint32_t want = 0;
    // A client that sends requests but does not take its answers is no longer read from, which
    // bounds what piles up for it. Send calls this again once there is room.
    if (!c.noMore && c.out.size() - c.sent <= kMaxUnsent) want |= EPOLLIN;
    if (unsent) want |= EPOLLOUT;
    // A mask of 0 is still passed on to epoll, which reports errors and hang-ups regardless, so a
    // lost peer is noticed even then.
    if (want == c.interest && c.interest != 0) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.ptr = &c;
    if (c.interest == 0 && !c.registered) {
      epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
      c.registered = true;
    } else {
      epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    }
    c.interest = want;
  }

  void MarkDirty(Connection& c) {
    if (c.dirty) return;
    c.dirty = true;
    dirty_.push_back(&c);
  }

  // Closes the socket now but only parks the object in dead_, because callers up the stack, later
  // events of this turn and dirty_ may still refer to it. A second call does nothing.
  void Kill(Connection& c) {
    if (c.dead) return;
    c.dead = true;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
    auto it = connections_.find(c.id);
    if (it != connections_.end()) {
      dead_.push_back(std::move(it->second));
      connections_.erase(it);
    }
  }

  void OnConnection(Connection& c, uint32_t events) {
    // An earlier event of the same turn may have ended this connection.
    if (c.dead) return;
    if (events & (EPOLLERR | EPOLLHUP)) {  // reset, or closed both ways: no answer can reach it
      Kill(c);
      return;
    }
    if (events & EPOLLOUT) MarkDirty(c);
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) && !c.noMore) Read(c);
  }

  void Read(Connection& c) {
    for (;;) {
      ssize_t n = ::recv(c.fd, scratch_.data(), scratch_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        // The peer is gone, or has said all it will: what it asked for is still answered.
        c.peerClosed = true;
        c.noMore = true;
        // With nothing owed the connection ends here. Otherwise interest in reading is dropped,
        // since epoll would go on reporting the end of input on each turn.
        if (c.slots.empty() && c.sent == c.out.size()) Kill(c);
        else SetInterest(c);
        return;
      }
      c.active = Clock::now();
      size_t used = 0;
      // The usual case: requests are parsed straight from the shared read buffer, and only an
      // unfinished tail is copied. Parse must leave c.in alone, as in the other branch its view
      // points into it.
      if (c.in.empty()) {
        std::string_view data(scratch_.data(), static_cast<size_t>(n));
        used = Parse(c, data);
        if (!c.dead && used < data.size() && !c.noMore) c.in.assign(data.substr(used));
      } else {
        c.in.append(scratch_.data(), static_cast<size_t>(n));
        used = Parse(c, c.in);
        if (!c.dead) {
          if (c.noMore) c.in.clear();
          else c.in.erase(0, used);
        }
      }
      if (c.dead || c.noMore) return;
      if (c.out.size() - c.sent > kMaxUnsent) {
        SetInterest(c);
        return;
      }
      // A short read means the socket is most likely empty, which saves a recv that would fail.
      // Should more have come, epoll reports it again.
      if (static_cast<size_t>(n) < scratch_.size()) return;
    }
  }

  // Serves every complete request at the start of `data`; returns the bytes used.
  size_t Parse(Connection& c, std::string_view data) {
    size_t at = 0;
    while (!c.noMore && at < data.size()) {
      std::string_view rest = data.substr(at);
      Head h;
      if (!ParseHead(rest, h)) {
        if (rest.size() > kMaxHead) {
          LibraryLast(c, rest);
          at = data.size();
        }
        break;
      }
      size_t total = h.size;
      bool tooLarge = false;
      if (h.chunked) {
        size_t end = 0;
        if (!ChunkedEnd(rest, h.size, server_.payload_max_length_, end, tooLarge)) {
          // Chunk sizes and trailers add to the body, so the wait allows 16 KiB more than the
          // payload limit. With a limit of 4096, it ends once more than 20480 bytes follow the
          // head.
          if (rest.size() > h.size + server_.payload_max_length_ + kMaxHead) {
            tooLarge = true;
            total = rest.size();
          } else {
            MaybeContinue(c, h);
            break;
          }
        } else {
          total = end;
        }
      } else if (h.hasLength && !h.badLength) {
        if (h.length > server_.payload_max_length_) {
          tooLarge = true;  // the library refuses it from its head; its body is not read
        } else {
          if (rest.size() < h.size + h.length) {
            MaybeContinue(c, h);
            break;
          }
          total = h.size + static_cast<size_t>(h.length);
        }
      } else if (h.badLength) {
        // The end of the body cannot be known, so this goes the same way as an oversized one: the
        // library gets the head alone and the connection closes.
        tooLarge = true;
      }
      std::string_view raw = rest.substr(0, tooLarge ? h.size : total);
      bool last = c.left <= 1 || server_.stopping_ || tooLarge;
      // Does not pass below 0: Add starts it at 1 or more, and the request that finds it at 1 is
      // the last one read.
      --c.left;
      // No request after one that closes the connection is read (its answer may come later).
      bool closes = last || h.connection == "close" || (h.version == "HTTP/1.0" && h.connection != "Keep-Alive");
      // Taken and cleared before serving, so the next request on the connection can get its own
      // interim answer.
      bool sentContinue = c.continueSent;
      c.continueSent = false;
      Serve(c, h, raw, last, sentContinue);
      if (c.dead) return data.size();
      if (closes) c.noMore = true;
      // After a refused body the rest of the data is dropped, as it may belong to that body and
      // must not be read as a new request.
      at += tooLarge ? rest.size() : total;
    }
    return at;
  }

  void MaybeContinue(Connection& c, const Head& h) {
    // An interim answer does not say which request it belongs to, so it goes out only while no
    // earlier answer is owed. The flag keeps further reads of the same request from repeating it.
    if (c.continueSent || h.expect != "100-continue" || !c.slots.empty()) return;
    c.out += kContinue;
    c.continueSent = true;
    MarkDirty(c);
  }

  void Serve(Connection& c, const Head& h, std::string_view raw, bool last, bool sentContinue) {
    uint64_t seq = c.nextSeq++;
    // The slot comes first because the handler may reply before it returns, and Complete drops an
    // answer that has no slot.
    c.slots.push_back(Slot{seq, false, false, {}});
    // The handler gets only requests whose body is the plain bytes after the head. Chunked bodies,
    // Expect, bad lengths and other versions go to the library.
    if (server_.handler_ && h.version == "HTTP/1.1" && h.expect.empty() && !h.chunked && !h.badLength &&
        !sentContinue) {
      bool close = last || h.connection == "close";
      std::string_view target = h.target, query;
      if (auto q = target.find('?'); q != std::string_view::npos) {
        query = target.substr(q + 1);
        target = target.substr(0, q);
      }
      // These views point into the read buffer, which is used again once parsing is over.
      LoopRequest req{h.method, target, query, h.authorization, raw.substr(h.size), c.remoteIp};
      // Returning false has to mean that no reply was or will be given: the same number then goes
      // to the library, and of two answers only the first would count.
      if (server_.handler_(req, *store_, LoopReply(this, c.id, seq, close))) return;
    }
    Library(c, raw, last, seq, sentContinue);
  }

  // A request the loop cannot find the end of: the library answers what came, then it closes.
  void LibraryLast(Connection& c, std::string_view raw) {
    uint64_t seq = c.nextSeq++;
    c.slots.push_back(Slot{seq, false, false, {}});
    Library(c, raw, true, seq, c.continueSent);
    c.noMore = true;
  }

  void Library(Connection& c, std::string_view raw, bool last, uint64_t seq, bool sentContinue) {
    // Shared by both callbacks: the pool thread fills them and the loop reads them afterwards,
    // with the lock around posted_ between the two.
    auto answer = std::make_shared<std::string>();
    auto close = std::make_shared<bool>(false);
    Offload(
        [this, answer, close, request = std::string(raw), last, sentContinue, remoteIp = c.remoteIp,
         remotePort = c.remotePort, localIp = c.localIp, localPort = c.localPort] {
          *answer = server_.ServeWithLibrary(request, last, remoteIp, remotePort, localIp, localPort, *close);
          // This loop sent the interim answer already.
          if (sentContinue && answer->compare(0, kContinue.size(), kContinue) == 0)
            answer->erase(0, kContinue.size());
        },
        [this, id = c.id, seq, answer, close] {
          Complete(id, seq, *close, [&](std::string& out) { out += *answer; });
        });
  }

  void Send(Connection& c) {
    while (c.sent < c.out.size()) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error return, where SIGPIPE would end
      // the process.
      ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
        c.sendStuck = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Kill(c);
      return;
    }
    if (c.sent == c.out.size()) {
      c.out.clear();
      c.sent = 0;
      // The peer's end of input closes the connection only once no answer is owed. closeAfterSend
      // needs no such test, as Complete clears the slots when it sets it.
      if (c.closeAfterSend || (c.peerClosed && c.slots.empty())) {
        Kill(c);
        return;
      }
    } else if (c.interest & EPOLLOUT) {
      return;  // still waiting for room
    } else {
      // The socket has just filled up, so the write timeout starts here. While it stays full, the
      // branch above leaves the time alone and Sweep can measure the wait.
      c.sendStuck = Clock::now();
    }
    SetInterest(c);
  }

  void Sweep(Clock::time_point now, bool stopping) {
    auto keepAlive = std::chrono::seconds(server_.keep_alive_timeout_sec_);
    auto readTimeout = std::chrono::seconds(server_.read_timeout_sec_) +
                       std::chrono::microseconds(server_.read_timeout_usec_);
    auto writeTimeout = std::chrono::seconds(server_.write_timeout_sec_) +
                        std::chrono::microseconds(server_.write_timeout_usec_);
    // Kill erases from connections_, which would upset the loop over it, so the ones to end are
    // gathered first.
    std::vector<Connection*> ending;
    for (auto& [id, cp] : connections_) {
      Connection& c = *cp;
      bool answering = !c.slots.empty();
      bool unsent = c.sent < c.out.size();
      // Run sends before it sweeps, so unsent bytes have been through Send by now and sendStuck is
      // current. A request still being answered has no time limit here, and on a stop only
      // connections with nothing begun or owed end at once.
      if (unsent && now - c.sendStuck > writeTimeout) ending.push_back(&c);
      else if (answering || unsent) continue;
      else if (c.in.empty() && (stopping || now - c.active > keepAlive)) ending.push_back(&c);
      else if (!c.in.empty() && now - c.active > readTimeout) ending.push_back(&c);
    }
    for (Connection* c : ending) Kill(*c);
  }

  // A store for a loop whose server was given none: every call fails.
  struct NoStore final : LoopStore {
    void StandingOf(const std::string&, int64_t, StoreDone<StandingAnswer> done) override { Fail(done); }
    void Range(const std::string&, int64_t, int, StoreDone<RangeRows> done) override { Fail(done); }
    void SubmitRun(const std::string&, int64_t, const std::string&, int64_t, int32_t,
                   StoreDone<SubmitResult> done) override {
      Fail(done);
    }
    template <class T>
    static void Fail(StoreDone<T>& done) {
      // The callback runs before the store call returns, so callers have to be ready for their
      // answer at that point.
      StoreOutcome<T> o;
      o.error = "no store";
      done(std::move(o));
    }
  };

  BoardPlainServer& server_;
  int epoll_ = -1;
  int wake_ = -1;
  Waker waker_{*this};
  std::thread thread_;
  // One read buffer for all connections of the loop, so nothing may keep a view into it past the
  // read.
  std::vector<char> scratch_;
  std::string keepAliveHeader_;
  size_t keepAliveCount_ = 0;
  // Not a real timeout, so the first KeepAliveHeader call builds the text.
  time_t keepAliveSeconds_ = -1;
  std::unique_ptr<LoopStore> store_;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> dirty_;
  std::vector<std::unique_ptr<Connection>> dead_;
  uint64_t nextId_ = 1;
  size_t offloaded_ = 0;  // jobs on the waiting threads whose answer has not come back
  // Guards adopted_ and posted_ only. The loop's other state belongs to its own thread and is used
  // without a lock.
  std::mutex mu_;
  std::vector<int> adopted_;
  std::vector<std::function<void()>> posted_;
};

// Goes straight into the loop's state without a lock, so a reply has to be given on that loop's
// thread.
void LoopReply::operator()(const LoopAnswer& answer) const { loop_->Answer(connection_, seq_, close_, answer); }

// Constructor and destructor are defined here because destroying the event loops needs the
// complete EventLoop type.
BoardPlainServer::BoardPlainServer() = default;
BoardPlainServer::~BoardPlainServer() = default;

// To be called before listening starts, as the loops read both without a lock. Each loop calls the
// factory on its own thread, so several calls may run at once.
void BoardPlainServer::SetLoopHandler(LoopHandler handler, LoopStoreFactory stores) {
  handler_ = std::move(handler);
  stores_ = std::move(stores);
}

int BoardPlainServer::DefaultLoops() {
  unsigned cores = std::thread::hardware_concurrency();
  // Half the cores, kept between 1 and 8: 6 cores give 3 loops, 32 give 8. An unknown core count,
  // reported as 0, gives 1.
  return static_cast<int>(std::clamp(cores / 2, 1u, 8u));
}

// Runs on pool threads, several at a time. It touches no connection: the library parses the
// request from memory and its answer is returned as bytes.
std::string BoardPlainServer::ServeWithLibrary(const std::string& request, bool last, const std::string& remoteIp,
                                               int remotePort, const std::string& localIp, int localPort,
                                               bool& close) {
  MemoryStream stream(request, remoteIp, remotePort, localIp, localPort);
  bool closed = false;
  bool ok = process_request(stream, last, closed, nullptr);
  // The caller closes when the library failed, asked for it, or was told that this was the last
  // request.
  close = !ok || closed || last;
  return std::move(stream.out);
}

bool BoardPlainServer::listen_after_bind() {
  int listening = svr_sock_;
  // The socket has to be bound beforehand, or there is nothing to serve.
  if (listening == INVALID_SOCKET) return false;
  // The inner loop below accepts until accept4 fails. On a blocking socket it would hang there and
  // not see the stop flag.
  fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
  // The library listens with a queue of 5: a burst of clients would wait for their connection
  // to be tried again, a second later.
  ::listen(listening, SOMAXCONN);
  pool_.reset(new_task_queue ? new_task_queue() : new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT));
  int loops = loops_ > 0 ? loops_ : DefaultLoops();
  for (int i = 0; i < loops; ++i) eventLoops_.push_back(std::make_unique<EventLoop>(*this));
  for (auto& l : eventLoops_) l->Start();
  running_ = true;
  size_t next = 0;
  while (!stopping_) {
    pollfd p{listening, POLLIN, 0};
    int n = ::poll(&p, 1, 50);
    if (n <= 0) continue;
    for (;;) {
      int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors, the waiting client stays in the queue and poll reports it again at
        // once. The pause keeps this from spinning until some are freed.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      }
      int one = 1;
      // Small answers leave at once and are not held back to be joined with later ones.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      eventLoops_[next++ % eventLoops_.size()]->Adopt(fd);
    }
  }
  svr_sock_ = INVALID_SOCKET;
  ::shutdown(listening, SHUT_RDWR);
  ::close(listening);
  // All loops are told first and joined afterwards, so they finish their open answers side by
  // side.
  for (auto& l : eventLoops_) l->Stop();
  for (auto& l : eventLoops_) l->Join();
  eventLoops_.clear();
  // The pool ends after the loops, because they wait for offloaded jobs that only its threads can
  // finish.
  pool_->shutdown();
  pool_.reset();
  running_ = false;
  return true;
}

// Only sets the flag and returns. The accepting thread sees it within about 50 ms and does the
// closing down in listen_after_bind.
void BoardPlainServer::stop() { stopping_ = true; }

}  // namespace board
