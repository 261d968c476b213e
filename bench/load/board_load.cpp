// Load tool for the score server: fills a board with many players, then drives the boundle-board
// program on loopback with concurrent keep-alive clients and prints throughput and latency per
// store, the stores one after the other in one table.
//   boundle-board-load [--players N] [--clients C] [--seconds S] [--stores sqlite,redis]
//                      [--soak-seconds S] [--soak-clients C]
// Phase 1 (per store): C clients submit runs for S seconds, look up ranks for S seconds, then read
// the top 10 for S/2 seconds, with the rate limits off.
// Phase 2 (per store, when --soak-seconds > 0): C' clients mix submissions, rank lookups and top
// lists with the per-token rate limit on; every accepted run must be counted exactly once, and the
// resident memory of the program (and of redis-server) is sampled every 5 s.
// Every line carries the CPU time spent per request by the server, by redis-server and by this
// tool itself, and the machine's load average: on a shared machine the CPU costs compare better
// than the rates, and a tool using as much CPU as the server would be measuring itself.
// Latency is measured per request, from just before the request is sent to its full answer; the
// clients are plain keep-alive connections of the tool's own (see LoadClient).
#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "server/BoardApi.h"
#include "server/BoardStore.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
const std::string kBoard = "leaderboard_jump_leaders";

struct Player {
  int64_t id;
  std::string token;
};

// Latencies in buckets 2 % apart from 1 µs up, so a long load uses fixed memory.
struct Tally {
  static constexpr int kBuckets = 1200;
  std::vector<uint64_t> buckets = std::vector<uint64_t>(kBuckets, 0);
  uint64_t ok = 0, limited = 0, errors = 0;
  std::vector<uint64_t> byStatus = std::vector<uint64_t>(600, 0);  // status 0: no answer
  void Record(double ms) {
    double us = std::max(1.0, ms * 1000.0);
    int i = std::min(kBuckets - 1, static_cast<int>(std::log(us) / std::log(1.02)));
    ++buckets[static_cast<size_t>(i)];
  }
  void Add(const Tally& o) {
    for (int i = 0; i < kBuckets; ++i) buckets[static_cast<size_t>(i)] += o.buckets[static_cast<size_t>(i)];
    ok += o.ok;
    limited += o.limited;
    errors += o.errors;
    for (size_t i = 0; i < byStatus.size(); ++i) byStatus[i] += o.byStatus[i];
  }
  uint64_t Count() const { return ok + limited + errors; }
  double Percentile(double p) const {
    uint64_t total = 0;
    for (auto b : buckets) total += b;
    uint64_t want = static_cast<uint64_t>(p * static_cast<double>(total)), seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
      seen += buckets[static_cast<size_t>(i)];
      if (seen > want) return std::pow(1.02, i + 1) / 1000.0;  // upper edge of the bucket, in ms
    }
    return 0;
  }
};

// Resident memory of a process in kB: all of it, and the part that is not a mapped file (the
// heap and stacks; SQLite maps its file, whose pages count as resident once read).
struct Rss {
  long total = 0, anon = 0;
};
Rss RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Rss r;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) r.total = std::stol(line.substr(6));
    if (line.rfind("RssAnon:", 0) == 0) r.anon = std::stol(line.substr(8));
  }
  return r;
}

// CPU seconds (user and system) a process has used so far.
double CpuSeconds(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {  // fields 14 and 15 of /proc/<pid>/stat
    if (i == 14) utime = std::stod(f);
    if (i == 15) stime = std::stod(f);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double LoadAverage() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

pid_t Spawn(std::vector<std::string> args, const std::string& errFile) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!errFile.empty()) posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// A redis-server of the tool's own, without persistence; a replica of another when given its port.
struct RedisChild {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path dir;
  RedisChild(int ioThreads, int primaryPort, bool hasReplicas) {
    port = FreePort();
    dir = std::filesystem::temp_directory_path() /
          ("boundle-load-redis-" + std::to_string(getpid()) + "-" + std::to_string(port));
    std::filesystem::create_directories(dir);
    std::vector<std::string> args{"redis-server", "--port",       std::to_string(port),
                                  "--bind",       "127.0.0.1",    "--save",
                                  "",             "--appendonly", "no",
                                  "--dir",        dir.string(),   "--logfile",
                                  (dir / "redis.log").string()};
    if (ioThreads > 1)
      args.insert(args.end(), {"--io-threads", std::to_string(ioThreads), "--io-threads-do-reads", "yes"});
    if (primaryPort > 0) args.insert(args.end(), {"--replicaof", "127.0.0.1", std::to_string(primaryPort)});
    // Filling the board writes faster than a replica takes it in: the primary keeps the stream
    // for it however far behind it is, rather than starting it over.
    if (hasReplicas)
      args.insert(args.end(), {"--repl-diskless-sync", "yes", "--repl-diskless-sync-delay", "0",
                               "--client-output-buffer-limit", "replica 0 0 0", "--repl-backlog-size", "256mb"});
    pid = Spawn(args, "");
    if (pid < 0) return;
    for (int i = 0; i < 500; ++i) {
      try {
        board::OpenRedisStore(Address())->Check();
        return;
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~RedisChild() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// One command to the redis-server at `port`, by a connection of its own; the answer as text (an
// integer answer in decimal), empty when none came.
std::string RedisAsk(int port, const char* command) {
  redisContext* c = redisConnect("127.0.0.1", port);
  std::string out;
  if (c && !c->err) {
    if (auto* r = static_cast<redisReply*>(redisCommand(c, command))) {
      if (r->type == REDIS_REPLY_INTEGER) out = std::to_string(r->integer);
      if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS) out.assign(r->str, r->len);
      freeReplyObject(r);
    }
  }
  if (c) redisFree(c);
  return out;
}

// Waits until every replica has loaded its copy and the primary's writes so far have reached them.
bool WaitForReplicas(int primaryPort, const std::vector<int>& replicaPorts) {
  auto until = Clock::now() + std::chrono::minutes(5);
  for (int port : replicaPorts) {
    for (;;) {
      std::string info = RedisAsk(port, "INFO replication");
      if (info.find("master_link_status:up") != std::string::npos &&
          info.find("master_sync_in_progress:0") != std::string::npos)
        break;
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::string wait = "WAIT " + std::to_string(replicaPorts.size()) + " 300000";
  return RedisAsk(primaryPort, wait.c_str()) == std::to_string(replicaPorts.size());
}

// The boundle-board program on a free loopback port; its log lines go to `log`.
class ServerChild {
 public:
  ServerChild(const std::string& bin, const std::vector<std::string>& extra, const std::string& log) {
    port_ = FreePort();
    std::vector<std::string> args{bin, "--listen", "127.0.0.1:" + std::to_string(port_), "--log-level", "warning"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(args, log);
    httplib::Client probe("127.0.0.1", port_);
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      if (auto r = probe.Get("/healthz"); r && r->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "boundle-board-load: %s did not start (see %s)\n", bin.c_str(), log.c_str());
    std::exit(1);
  }
  ~ServerChild() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A keep-alive HTTP/1.1 client on one loopback connection that does no more than the load needs,
// so the tool spends little of the machine it shares with the server: the request goes out in one
// write and the answer is read up to its Content-Length. A connection the server has closed
// (after its keep-alive limit) is opened again, once, for the request that found it closed.
class LoadClient {
 public:
  explicit LoadClient(int port) : port_(port) {}
  ~LoadClient() { Close(); }
  LoadClient(const LoadClient&) = delete;
  LoadClient& operator=(const LoadClient&) = delete;

  struct Answer {
    int status = 0;  // 0: no answer
    std::string body;
  };

  Answer Get(const std::string& path) { return Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }
  Answer Post(const std::string& path, const std::string& token, const std::string& body) {
    return Send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body);
  }

 private:
  Answer Send(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool reused = fd_ >= 0;
      if (fd_ < 0 && !Open()) return {};
      bool answered = false;
      Answer a = Exchange(request, answered);
      if (a.status != 0 || !reused || answered) return a;
      // A kept connection closed before any answer: the server had closed it. Once more, afresh.
    }
    return {};
  }

  bool Open() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  Answer Exchange(const std::string& request, bool& answered) {
    Answer a;
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        Close();
        return a;
      }
      sent += static_cast<size_t>(n);
    }
    buffer_.clear();
    size_t headerEnd = std::string::npos;
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Read()) return a;
    answered = true;
    std::string head = buffer_.substr(0, headerEnd);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t length = 0;
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(head.substr(at + 17));
    while (buffer_.size() < headerEnd + 4 + length)
      if (!Read()) return a;
    if (head.size() > 12 && head.compare(0, 5, "http/") == 0) a.status = std::atoi(head.c_str() + 9);
    a.body = buffer_.substr(headerEnd + 4, length);
    if (head.find("\r\nconnection: close") != std::string::npos) Close();
    return a;
  }

  bool Read() {
    char chunk[8192];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      Close();
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

double CpuSeconds(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += CpuSeconds(p);
  return sum;
}

// CPU used by the server, by redis-server (with its replicas, if any) and by this tool over one
// phase.
struct CpuMeter {
  pid_t server;
  std::vector<pid_t> redis;
  double s0, r0, t0;
  CpuMeter(pid_t server, std::vector<pid_t> redis)
      : server(server), redis(std::move(redis)), s0(CpuSeconds(server)), r0(CpuSeconds(this->redis)),
        t0(OwnCpuSeconds()) {}
  std::string PerRequest(uint64_t requests) const {
    double n = static_cast<double>(std::max<uint64_t>(1, requests)) / 1e6;
    char text[160];
    if (!redis.empty())
      std::snprintf(text, sizeof text, "cpu/req: server %5.0f us  redis %4.0f us  tool %4.0f us",
                    (CpuSeconds(server) - s0) / n, (CpuSeconds(redis) - r0) / n, (OwnCpuSeconds() - t0) / n);
    else
      std::snprintf(text, sizeof text, "cpu/req: server %5.0f us  %14s  tool %4.0f us", (CpuSeconds(server) - s0) / n,
                    "", (OwnCpuSeconds() - t0) / n);
    return text;
  }
};

// `body(client, rng, clientIndex, n, sent, part)` makes one request and returns its status; it
// sets `sent` just before the request goes out, so building it is not counted as latency, and may
// set `part` (from 0 to 2) to tally the request by its kind in `parts` too.
template <class Body>
Tally Drive(int port, int clients, double seconds, Body body, std::vector<Tally>* parts = nullptr) {
  constexpr size_t kParts = 3;
  std::vector<Tally> tallies(static_cast<size_t>(clients) * (kParts + 1));
  std::vector<std::thread> threads;
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      LoadClient client(port);
      std::mt19937_64 rng(static_cast<uint64_t>(c) * 7919 + 1);
      Tally* mine = &tallies[static_cast<size_t>(c) * (kParts + 1)];
      uint64_t n = 0;
      while (Clock::now() < until) {
        Clock::time_point sent = Clock::now();
        int part = 0;
        int status = body(client, rng, c, n++, sent, part);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        for (Tally* t : {&mine[0], &mine[1 + std::clamp<size_t>(static_cast<size_t>(part), 0, kParts - 1)]}) {
          t->Record(ms);
          if (status == 200) {
            ++t->ok;
          } else if (status == 429) {
            ++t->limited;
          } else {
            ++t->errors;
            ++t->byStatus[static_cast<size_t>(std::clamp(status, 0, 599))];
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  Tally all;
  if (parts) parts->assign(kParts, Tally());
  for (size_t c = 0; c < static_cast<size_t>(clients); ++c) {
    all.Add(tallies[c * (kParts + 1)]);
    if (parts)
      for (size_t k = 0; k < kParts; ++k) (*parts)[k].Add(tallies[c * (kParts + 1) + 1 + k]);
  }
  return all;
}

std::vector<Player> MakePlayers(board::BoardStore& store, size_t n) {
  std::vector<Player> out;
  for (size_t i = 0; i < n; ++i) {
    std::string token = board::BoardApi::NewToken();
    out.push_back({store.CreatePlayer("load" + std::to_string(i), board::BoardApi::HashToken(token)), token});
  }
  return out;
}

// Returns the status; `counted` tells whether the server counted the run (not a duplicate).
int Submit(LoadClient& client, const Player& p, const std::string& key, int jumps, Clock::time_point& sent,
           bool* counted = nullptr) {
  std::string body = json{{"board", kBoard}, {"jumps", jumps}, {"duration_seconds", 600}, {"idempotency_key", key}}.dump();
  std::string path = "/v1/players/" + std::to_string(p.id) + "/runs";
  sent = Clock::now();
  auto r = client.Post(path, p.token, body);
  if (counted && r.status == 200) *counted = !json::parse(r.body, nullptr, false).value("duplicate", true);
  return r.status;
}

int Get(LoadClient& client, const std::string& path, Clock::time_point& sent) {
  sent = Clock::now();
  return client.Get(path).status;
}

void Print(const std::string& store, const char* what, const Tally& t, double seconds, const std::string& cpu) {
  std::printf("%-7s %-12s %8.0f req/s  p50 %7.3f ms  p99 %7.3f ms  ok %-8llu limited %-7llu errors %-4llu  %s  load %.1f\n",
              store.c_str(), what, static_cast<double>(t.ok + t.limited) / seconds, t.Percentile(0.50),
              t.Percentile(0.99), static_cast<unsigned long long>(t.ok), static_cast<unsigned long long>(t.limited),
              static_cast<unsigned long long>(t.errors), cpu.c_str(), LoadAverage());
  for (size_t i = 0; i < t.byStatus.size(); ++i)
    if (t.byStatus[i]) std::printf("        errors with status %zu%s: %llu\n", i, i == 0 ? " (no answer)" : "",
                                   static_cast<unsigned long long>(t.byStatus[i]));
}

struct Options {
  size_t players = 1000000;
  int clients = 64;
  double seconds = 10;
  double soakSeconds = 0;
  int soakClients = 200;
  int redisIoThreads = 1;
  int redisReplicas = 0;
  std::string serverBin;
  std::string logFile;
};

// `redisPids`: the redis-server the store is on, then its replicas (none for SQLite).
void LoadOne(const std::string& kind, board::BoardStore& store, const std::vector<std::string>& storeArgs,
             const std::vector<pid_t>& redisPids, const Options& o, const std::function<void()>& synced = {}) {
  pid_t redisPid = redisPids.empty() ? -1 : redisPids.front();
  // Fill the board: scores spread like a real board, many low and few high, with ties.
  auto fillStart = Clock::now();
  std::mt19937_64 rng(42);
  std::geometric_distribution<int> runs(0.02);
  const size_t batch = 100000;
  for (size_t done = 0; done < o.players; done += batch) {
    std::vector<std::pair<std::string, int64_t>> rows;
    for (size_t i = done; i < std::min(o.players, done + batch); ++i)
      rows.emplace_back(std::to_string(i).insert(0, 1, 'p'), static_cast<int64_t>(runs(rng)) * 100);
    store.Seed(kBoard, rows);
  }
  auto active = MakePlayers(store, 2000);
  if (synced) synced();
  // The first seeded player's id: ids of the seeded players follow on from it.
  int64_t firstSeeded = active.front().id - static_cast<int64_t>(o.players);
  std::printf("%-7s filled %zu players in %.1f s%s  load %.1f\n", kind.c_str(), o.players,
              std::chrono::duration<double>(Clock::now() - fillStart).count(),
              redisPids.size() > 1 ? (", reads from " + std::to_string(redisPids.size() - 1) + " replicas").c_str()
                                   : "",
              LoadAverage());

  {
    std::vector<std::string> args{"--rate-per-token", "0", "--rate-per-address", "0", "--threads",
                                  std::to_string(o.clients + 8)};
    args.insert(args.end(), storeArgs.begin(), storeArgs.end());
    ServerChild server(o.serverBin, args, o.logFile);
    std::atomic<uint64_t> keys{0};
    CpuMeter submitCpu(server.pid(), redisPids);
    auto submit = Drive(server.port(), o.clients, o.seconds,
                        [&](LoadClient& c, std::mt19937_64& r, int, uint64_t, Clock::time_point& sent, int&) {
                          const Player& p = active[r() % active.size()];
                          return Submit(c, p, "s" + std::to_string(keys.fetch_add(1)), static_cast<int>(r() % 40),
                                        sent);
                        });
    Print(kind, "submit", submit, o.seconds, submitCpu.PerRequest(submit.Count()));
    CpuMeter rankCpu(server.pid(), redisPids);
    auto rank = Drive(server.port(), o.clients, o.seconds,
                      [&](LoadClient& c, std::mt19937_64& r, int, uint64_t, Clock::time_point& sent, int&) {
                        // Any player's standing: most sit deep in the board, where ranks cost most.
                        int64_t id = firstSeeded + static_cast<int64_t>(r() % o.players);
                        return Get(c, "/v1/players/" + std::to_string(id) + "/boards/" + kBoard, sent);
                      });
    Print(kind, "rank lookup", rank, o.seconds, rankCpu.PerRequest(rank.Count()));
    CpuMeter topCpu(server.pid(), redisPids);
    auto top = Drive(server.port(), o.clients, o.seconds / 2,
                     [&](LoadClient& c, std::mt19937_64&, int, uint64_t, Clock::time_point& sent, int&) {
                       return Get(c, "/v1/boards/" + kBoard + "/top?n=10", sent);
                     });
    Print(kind, "top 10", top, o.seconds / 2, topCpu.PerRequest(top.Count()));
  }

  if (o.soakSeconds <= 0) return;
  // The mixed load: one player per client, the per-token rate limit on.
  auto soakPlayers = MakePlayers(store, static_cast<size_t>(o.soakClients));
  if (synced) synced();
  std::vector<std::string> args{"--rate-per-address", "0", "--threads", std::to_string(o.soakClients + 8)};
  args.insert(args.end(), storeArgs.begin(), storeArgs.end());
  ServerChild server(o.serverBin, args, o.logFile);
  std::atomic<uint64_t> acceptedRuns{0};
  std::atomic<bool> sampling{true};
  std::vector<Rss> rss, redisRss;
  std::thread sampler([&] {
    while (sampling) {
      rss.push_back(RssKb(server.pid()));
      if (redisPid > 0) redisRss.push_back(RssKb(redisPid));
      for (int i = 0; i < 50 && sampling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  CpuMeter soakCpu(server.pid(), redisPids);
  std::vector<Tally> soakParts;
  auto soak = Drive(server.port(), o.soakClients, o.soakSeconds,
                    [&](LoadClient& c, std::mt19937_64& r, int who, uint64_t n, Clock::time_point& sent, int& part) {
                      const Player& p = soakPlayers[static_cast<size_t>(who)];
                      int pick = static_cast<int>(r() % 10);
                      part = pick < 6 ? 0 : pick < 9 ? 1 : 2;
                      if (pick < 6) {
                        // A retry of the previous run now and then: it must not count twice.
                        uint64_t key = (pick == 0 && n > 0) ? n - 1 : n;
                        bool counted = false;
                        int status = Submit(c, p, "k" + std::to_string(key), 3, sent, &counted);
                        if (counted) acceptedRuns.fetch_add(1);
                        return status;
                      }
                      int status = pick < 9 ? Get(c, "/v1/players/" + std::to_string(p.id) + "/boards/" + kBoard, sent)
                                            : Get(c, "/v1/boards/" + kBoard + "/top?n=10", sent);
                      // A player whose runs were all refused by the rate limit has no score yet: not an error.
                      return status == 404 ? 200 : status;
                    },
                    &soakParts);
  sampling = false;
  sampler.join();
  std::string cpu = soakCpu.PerRequest(soak.Count());
  Print(kind, "soak mix", soak, o.soakSeconds, cpu);
  const char* partNames[] = {"  submit", "  rank", "  top 10"};
  for (size_t k = 0; k < soakParts.size(); ++k) Print(kind, partNames[k], soakParts[k], o.soakSeconds, "");
  // Every accepted run counted once: the players' run counts add up to the accepted submissions.
  int64_t counted = 0;
  for (const auto& p : soakPlayers)
    if (auto s = store.StandingOf(kBoard, p.id)) counted += s->runs;
  std::printf("%-7s soak: accepted runs %llu, counted on the board %lld, %s\n", kind.c_str(),
              static_cast<unsigned long long>(acceptedRuns.load()), static_cast<long long>(counted),
              static_cast<uint64_t>(counted) == acceptedRuns.load() ? "none lost or doubled" : "MISMATCH");
  auto show = [&](const char* who, const std::vector<Rss>& kb) {
    if (kb.empty()) return;
    // The first sample is taken before the load starts; the second, 5 s in, once the threads and
    // caches have grown to their working size.
    const Rss& start = kb.size() > 1 ? kb[1] : kb[0];
    auto growth = [](long a, long b) { return 100.0 * static_cast<double>(b - a) / static_cast<double>(std::max(1L, a)); };
    std::printf("%-7s soak: %s resident kB at 5 s / at the end: %ld / %ld (%+.1f %%), not file-mapped %ld / %ld (%+.1f %%)\n",
                kind.c_str(), who, start.total, kb.back().total, growth(start.total, kb.back().total), start.anon,
                kb.back().anon, growth(start.anon, kb.back().anon));
    std::printf("%-7s soak: %s resident kB every 5 s (not file-mapped):", kind.c_str(), who);
    for (const Rss& k : kb) std::printf(" %ld", k.anon);
    std::printf("\n");
  };
  show("server", rss);
  show("redis-server", redisRss);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"boundle-board-load: load the score server with concurrent clients"};
  Options o;
  std::vector<std::string> stores{"sqlite", "redis"};
  o.serverBin = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "boundle-board").string();
  app.add_option("--players", o.players, "players on the board before the load")->check(CLI::Range(1, 100000000));
  app.add_option("--clients", o.clients, "concurrent clients")->check(CLI::Range(1, 2000));
  app.add_option("--seconds", o.seconds, "seconds per measured phase")->check(CLI::Range(0.5, 3600.0));
  app.add_option("--soak-seconds", o.soakSeconds, "seconds of mixed load with rate limits (0: none)")
      ->check(CLI::Range(0.0, 36000.0));
  app.add_option("--soak-clients", o.soakClients, "clients of the mixed load")->check(CLI::Range(1, 2000));
  app.add_option("--redis-io-threads", o.redisIoThreads,
                 "threads of the redis-server started here for network reads and writes (1: none)")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  app.add_option("--redis-replicas", o.redisReplicas, "replicas of that redis-server that serve the reads")
      ->check(CLI::Range(0, 8))
      ->capture_default_str();
  app.add_option("--server", o.serverBin, "the boundle-board program")->capture_default_str();
  app.add_option("--stores", stores, "stores to load, side by side")->delimiter(',');
  CLI11_PARSE(app, argc, argv);
  spdlog::set_level(spdlog::level::warn);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  auto work = std::filesystem::temp_directory_path() / ("boundle-load-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  o.logFile = (work / "boundle-board.log").string();
  std::printf("boundle-board-load: %zu players, %d clients, %.0f s a phase; %u cores, load %.1f\n", o.players,
              o.clients, o.seconds, std::thread::hardware_concurrency(), LoadAverage());

  int rc = 0;
  for (const auto& kind : stores) {
    if (kind == "sqlite") {
      std::string db = (work / "board.sqlite").string();
      auto store = board::OpenSqliteStore(db);
      LoadOne(kind, *store, {"--db", db}, {}, o);
    } else if (kind == "redis") {
      RedisChild redis(o.redisIoThreads, 0, o.redisReplicas > 0);
      if (redis.pid < 0) {
        std::fprintf(stderr, "boundle-board-load: redis-server did not start\n");
        rc = 1;
        break;
      }
      std::vector<std::unique_ptr<RedisChild>> replicas;
      std::vector<std::string> storeArgs{"--redis", redis.Address()};
      std::vector<pid_t> pids{redis.pid};
      std::vector<int> replicaPorts;
      for (int i = 0; i < o.redisReplicas; ++i) {
        replicas.push_back(std::make_unique<RedisChild>(o.redisIoThreads, redis.port, false));
        storeArgs.insert(storeArgs.end(), {"--redis-replica", replicas.back()->Address()});
        pids.push_back(replicas.back()->pid);
        replicaPorts.push_back(replicas.back()->port);
      }
      auto store = board::OpenRedisStore(redis.Address());
      LoadOne(kind, *store, storeArgs, pids, o, [&] {
        if (!replicas.empty() && !WaitForReplicas(redis.port, replicaPorts))
          std::fprintf(stderr, "boundle-board-load: the replicas did not catch up in 5 minutes\n");
      });
    } else {
      std::fprintf(stderr, "boundle-board-load: --stores: unknown store '%s'\n", kind.c_str());
      rc = 2;
      break;
    }
  }
  // The server's warnings and errors, if it logged any, are worth a look.
  if (std::filesystem::exists(o.logFile) && std::filesystem::file_size(o.logFile) > 0) {
    std::printf("boundle-board logged:\n");
    std::ifstream in(o.logFile);
    std::string line;
    for (int i = 0; i < 10 && std::getline(in, line); ++i) std::printf("  %s\n", line.c_str());
  }
  std::filesystem::remove_all(work);
  return rc;
}
