// The score server's HTTP API, version 1: players register for a token, submit runs as jump
// counts (the server scores them with the game's own rule), and read boards, ranks and
// achievements. Every answer is JSON; every refusal names what was wrong with a status code.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/BoardHttpServer.h"
#include "server/BoardStore.h"

namespace board {

struct ServerConfig {
  std::vector<std::string> boards{"leaderboard_jump_leaders"};
  std::vector<std::string> achievements{"achievement_first_5_jumps", "achievement_first_10_jumps",
                                        "achievement_first_20_jumps"};
  // A jump is a bounce of about 1.2 s in the air; a run claiming more than one jump per this many
  // seconds of play is refused.
  double minSecondsPerJump = 0.8;
  double maxRunSeconds = 24 * 3600.0;
  size_t maxBodyBytes = 4096;
  // Requests per second and burst, per token and per client address; 0 switches a limit off.
  double tokenRate = 5, tokenBurst = 20;
  double addressRate = 200, addressBurst = 400;
  // Threads for requests that wait on the store or are served the library's way (and, over
  // HTTPS, one per open connection).
  size_t threads = 256;
  // Event-loop threads of the plain-HTTP server; 0 picks from the core count.
  int loops = 0;
};

// Token buckets by key. Keys idle for a minute are forgotten, so memory stays bounded.
class RateLimiter {
 public:
  RateLimiter(double ratePerSecond, double burst) : rate_(ratePerSecond), burst_(burst) {}
  // 0 when the request may go on; otherwise the whole seconds to wait before the next one.
  int Take(const std::string& key);

 private:
  struct Bucket {
    double tokens;
    double last;
  };
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Bucket> buckets;
    uint32_t ops = 0;
  };
  double rate_, burst_;
  Shard shards_[kShards];
};

// Players by token hash, remembered after the first lookup: a token never changes owner, so a
// request needs no store round trip to know who sent it. Bounded: a full cache starts over.
class TokenCache {
 public:
  std::optional<Player> Find(const std::string& hash);
  void Put(const std::string& hash, const Player& player);

 private:
  static constexpr size_t kShards = 16;
  static constexpr size_t kPerShard = 8192;
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Player> players;
  };
  Shard shards_[kShards];
};

// Counters for /healthz and the closing log line.
struct ServerStats {
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> duplicates{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> limited{0};
};

class BoardApi {
 public:
  BoardApi(BoardStore& store, ServerConfig config);
  void Install(httplib::Server& server);
  ServerStats& Stats() { return stats_; }

  // Serves in the event loop what it can: rank lookups, top lists and submissions of a known
  // token. The answers are the same bytes as the library's way gives.
  bool ServeInLoop(const LoopRequest& req, LoopStore& store, const LoopReply& reply);

  // A fresh random token (256 bits, hex) and the hash the store keeps instead of it.
  static std::string NewToken();
  static std::string HashToken(const std::string& token);

 private:
  BoardStore& store_;
  ServerConfig config_;
  RateLimiter perToken_;
  RateLimiter perAddress_;
  TokenCache tokens_;
  ServerStats stats_;
};

// One structured log line: a JSON object with the time, the level and the given fields.
void LogEvent(const char* level, const std::string& event, const nlohmann::json& fields = nlohmann::json::object());

}  // namespace board
