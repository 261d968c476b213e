// The store for more players than one file serves well: Redis sorted sets, one key per board.
// Writes go to the primary; reads go to the replicas when there are any. Every value travels as a
// binary-safe argument, never spliced into a command.
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <charconv>
#include <functional>
#include <string_view>

#include "server/BoardStore.h"
#include "server/ConnectionPool.h"
#include "server/LoopIo.h"

namespace board {
namespace {

// Adds a run once per idempotency key and keeps the total from going down. The key is remembered
// for ARGV[4] seconds (0: for ever).
// KEYS: board zset, idempotency key, best-jumps hash, runs hash. ARGV: player, run score, jumps, key lifetime.
const char* kSubmitScript = R"lua(
local cur = tonumber(redis.call('ZSCORE', KEYS[1], ARGV[1]) or '0')
local fresh
if tonumber(ARGV[4]) > 0 then
  fresh = redis.call('SET', KEYS[2], '1', 'NX', 'EX', ARGV[4])
else
  fresh = redis.call('SET', KEYS[2], '1', 'NX')
end
if not fresh then
  return {0, tostring(cur)}
end
local total = cur + tonumber(ARGV[2])
if total > 9007199254740992 then total = 9007199254740992 end
redis.call('ZADD', KEYS[1], 'GT', total, ARGV[1])
local best = tonumber(redis.call('HGET', KEYS[3], ARGV[1]) or '0')
if tonumber(ARGV[3]) > best then redis.call('HSET', KEYS[3], ARGV[1], ARGV[3]) end
redis.call('HINCRBY', KEYS[4], ARGV[1], 1)
return {1, tostring(total)}
)lua";

// A player's row in one round trip: {name, score, best jumps, runs, players with a better score},
// or {1} when the player has no score on the board, {0} when there is no such player. Reads only,
// so replicas run it.
// KEYS: board zset, best-jumps hash, runs hash, player hash. ARGV: player.
const char* kStandingScript = R"lua(
local score = redis.call('ZSCORE', KEYS[1], ARGV[1])
if not score then return {redis.call('EXISTS', KEYS[4])} end
return {redis.call('HGET', KEYS[4], 'name') or '', score, redis.call('HGET', KEYS[2], ARGV[1]) or '0',
        redis.call('HGET', KEYS[3], ARGV[1]) or '0', redis.call('ZCOUNT', KEYS[1], '(' .. score, '+inf')}
)lua";

// Rows by position in one round trip: {players on the board, players better than the first row,
// then id, score, name for each row}. Reads only. The names are read from each row's player hash,
// whose key follows from the id (ARGV[3] .. id): every key lives on the one primary.
// KEYS: board zset. ARGV: first index, last index (0-based), player key prefix.
const char* kRangeScript = R"lua(
local rows = redis.call('ZREVRANGE', KEYS[1], ARGV[1], ARGV[2], 'WITHSCORES')
local out = {redis.call('ZCARD', KEYS[1])}
if #rows == 0 then return out end
out[2] = redis.call('ZCOUNT', KEYS[1], '(' .. rows[2], '+inf')
for i = 1, #rows, 2 do
  out[#out + 1] = rows[i]
  out[#out + 1] = rows[i + 1]
  out[#out + 1] = redis.call('HGET', ARGV[3] .. rows[i], 'name') or ''
end
return out
)lua";

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

int64_t AsInt(const redisReply* r) {
  if (!r) return 0;
  if (r->type == REDIS_REPLY_INTEGER) return r->integer;
  if (r->type == REDIS_REPLY_STRING) return std::stoll(std::string(r->str, r->len));
  return 0;
}
std::string AsString(const redisReply* r) {
  if (r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)) return std::string(r->str, r->len);
  return {};
}
bool IsNil(const redisReply* r) { return !r || r->type == REDIS_REPLY_NIL; }

redisContext* Connect(const std::string& host, int port) {
  timeval tv{2, 0};
  redisContext* c = redisConnectWithTimeout(host.c_str(), port, tv);
  if (!c || c->err) {
    std::string msg = c ? c->errstr : "out of memory";
    if (c) redisFree(c);
    throw StoreError("cannot connect to redis at " + host + ":" + std::to_string(port) + ": " + msg);
  }
  redisSetTimeout(c, tv);
  return c;
}

// Runs a Lua script by its hash; a server that does not know it yet (a replica, or a server
// restarted since) gets the script itself, which it keeps for the next call. `call` sends one
// command and returns its answer, throwing StoreError on an error answer.
template <class Call>
Reply RunScript(Call&& call, const char* script, const std::string& sha, std::vector<std::string> args) {
  args.insert(args.begin(), {"EVALSHA", sha});
  try {
    return call(args);
  } catch (const StoreError& e) {
    if (std::string_view(e.what()).find("NOSCRIPT") == std::string_view::npos) throw;
    args[0] = "EVAL";
    args[1] = script;
    return call(args);
  }
}

// The connections to one Redis server.
class Pool : public ConnectionPool<redisContext> {
 public:
  Pool(const std::string& address, int connections)
      : ConnectionPool(
            connections, [this] { return Connect(host_, port_); }, [](redisContext* c) { redisFree(c); },
            [](redisContext* c) { return c->err != 0; }) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) throw StoreError("redis address must be host:port: " + address);
    host_ = address.substr(0, colon);
    port_ = std::stoi(address.substr(colon + 1));
    Release(Acquire());  // a server that does not answer is found at once
  }

 private:
  std::string host_;
  int port_ = 0;
};

class Conn {
 public:
  explicit Conn(Pool& p) : pool_(p), c_(p.Acquire()) {}
  ~Conn() { pool_.Release(c_); }

  // argv-style command: every argument is sent as it is, binary-safe.
  Reply Cmd(const std::vector<std::string>& args) {
    Argv a(args);
    auto* r = static_cast<redisReply*>(redisCommandArgv(c_, a.count(), a.argv.data(), a.lens.data()));
    if (!r) throw StoreError(std::string("redis: ") + c_->errstr);
    return Check(Reply(r));
  }
  Reply Script(const char* script, const std::string& sha, std::vector<std::string> args) {
    return RunScript([this](const std::vector<std::string>& a) { return Cmd(a); }, script, sha, std::move(args));
  }
  // Queues a command; Next() reads the answers in order (one round trip for many commands).
  void Append(const std::vector<std::string>& args) {
    Argv a(args);
    redisAppendCommandArgv(c_, a.count(), a.argv.data(), a.lens.data());
  }
  Reply Next() {
    void* r = nullptr;
    if (redisGetReply(c_, &r) != REDIS_OK) throw StoreError(std::string("redis: ") + c_->errstr);
    return Check(Reply(static_cast<redisReply*>(r)));
  }

 private:
  struct Argv {
    explicit Argv(const std::vector<std::string>& args) {
      for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
    }
    int count() const { return static_cast<int>(argv.size()); }
    std::vector<const char*> argv;
    std::vector<size_t> lens;
  };
  static Reply Check(Reply r) {
    if (r->type == REDIS_REPLY_ERROR) throw StoreError("redis: " + std::string(r->str, r->len));
    return r;
  }
  Pool& pool_;
  redisContext* c_;
};

// One connection that many request threads share for reads. Each thread writes its command as it
// comes, so the commands of many requests reach redis-server together and it reads and answers
// them a batch per system call. The order of the commands on the connection is the order of the
// answers: the thread whose answer is next reads for everyone, hands each further answer it finds
// to the thread that waits for it, and once its own answer is in, passes the reading on to the
// thread whose answer comes next. No thread sits between redis-server and the request threads.
// A connection that fails (closed, timed out, an unreadable answer) fails every command that was
// on it, and the next command opens it anew.
class SharedConnection {
 public:
  SharedConnection(std::string host, int port) : host_(std::move(host)), port_(port) {}
  ~SharedConnection() { Close(); }
  SharedConnection(const SharedConnection&) = delete;
  SharedConnection& operator=(const SharedConnection&) = delete;

  Reply Call(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    char* command = nullptr;
    int length = redisFormatCommandArgv(&command, static_cast<int>(argv.size()), argv.data(), lens.data());
    if (length < 0) throw StoreError("redis: cannot format a command");
    std::unique_ptr<char, void (*)(char*)> owned(command, redisFreeCommand);

    Waiter me;
    std::unique_lock lock(mu_);
    if (!c_) Open();
    if (!SendAll(command, static_cast<size_t>(length))) {
      // The connection may hold part of this command now: no command may follow it. A thread
      // that is reading finds the connection shut and fails the commands on it.
      if (reading_)
        ::shutdown(c_->fd, SHUT_RDWR);
      else
        Close();
      throw StoreError("redis: cannot send a command");
    }
    waiting_.push_back(&me);
    if (!reading_) {
      reading_ = true;
      me.state = Waiter::kRead;
    }
    while (me.state == Waiter::kWaiting) me.cv.wait(lock);
    if (me.state == Waiter::kFailed) throw StoreError(me.error);
    if (me.state == Waiter::kAnswered) return Checked(Reply(me.reply));
    lock.unlock();
    return Checked(ReadOwnAnswer());
  }

 private:
  struct Waiter {
    enum State { kWaiting, kAnswered, kFailed, kRead } state = kWaiting;
    std::condition_variable cv;
    redisReply* reply = nullptr;
    std::string error;
  };

  static Reply Checked(Reply r) {
    if (r->type == REDIS_REPLY_ERROR) throw StoreError("redis: " + std::string(r->str, r->len));
    return r;
  }

  // Called by the reading thread, which is always the first in `waiting_`: the first answer that
  // comes is its own.
  Reply ReadOwnAnswer() {
    std::vector<redisReply*> answers;
    while (answers.empty()) {
      for (;;) {
        void* r = nullptr;
        if (redisReaderGetReply(reader_, &r) != REDIS_OK) return Fail("redis: an answer could not be read");
        if (!r) break;
        answers.push_back(static_cast<redisReply*>(r));
      }
      if (!answers.empty()) break;
      ssize_t n = 0;
      do {
        n = ::recv(c_->fd, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return Fail(n == 0 ? "redis: the connection was closed" : "redis: no answer in time");
      if (redisReaderFeed(reader_, buffer_.data(), static_cast<size_t>(n)) != REDIS_OK)
        return Fail("redis: an answer could not be read");
    }
    std::lock_guard lock(mu_);
    if (answers.size() > waiting_.size()) {
      for (auto* r : answers) freeReplyObject(r);
      FailAll("redis: more answers than commands");
      throw StoreError("redis: more answers than commands");
    }
    waiting_.pop_front();  // this thread's own, the first answer
    for (size_t i = 1; i < answers.size(); ++i) {
      Waiter* w = waiting_.front();
      waiting_.pop_front();
      w->reply = answers[i];
      w->state = Waiter::kAnswered;
      w->cv.notify_one();
    }
    if (waiting_.empty()) {
      reading_ = false;
    } else {
      waiting_.front()->state = Waiter::kRead;
      waiting_.front()->cv.notify_one();
    }
    return Reply(answers[0]);
  }

  Reply Fail(const std::string& why) {
    std::lock_guard lock(mu_);
    FailAll(why);
    throw StoreError(why);
  }

  // Under mu_: every command on the connection fails; the connection is closed.
  void FailAll(const std::string& why) {
    for (Waiter* w : waiting_) {
      if (w->state == Waiter::kRead) continue;  // the reading thread, which throws by itself
      w->state = Waiter::kFailed;
      w->error = why;
      w->cv.notify_one();
    }
    waiting_.clear();
    reading_ = false;
    Close();
  }

  // Under mu_.
  void Open() {
    c_ = Connect(host_, port_);
    reader_ = redisReaderCreate();
  }
  void Close() {
    if (reader_) redisReaderFree(reader_);
    if (c_) redisFree(c_);
    reader_ = nullptr;
    c_ = nullptr;
  }

  bool SendAll(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(c_->fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::string host_;
  int port_;
  std::mutex mu_;
  redisContext* c_ = nullptr;      // the socket (its own buffers are not used)
  redisReader* reader_ = nullptr;  // touched only by the reading thread
  // What the reading thread receives into; one per connection rather than on the stack of every
  // thread that ever reads, which would keep that much more of each stack resident.
  std::vector<char> buffer_ = std::vector<char>(16 * 1024);
  std::deque<Waiter*> waiting_;    // in the order of their commands on the connection
  bool reading_ = false;
};

// The shared read connections to one Redis server; each command takes the next in turn.
class SharedConnections {
 public:
  SharedConnections(const std::string& address, int count) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) throw StoreError("redis address must be host:port: " + address);
    for (int i = 0; i < std::max(1, count); ++i)
      connections_.push_back(
          std::make_unique<SharedConnection>(address.substr(0, colon), std::stoi(address.substr(colon + 1))));
  }
  Reply Call(const std::vector<std::string>& args) {
    return connections_[next_.fetch_add(1, std::memory_order_relaxed) % connections_.size()]->Call(args);
  }
  Reply Script(const char* script, const std::string& sha, std::vector<std::string> args) {
    return RunScript([this](const std::vector<std::string>& a) { return Call(a); }, script, sha, std::move(args));
  }

 private:
  std::vector<std::unique_ptr<SharedConnection>> connections_;
  std::atomic<size_t> next_{0};
};


// The answers of the scripts, read the same way by the blocking and the loop's calls.
std::optional<Standing> ParseStanding(const redisReply* r, bool* exists) {
  if (r->type != REDIS_REPLY_ARRAY || r->elements != 5) {
    if (exists) *exists = r->type == REDIS_REPLY_ARRAY && r->elements == 1 && AsInt(r->element[0]) == 1;
    return std::nullopt;
  }
  if (exists) *exists = true;
  Standing s;
  s.name = AsString(r->element[0]);
  s.score = static_cast<int64_t>(std::stod(AsString(r->element[1])));
  s.bestJumps = static_cast<int32_t>(AsInt(r->element[2]));
  s.runs = AsInt(r->element[3]);
  s.rank = 1 + AsInt(r->element[4]);
  return s;
}

std::vector<Entry> ParseRange(const redisReply* r, int64_t fromPosition, int64_t* players) {
  std::vector<Entry> out;
  if (r->type != REDIS_REPLY_ARRAY || r->elements < 1) throw StoreError("redis: unexpected answer to a range");
  if (players) *players = AsInt(r->element[0]);
  if (r->elements < 2) return out;
  int64_t better = AsInt(r->element[1]);
  for (size_t i = 2; i + 2 < r->elements; i += 3) {
    Entry e;
    e.playerId = AsInt(r->element[i]);
    e.score = static_cast<int64_t>(std::stod(AsString(r->element[i + 1])));
    e.name = AsString(r->element[i + 2]);
    out.push_back(std::move(e));
  }
  // Equal scores share a rank: the first row's rank is counted, later rows follow from it.
  for (size_t i = 0; i < out.size(); ++i) {
    if (i == 0)
      out[i].rank = 1 + better;
    else
      out[i].rank = out[i].score == out[i - 1].score ? out[i - 1].rank : fromPosition + static_cast<int64_t>(i);
  }
  return out;
}

SubmitResult ParseSubmit(const redisReply* r) {
  SubmitResult out;
  if (r->type == REDIS_REPLY_ARRAY && r->elements == 2) {
    out.duplicate = AsInt(r->element[0]) == 0;
    out.total = static_cast<int64_t>(std::stod(AsString(r->element[1])));
  }
  return out;
}

// One event loop's connection to one Redis server. Commands queued during a turn of the loop go
// out in one write at its end; answers come back in order and complete the commands as they
// arrive, on the loop's thread. A connection that fails (closed, an unreadable answer, none in 2 s)
// fails every command on it; the next command opens it anew, loading the scripts first.
class RedisLink final : public LoopWatcher {
 public:
  // `done` gets the answer, or null and the reason when the command failed; the answer is freed
  // after the call.
  using Done = std::function<void(const redisReply*, const std::string& error)>;
  // One argument: the parts written one after the other.
  struct Arg {
    Arg(std::string_view first, std::string_view second = {}, std::string_view third = {})
        : a(first), b(second), c(third) {}
    std::string_view a, b, c;
    size_t size() const { return a.size() + b.size() + c.size(); }
  };

  RedisLink(LoopIo& io, std::string host, int port, const std::vector<const char*>& scripts)
      : io_(io), host_(std::move(host)), port_(port), scripts_(scripts) {}
  ~RedisLink() override { Close(); }

  void Command(std::initializer_list<Arg> args, Done done) {
    if (!c_ && !broken_) Open();
    pending_.push_back({std::move(done), std::chrono::steady_clock::now()});
    if (c_) Append(args);
  }

  // The end of the loop's turn: the queued commands go out.
  void Flush() {
    if (!c_) {
      if (!pending_.empty()) FailAll("redis: cannot connect to " + host_ + ":" + std::to_string(port_));
      broken_ = false;
      return;
    }
    while (sent_ < out_.size()) {
      ssize_t n = ::send(c_->fd, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      FailAll("redis: cannot send a command");
      return;
    }
    bool unsent = sent_ < out_.size();
    if (!unsent) {
      out_.clear();
      sent_ = 0;
    }
    if (unsent != writing_) {
      writing_ = unsent;
      io_.Watch(c_->fd, this, writing_);
    }
  }

  void Tick() {
    if (!pending_.empty() && std::chrono::steady_clock::now() - pending_.front().sent > std::chrono::seconds(2))
      FailAll("redis: no answer in time");
  }

  void OnEvent(uint32_t events) override {
    if (!c_) return;
    if (events & EPOLLOUT) Flush();
    if (!c_ || !(events & (EPOLLIN | EPOLLERR | EPOLLHUP))) return;
    for (;;) {
      ssize_t n = ::recv(c_->fd, buffer_.data(), buffer_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return FailAll(n == 0 ? "redis: the connection was closed" : "redis: the connection failed");
      if (redisReaderFeed(reader_, buffer_.data(), static_cast<size_t>(n)) != REDIS_OK)
        return FailAll("redis: an answer could not be read");
      for (;;) {
        void* r = nullptr;
        if (redisReaderGetReply(reader_, &r) != REDIS_OK) return FailAll("redis: an answer could not be read");
        if (!r) break;
        Reply reply(static_cast<redisReply*>(r));
        if (pending_.empty()) return FailAll("redis: more answers than commands");
        Done done = std::move(pending_.front().done);
        pending_.pop_front();
        if (reply->type == REDIS_REPLY_ERROR) {
          std::string error = "redis: " + std::string(reply->str, reply->len);
          // The server has lost the scripts (restarted, or flushed them): they are loaded again.
          if (error.find("NOSCRIPT") != std::string::npos) LoadScripts();
          if (done) done(nullptr, error);
        } else if (done) {
          done(reply.get(), {});
        }
        if (!c_) return;  // a completion failed the connection
      }
      if (static_cast<size_t>(n) < buffer_.size()) return;
    }
  }

 private:
  struct Pending {
    Done done;
    std::chrono::steady_clock::time_point sent;
  };

  void Append(std::initializer_list<Arg> args) {
    out_ += '*';
    AppendCount(args.size());
    for (const Arg& a : args) {
      out_ += '$';
      AppendCount(a.size());
      out_.append(a.a).append(a.b).append(a.c);
      out_ += "\r\n";
    }
  }
  void AppendCount(size_t n) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, n);
    out_.append(digits, r.ptr);
    out_ += "\r\n";
  }

  void Open() {
    try {
      c_ = Connect(host_, port_);
    } catch (const StoreError&) {
      broken_ = true;  // this turn's commands fail at its end; the next turn tries again
      return;
    }
    fcntl(c_->fd, F_SETFL, fcntl(c_->fd, F_GETFL) | O_NONBLOCK);
    reader_ = redisReaderCreate();
    writing_ = false;
    io_.Watch(c_->fd, this, false);
    LoadScripts();
  }

  void LoadScripts() {
    for (const char* script : scripts_) {
      pending_.push_back({nullptr, std::chrono::steady_clock::now()});
      Append({{"SCRIPT"}, {"LOAD"}, {script}});
    }
  }

  void Close() {
    if (c_) io_.Unwatch(c_->fd);
    if (reader_) redisReaderFree(reader_);
    if (c_) redisFree(c_);
    reader_ = nullptr;
    c_ = nullptr;
    out_.clear();
    sent_ = 0;
    writing_ = false;
  }

  void FailAll(const std::string& why) {
    Close();
    std::deque<Pending> failed;
    failed.swap(pending_);
    for (auto& p : failed)
      if (p.done) p.done(nullptr, why);
  }

  LoopIo& io_;
  std::string host_;
  int port_;
  std::vector<const char*> scripts_;
  redisContext* c_ = nullptr;  // the socket (its own buffers are not used)
  redisReader* reader_ = nullptr;
  bool broken_ = false;
  bool writing_ = false;
  std::string out_;
  size_t sent_ = 0;
  std::deque<Pending> pending_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

class RedisBoardStore final : public BoardStore {
 public:
  RedisBoardStore(const std::string& address, const std::vector<std::string>& replicas, const StoreOptions& options)
      : primaryAddress_(address),
        replicaAddresses_(replicas),
        primary_(address, options.connections),
        primaryReads_(address, SharedCount(options)),
        keySeconds_(std::to_string(std::max<int64_t>(0, options.idempotencySeconds))) {
    for (const auto& r : replicas) {
      replicaReads_.push_back(std::make_unique<SharedConnections>(r, SharedCount(options)));
      replicaReads_.back()->Call({"PING"});  // a replica that does not answer is found at once
    }
    Conn c(primary_);
    submitSha_ = AsString(c.Cmd({"SCRIPT", "LOAD", kSubmitScript}).get());
    standingSha_ = AsString(c.Cmd({"SCRIPT", "LOAD", kStandingScript}).get());
    rangeSha_ = AsString(c.Cmd({"SCRIPT", "LOAD", kRangeScript}).get());
  }

  const char* Kind() const override { return "redis"; }
  std::unique_ptr<LoopStore> OpenLoopStore(LoopIo& io) override;

  int64_t CreatePlayer(const std::string& name, const std::string& tokenHash) override {
    Conn c(primary_);
    int64_t id = AsInt(c.Cmd({"INCR", "bb:next_player"}).get());
    std::string sid = std::to_string(id);
    c.Append({"HSET", "bb:player:" + sid, "name", name, "created", std::to_string(Now())});
    if (!tokenHash.empty()) c.Append({"SET", "bb:token:" + tokenHash, sid});
    c.Next();
    if (!tokenHash.empty()) c.Next();
    return id;
  }

  // Token lookups read the primary: a player who just registered must be known at once.
  std::optional<Player> PlayerByTokenHash(const std::string& tokenHash) override {
    auto r = primaryReads_.Call({"GET", "bb:token:" + tokenHash});
    if (IsNil(r.get())) return std::nullopt;
    int64_t id = AsInt(r.get());
    auto name = primaryReads_.Call({"HGET", "bb:player:" + std::to_string(id), "name"});
    return Player{id, AsString(name.get())};
  }

  std::optional<Player> PlayerById(int64_t id) override {
    auto name = Reads().Call({"HGET", "bb:player:" + std::to_string(id), "name"});
    if (IsNil(name.get())) return std::nullopt;
    return Player{id, AsString(name.get())};
  }

  SubmitResult SubmitRun(const std::string& board, int64_t playerId, const std::string& key, int64_t runScore,
                         int32_t jumps) override {
    Conn c(primary_);
    std::string pid = std::to_string(playerId);
    auto r = c.Script(kSubmitScript, submitSha_,
                      {"4", BoardKey(board), "bb:idem:" + board + ":" + pid + ":" + key, "bb:best:" + board,
                       "bb:runs:" + board, pid, std::to_string(runScore), std::to_string(jumps), keySeconds_});
    return ParseSubmit(r.get());
  }

  std::optional<Standing> StandingOf(const std::string& board, int64_t playerId) override {
    std::string pid = std::to_string(playerId);
    auto r = Reads().Script(kStandingScript, standingSha_,
                      {"4", BoardKey(board), "bb:best:" + board, "bb:runs:" + board, "bb:player:" + pid, pid});
    return ParseStanding(r.get(), nullptr);
  }

  std::vector<Entry> Range(const std::string& board, int64_t fromPosition, int count, int64_t* players) override {
    std::vector<Entry> out;
    if (fromPosition < 1 || count <= 0) {
      if (players) *players = PlayerCount(board);
      return out;
    }
    auto r = Reads().Script(kRangeScript, rangeSha_,
                      {"1", BoardKey(board), std::to_string(fromPosition - 1),
                       std::to_string(fromPosition - 1 + count - 1), "bb:player:"});
    return ParseRange(r.get(), fromPosition, players);
  }

  std::optional<int64_t> PositionOf(const std::string& board, int64_t playerId) override {
    auto r = Reads().Call({"ZREVRANK", BoardKey(board), std::to_string(playerId)});
    if (IsNil(r.get())) return std::nullopt;
    return AsInt(r.get()) + 1;
  }

  int64_t PlayerCount(const std::string& board) override {
    return AsInt(Reads().Call({"ZCARD", BoardKey(board)}).get());
  }

  bool UnlockAchievement(int64_t playerId, const std::string& id) override {
    Conn c(primary_);
    return AsInt(c.Cmd({"HSETNX", "bb:ach:" + std::to_string(playerId), id, std::to_string(Now())}).get()) == 1;
  }

  std::vector<std::pair<std::string, int64_t>> Achievements(int64_t playerId) override {
    auto r = Reads().Call({"HGETALL", "bb:ach:" + std::to_string(playerId)});
    std::vector<std::pair<std::string, int64_t>> out;
    for (size_t i = 0; i + 1 < r->elements; i += 2) out.emplace_back(AsString(r->element[i]), AsInt(r->element[i + 1]));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return out;
  }

  void Check() override {
    Conn c(primary_);
    c.Cmd({"PING"});
  }

  void Seed(const std::string& board, const std::vector<std::pair<std::string, int64_t>>& players) override {
    Conn c(primary_);
    const size_t batch = 5000;
    for (size_t start = 0; start < players.size(); start += batch) {
      size_t end = std::min(players.size(), start + batch);
      int64_t last = AsInt(c.Cmd({"INCRBY", "bb:next_player", std::to_string(end - start)}).get());
      int64_t id = last - static_cast<int64_t>(end - start) + 1;
      std::vector<std::string> zadd{"ZADD", BoardKey(board)};
      for (size_t i = start; i < end; ++i, ++id) {
        c.Append({"HSET", "bb:player:" + std::to_string(id), "name", players[i].first});
        zadd.push_back(std::to_string(players[i].second));
        zadd.push_back(std::to_string(id));
      }
      c.Append(zadd);
      for (size_t i = start; i <= end; ++i) c.Next();
    }
  }

 private:
  static std::string BoardKey(const std::string& board) { return "bb:board:" + board; }

  // Reads share a few connections per server (see SharedConnection); writes take a connection
  // of their own for the call.
  static int SharedCount(const StoreOptions& options) { return std::clamp(options.connections / 8, 1, 8); }

  SharedConnections& Reads() {
    if (replicaReads_.empty()) return primaryReads_;
    size_t i = next_.fetch_add(1, std::memory_order_relaxed) % replicaReads_.size();
    return *replicaReads_[i];
  }

  friend class RedisLoopStore;
  std::string primaryAddress_;
  std::vector<std::string> replicaAddresses_;
  Pool primary_;
  SharedConnections primaryReads_;
  std::vector<std::unique_ptr<SharedConnections>> replicaReads_;
  std::atomic<size_t> next_{0};
  std::string keySeconds_;  // how long an idempotency key lives, "0" for ever
  // Hashes of the loaded scripts, written once by the constructor.
  std::string submitSha_, standingSha_, rangeSha_;
};

// The store as one event loop uses it: a connection of the loop's own to the primary (writes, and
// reads when there are no replicas) and one to each replica.
class RedisLoopStore final : public LoopStore {
 public:
  RedisLoopStore(LoopIo& io, const RedisBoardStore& owner)
      : owner_(owner), primary_(Link(io, owner.primaryAddress_)) {
    for (const auto& r : owner.replicaAddresses_) replicas_.push_back(Link(io, r));
  }

  void StandingOf(const std::string& board, int64_t playerId, StoreDone<StandingAnswer> done) override {
    char digits[24];
    std::string_view pid(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, playerId).ptr - digits));
    Reads().Command({{"EVALSHA"}, {owner_.standingSha_}, {"4"}, {"bb:board:", board}, {"bb:best:", board},
                     {"bb:runs:", board}, {"bb:player:", pid}, {pid}},
                    Answer(std::move(done), [](const redisReply* r, StandingAnswer& a) {
                      a.standing = ParseStanding(r, &a.playerExists);
                    }));
  }

  void Range(const std::string& board, int64_t fromPosition, int count, StoreDone<RangeRows> done) override {
    if (fromPosition < 1 || count <= 0) {  // never asked by the loop's routes
      StoreOutcome<RangeRows> o;
      o.error = "a range must start at 1 or later";
      o.internal = true;
      return done(std::move(o));
    }
    std::string first = std::to_string(fromPosition - 1), last = std::to_string(fromPosition - 1 + count - 1);
    Reads().Command({{"EVALSHA"}, {owner_.rangeSha_}, {"1"}, {"bb:board:", board}, {first}, {last}, {"bb:player:"}},
                    Answer(std::move(done), [fromPosition](const redisReply* r, RangeRows& rows) {
                      rows.entries = ParseRange(r, fromPosition, &rows.players);
                    }));
  }

  void SubmitRun(const std::string& board, int64_t playerId, const std::string& key, int64_t runScore, int32_t jumps,
                 StoreDone<SubmitResult> done) override {
    std::string pid = std::to_string(playerId);
    std::string idem = "bb:idem:" + board + ":" + pid + ":" + key;
    std::string score = std::to_string(runScore), jumpCount = std::to_string(jumps);
    primary_->Command({{"EVALSHA"}, {owner_.submitSha_}, {"4"}, {"bb:board:", board}, {idem}, {"bb:best:", board},
                       {"bb:runs:", board}, {pid}, {score}, {jumpCount}, {owner_.keySeconds_}},
                      Answer(std::move(done), [](const redisReply* r, SubmitResult& result) { result = ParseSubmit(r); }));
  }

  void EndOfTurn() override {
    primary_->Flush();
    for (auto& r : replicas_) r->Flush();
  }
  void Tick() override {
    primary_->Tick();
    for (auto& r : replicas_) r->Tick();
  }

 private:
  std::unique_ptr<RedisLink> Link(LoopIo& io, const std::string& address) {
    auto colon = address.rfind(':');
    return std::make_unique<RedisLink>(io, address.substr(0, colon), std::stoi(address.substr(colon + 1)),
                                       std::vector<const char*>{kSubmitScript, kStandingScript, kRangeScript});
  }

  // What a command's answer gives the caller: the link's error, an answer that does not read as
  // expected, or the value `read` makes of it.
  template <class T, class Read>
  static RedisLink::Done Answer(StoreDone<T> done, Read read) {
    return [done = std::move(done), read = std::move(read)](const redisReply* r, const std::string& error) {
      StoreOutcome<T> o;
      if (!r) {
        o.error = error;
      } else {
        try {
          T value;
          read(r, value);
          o.value = std::move(value);
        } catch (const std::exception& e) {
          o.error = std::string("redis: unexpected answer: ") + e.what();
        }
      }
      done(std::move(o));
    };
  }

  RedisLink& Reads() {
    if (replicas_.empty()) return *primary_;
    return *replicas_[next_++ % replicas_.size()];
  }

  const RedisBoardStore& owner_;
  std::unique_ptr<RedisLink> primary_;
  std::vector<std::unique_ptr<RedisLink>> replicas_;
  size_t next_ = 0;
};

std::unique_ptr<LoopStore> RedisBoardStore::OpenLoopStore(LoopIo& io) {
  return std::make_unique<RedisLoopStore>(io, *this);
}

}  // namespace

std::unique_ptr<BoardStore> OpenRedisStore(const std::string& address, const std::vector<std::string>& replicas,
                                           const StoreOptions& options) {
  return std::make_unique<RedisBoardStore>(address, replicas, options);
}

}  // namespace board
