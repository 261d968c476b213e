// Load tool for the score server: fills a board with many players, then drives a real server on
// loopback with concurrent keep-alive clients and prints throughput and latency per store.
//   boundle-board-load [--players N] [--clients C] [--seconds S] [--stores sqlite,redis]
//                      [--soak-seconds S] [--soak-clients C]
// Phase 1 (per store): C clients submit runs for S seconds, then look up ranks for S seconds.
// Phase 2 (per store, when --soak-seconds > 0): C' clients mix submissions, rank lookups and top
// lists against the boundle-board program with its per-token rate limit on; every accepted run
// must be counted exactly once, and the program's resident memory is sampled every 5 s.
#include <CLI/CLI.hpp>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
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

// A redis-server of the tool's own, without persistence.
struct RedisChild {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path dir;
  RedisChild() {
    port = FreePort();
    dir = std::filesystem::temp_directory_path() / ("boundle-load-redis-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> args{"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1",
                                  "--save", "", "--appendonly", "no", "--dir", dir.string(), "--logfile",
                                  (dir / "redis.log").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
      pid = -1;
      return;
    }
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

class Run {
 public:
  Run(board::BoardStore& store, board::ServerConfig config) : api_(store, config) {
    api_.Install(server_);
    server_.set_keep_alive_max_count(100000);
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.RaiseBacklog(1024);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Run() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  board::ServerStats& Stats() { return api_.Stats(); }

 private:
  board::BoardApi api_;
  board::BoardHttpServer<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

template <class Body>
Tally Drive(int port, int clients, double seconds, Body body) {
  std::vector<Tally> tallies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30, 0);
      std::mt19937_64 rng(static_cast<uint64_t>(c) * 7919 + 1);
      Tally& t = tallies[static_cast<size_t>(c)];
      uint64_t n = 0;
      while (Clock::now() < until) {
        auto start = Clock::now();
        int status = body(client, rng, c, n++);
        t.Record(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (status == 200) {
          ++t.ok;
        } else if (status == 429) {
          ++t.limited;
        } else {
          ++t.errors;
          ++t.byStatus[static_cast<size_t>(std::clamp(status, 0, 599))];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  Tally all;
  for (auto& t : tallies) all.Add(t);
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
int Submit(httplib::Client& client, const Player& p, const std::string& key, int jumps, bool* counted = nullptr) {
  json body{{"board", kBoard}, {"jumps", jumps}, {"duration_seconds", 600}, {"idempotency_key", key}};
  httplib::Headers h{{"Authorization", "Bearer " + p.token}};
  auto r = client.Post(("/v1/players/" + std::to_string(p.id) + "/runs").c_str(), h, body.dump(), "application/json");
  if (counted && r && r->status == 200) *counted = !json::parse(r->body, nullptr, false).value("duplicate", true);
  if (!r) {
    static std::atomic<int> shown{0};
    if (shown.fetch_add(1) < 3) std::fprintf(stderr, "submit: %s\n", httplib::to_string(r.error()).c_str());
  }
  return r ? r->status : 0;
}

void Print(const char* store, const char* what, Tally t, double seconds) {
  std::printf("%-7s %-14s %10.0f req/s   p50 %7.3f ms   p99 %7.3f ms   ok %-9llu limited %-7llu errors %llu\n",
              store, what, static_cast<double>(t.ok + t.limited) / seconds, t.Percentile(0.50), t.Percentile(0.99),
              static_cast<unsigned long long>(t.ok), static_cast<unsigned long long>(t.limited),
              static_cast<unsigned long long>(t.errors));
  for (size_t i = 0; i < t.byStatus.size(); ++i)
    if (t.byStatus[i]) std::printf("        errors with status %zu%s: %llu\n", i, i == 0 ? " (no answer)" : "",
                                   static_cast<unsigned long long>(t.byStatus[i]));
}

void LoadOne(const std::string& kind, board::BoardStore& store, const std::vector<std::string>& storeArgs,
             const std::string& serverBin, size_t players, int clients, double seconds, double soakSeconds,
             int soakClients) {
  // Fill the board: scores spread like a real board, many low and few high, with ties.
  auto fillStart = Clock::now();
  std::mt19937_64 rng(42);
  std::geometric_distribution<int> runs(0.02);
  const size_t batch = 100000;
  for (size_t done = 0; done < players; done += batch) {
    std::vector<std::pair<std::string, int64_t>> rows;
    for (size_t i = done; i < std::min(players, done + batch); ++i)
      rows.emplace_back(std::to_string(i).insert(0, 1, 'p'), static_cast<int64_t>(runs(rng)) * 100);
    store.Seed(kBoard, rows);
  }
  auto active = MakePlayers(store, 2000);
  std::printf("%-7s filled %zu players in %.1f s\n", kind.c_str(), players,
              std::chrono::duration<double>(Clock::now() - fillStart).count());

  board::ServerConfig unlimited;
  unlimited.tokenRate = 0;
  unlimited.addressRate = 0;
  unlimited.threads = static_cast<size_t>(clients) + 8;
  {
    Run run(store, unlimited);
    std::atomic<uint64_t> keys{0};
    auto submit = Drive(run.port(), clients, seconds, [&](httplib::Client& c, std::mt19937_64& r, int, uint64_t) {
      const Player& p = active[r() % active.size()];
      return Submit(c, p, "s" + std::to_string(keys.fetch_add(1)), static_cast<int>(r() % 40));
    });
    Print(kind.c_str(), "submit", submit, seconds);
    auto rank = Drive(run.port(), clients, seconds, [&](httplib::Client& c, std::mt19937_64& r, int, uint64_t) {
      // Any player's standing: most sit deep in the board, where counting better scores costs most.
      int64_t id = static_cast<int64_t>(1 + r() % players);
      auto res = c.Get(("/v1/players/" + std::to_string(id) + "/boards/" + kBoard).c_str());
      return res ? res->status : 0;
    });
    Print(kind.c_str(), "rank lookup", rank, seconds);
    auto top = Drive(run.port(), clients, seconds / 2, [&](httplib::Client& c, std::mt19937_64&, int, uint64_t) {
      auto res = c.Get(("/v1/boards/" + kBoard + "/top?n=10").c_str());
      return res ? res->status : 0;
    });
    Print(kind.c_str(), "top 10", top, seconds / 2);
  }

  if (soakSeconds <= 0) return;
  // The mixed load runs against the real program, so its own resident memory can be watched.
  auto soakPlayers = MakePlayers(store, static_cast<size_t>(soakClients));
  int port = FreePort();
  std::vector<std::string> args{serverBin, "--listen", "127.0.0.1:" + std::to_string(port), "--rate-per-address", "0",
                                "--threads", std::to_string(soakClients + 8), "--log-level", "warning"};
  args.insert(args.end(), storeArgs.begin(), storeArgs.end());
  std::vector<char*> argv;
  for (auto& x : args) argv.push_back(x.data());
  argv.push_back(nullptr);
  pid_t server = -1;
  if (posix_spawn(&server, serverBin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "boundle-board-load: cannot start %s\n", serverBin.c_str());
    return;
  }
  httplib::Client probe("127.0.0.1", port);
  for (int i = 0; i < 500 && !probe.Get("/healthz"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::atomic<uint64_t> acceptedRuns{0};
  std::atomic<bool> sampling{true};
  std::vector<long> rss;
  std::thread sampler([&] {
    while (sampling) {
      rss.push_back(RssKb(server));
      for (int i = 0; i < 50 && sampling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto soak = Drive(port, soakClients, soakSeconds, [&](httplib::Client& c, std::mt19937_64& r, int who,
                                                                uint64_t n) {
    const Player& p = soakPlayers[static_cast<size_t>(who)];
    int pick = static_cast<int>(r() % 10);
    if (pick < 6) {
      // A retry of the previous run now and then: it must not count twice.
      uint64_t key = (pick == 0 && n > 0) ? n - 1 : n;
      bool counted = false;
      int status = Submit(c, p, "k" + std::to_string(key), 3, &counted);
      if (counted) acceptedRuns.fetch_add(1);
      return status;
    }
    auto res = pick < 9 ? c.Get(("/v1/players/" + std::to_string(p.id) + "/boards/" + kBoard).c_str())
                        : c.Get(("/v1/boards/" + kBoard + "/top?n=10").c_str());
    // A player whose runs were all refused by the rate limit has no score yet: not an error.
    return res ? (res->status == 404 ? 200 : res->status) : 0;
  });
  sampling = false;
  sampler.join();
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  Print(kind.c_str(), "soak mix", soak, soakSeconds);
  // Every accepted run counted once: the players' run counts add up to the accepted submissions.
  int64_t counted = 0;
  for (const auto& p : soakPlayers)
    if (auto s = store.StandingOf(kBoard, p.id)) counted += s->runs;
  std::printf("%-7s soak: accepted runs %llu, counted on the board %lld, %s\n", kind.c_str(),
              static_cast<unsigned long long>(acceptedRuns.load()), static_cast<long long>(counted),
              static_cast<uint64_t>(counted) == acceptedRuns.load() ? "none lost or doubled" : "MISMATCH");
  std::printf("%-7s soak: resident memory (kB, every 5 s):", kind.c_str());
  for (long k : rss) std::printf(" %ld", k);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"boundle-board-load: load the score server with concurrent clients"};
  size_t players = 1000000;
  int clients = 64;
  double seconds = 10;
  double soakSeconds = 0;
  int soakClients = 200;
  std::vector<std::string> stores{"sqlite", "redis"};
  std::string serverBin = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "boundle-board").string();
  app.add_option("--players", players, "players on the board before the load")->check(CLI::Range(1, 100000000));
  app.add_option("--clients", clients, "concurrent clients")->check(CLI::Range(1, 2000));
  app.add_option("--seconds", seconds, "seconds per measured phase")->check(CLI::Range(0.5, 3600.0));
  app.add_option("--soak-seconds", soakSeconds, "seconds of mixed load with rate limits (0: none)")
      ->check(CLI::Range(0.0, 36000.0));
  app.add_option("--soak-clients", soakClients, "clients of the mixed load")->check(CLI::Range(1, 2000));
  app.add_option("--server", serverBin, "the boundle-board program for the mixed load")->capture_default_str();
  app.add_option("--stores", stores, "stores to load, side by side")->delimiter(',');
  CLI11_PARSE(app, argc, argv);
  spdlog::set_level(spdlog::level::warn);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);

  for (const auto& kind : stores) {
    if (kind == "sqlite") {
      auto dir = std::filesystem::temp_directory_path() / ("boundle-load-sqlite-" + std::to_string(getpid()));
      std::filesystem::create_directories(dir);
      {
        auto store = board::OpenSqliteStore((dir / "board.sqlite").string());
        LoadOne(kind, *store, {"--db", (dir / "board.sqlite").string()}, serverBin, players, clients, seconds,
                soakSeconds, soakClients);
      }
      std::filesystem::remove_all(dir);
    } else if (kind == "redis") {
      RedisChild redis;
      if (redis.pid < 0) {
        std::fprintf(stderr, "boundle-board-load: redis-server did not start\n");
        return 1;
      }
      auto store = board::OpenRedisStore(redis.Address());
      LoadOne(kind, *store, {"--redis", redis.Address()}, serverBin, players, clients, seconds, soakSeconds,
              soakClients);
    } else {
      std::fprintf(stderr, "boundle-board-load: --stores: unknown store '%s'\n", kind.c_str());
      return 2;
    }
  }
  return 0;
}
