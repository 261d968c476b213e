/*
 * Serves a leaderboard's HTTP API on top of a BoardStore: registering players, taking in runs,
 * reading standings and achievements. Install sets up the library's routes and, on a
 * BoardPlainServer, also hands requests to ServeInLoop, which answers three routes through store
 * callbacks and returns false for the rest. Both ways share the rate limiters, the token cache,
 * the counters, the run checks and the JSON writers, so a change to the answers or the order of
 * checks in one has to be made in the other too. Refusals found by the checks travel as a thrown
 * ApiError until a handler turns them into JSON.
 */
#include "server/BoardApi.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <charconv>
#include <optional>
#include <string_view>

#include "game/ScoreRule.h"

namespace board {
namespace {

using nlohmann::json;

// A steady clock, so a change of the system's time neither refills nor drains the rate limiter's
// buckets.
double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A byte gives two lowercase digits, high half first: 0xAF becomes "af". Tokens and their hashes
// are both written this way.
std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

// A refusal: status, a stable code for programs and a message for people. Messages never carry
// the request's own text back, so nothing a client sent is echoed.
struct ApiError {
  int status;
  std::string code;
  std::string message;
  int retryAfter = 0;  // seconds, for 429
};

void Send(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The answers of the busiest routes are written directly, in the form (and key order) the JSON
// library would give them.
void AppendJsonString(std::string& out, std::string_view s) {
  // Printable ASCII needs at most a backslash before a quote or another backslash, so it is copied
  // directly. One control character, or one byte from 0x7f up, sends the whole string to the JSON
  // library.
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; })) {
    out += json(std::string(s)).dump();  // escapes, and refuses text that is not UTF-8
    return;
  }
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void AppendInt(std::string& out, int64_t n) {
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // its error code is left unread.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
}

// Both SendError and ReplyError build their bodies here, so a refusal reads the same whichever way
// served it.
void ErrorJson(std::string& out, const ApiError& e) {
  out += "{\"error\":{\"code\":";
  AppendJsonString(out, e.code);
  out += ",\"message\":";
  AppendJsonString(out, e.message);
  out += "}}";
}

// The keys stand in alphabetical order, as the JSON library's default object sorts them; a new key
// has to go in its sorted place to keep the form the same.
void StandingJson(std::string& out, int64_t playerId, std::string_view board, const Standing& s) {
  out += "{\"best_jumps\":";
  AppendInt(out, s.bestJumps);
  out += ",\"board\":";
  AppendJsonString(out, board);
  out += ",\"name\":";
  AppendJsonString(out, s.name);
  out += ",\"player_id\":";
  AppendInt(out, playerId);
  out += ",\"rank\":";
  AppendInt(out, s.rank);
  out += ",\"runs\":";
  AppendInt(out, s.runs);
  out += ",\"score\":";
  AppendInt(out, s.score);
  out += '}';
}

// run_score is what this request's jumps are worth, while duplicate and total come from the
// store's result.
void SubmitJson(std::string& out, std::string_view board, int64_t runScore, const SubmitResult& r) {
  out += "{\"board\":";
  AppendJsonString(out, board);
  out += r.duplicate ? ",\"duplicate\":true,\"run_score\":" : ",\"duplicate\":false,\"run_score\":";
  AppendInt(out, runScore);
  out += ",\"total\":";
  AppendInt(out, r.total);
  out += '}';
}

void TopJson(std::string& out, std::string_view board, int64_t players, const std::vector<Entry>& entries) {
  out += "{\"board\":";
  AppendJsonString(out, board);
  out += ",\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The comma goes before an entry and not after it, so the last one needs no special case and
    // an empty list closes as "entries":[].
    out += i == 0 ? "{\"name\":" : ",{\"name\":";
    AppendJsonString(out, e.name);
    out += ",\"player_id\":";
    AppendInt(out, e.playerId);
    out += ",\"rank\":";
    AppendInt(out, e.rank);
    out += ",\"score\":";
    AppendInt(out, e.score);
    out += '}';
  }
  out += "],\"players\":";
  AppendInt(out, players);
  out += '}';
}

void SendText(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void SendError(httplib::Response& res, const ApiError& e) {
  if (e.retryAfter > 0) res.set_header("Retry-After", std::to_string(e.retryAfter));
  std::string body;
  ErrorJson(body, e);
  SendText(res, e.status, std::move(body));
}

// A run as a client claims it, checked: what the store is asked to count.
struct RunClaim {
  std::string board;
  int32_t jumps = 0;
  std::string key;
  int64_t score = 0;
};

// The same characters as the board patterns in the routes take, plus a length limit of 64 that
// those patterns lack.
bool ValidId(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool ValidIdempotencyKey(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Names are 1 to 32 printable ASCII characters, with no space at either end.
std::optional<std::string> CheckName(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  if (s.empty() || s.size() > 32 || s.front() == ' ' || s.back() == ' ') return std::nullopt;
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; })) return std::nullopt;
  return s;
}

// Callers rely on getting an object: body.value throws a type error on any other kind of JSON,
// which would end as a 500 and not a 400. The parser is told not to throw and marks bad text as
// discarded instead.
json ParseBody(std::string_view text) {
  if (text.empty()) throw ApiError{400, "bad_request", "the request needs a JSON object body"};
  json body = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) throw ApiError{400, "bad_json", "the body is not valid JSON"};
  if (!body.is_object()) throw ApiError{400, "bad_request", "the body must be a JSON object"};
  return body;
}

// The route's pattern has matched digits only, and 18 of them stay below int64_t's limit of about
// 9.2e18, so stoll cannot overflow. A longer id is answered as a player that does not exist.
int64_t PathId(const httplib::Request& req, size_t index) {
  const std::string& s = req.matches[index];
  if (s.empty() || s.size() > 18) throw ApiError{404, "not_found", "no such player"};
  return std::stoll(s);
}

json EntryJson(const Entry& e) {
  return json{{"rank", e.rank}, {"player_id", e.playerId}, {"name", e.name}, {"score", e.score}};
}

// The form NewToken gives: 32 random bytes as 64 lowercase hex digits. Uppercase digits are
// refused.
bool IsToken(std::string_view t) {
  return t.size() == 64 && std::all_of(t.begin(), t.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// ValidId without the length limit, for picking a route; KnownBoard applies the full check later.
bool IdChars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The board's id as the server keeps it (which outlives any request).
const std::string& KnownBoard(const ServerConfig& config, std::string_view id) {
  // The id must be well formed and listed in the configuration. The returned reference points into
  // config.boards, so it stays good only while that vector is left unchanged.
  auto it = std::find(config.boards.begin(), config.boards.end(), id);
  if (!ValidId(std::string(id)) || it == config.boards.end())
    throw ApiError{404, "unknown_board", "no such leaderboard"};
  return *it;
}

// The hash of the bearer token in an Authorization header.
std::string TokenHash(std::string_view header) {
  constexpr std::string_view prefix = "Bearer ";
  if (header.substr(0, prefix.size()) != prefix) throw ApiError{401, "unauthorised", "a bearer token is required"};
  std::string_view token = header.substr(prefix.size());
  if (!IsToken(token)) throw ApiError{401, "unauthorised", "the token is not valid"};
  return BoardApi::HashToken(std::string(token));
}

void TakeToken(RateLimiter& limiter, const std::string& hash) {
  // Take gives 0 when the request may pass, otherwise the seconds to wait, which the refusal
  // carries along.
  if (int wait = limiter.Take(hash)) throw ApiError{429, "rate_limited", "too many requests for this token", wait};
}

// The checks of a submitted run, in the order its answer names the first fault.
RunClaim CheckRun(const json& body, int64_t playerId, const ServerConfig& config) {
  // A missing field comes back as a JSON null and fails its type check below, so absent and
  // wrongly typed fields get the same refusal. value returns a copy, which the const reference
  // keeps alive to the end of the function.
  const json& boardV = body.value("board", json());
  const json& jumpsV = body.value("jumps", json());
  const json& secondsV = body.value("duration_seconds", json());
  const json& keyV = body.value("idempotency_key", json());
  if (!boardV.is_string()) throw ApiError{400, "bad_board", "board must be a leaderboard id"};
  RunClaim run;
  run.board = boardV.get<std::string>();
  KnownBoard(config, run.board);
  // A number written with a fraction, such as 10.0, is a float to the parser and is refused. The
  // upper limit also makes the cast to int32_t below lossless.
  if (!jumpsV.is_number_integer() || jumpsV.get<int64_t>() < 0 || jumpsV.get<int64_t>() > 1000000)
    throw ApiError{400, "bad_jumps", "jumps must be a whole number from 0 to 1000000"};
  if (!secondsV.is_number() || !std::isfinite(secondsV.get<double>()) || secondsV.get<double>() <= 0 ||
      secondsV.get<double>() > config.maxRunSeconds)
    throw ApiError{400, "bad_duration", "duration_seconds must be a positive number of seconds, a day at most"};
  if (!keyV.is_string() || !ValidIdempotencyKey(keyV.get<std::string>()))
    throw ApiError{400, "bad_idempotency_key", "idempotency_key must be 1 to 64 letters, digits, '-' or '_'"};
  // A score sent by the client is noted in the log and otherwise unused; the one that counts is
  // calculated from the jumps at the end.
  if (body.contains("score")) LogEvent("warning", "client_score_ignored", {{"player_id", playerId}});
  run.jumps = static_cast<int32_t>(jumpsV.get<int64_t>());
  double seconds = secondsV.get<double>();
  // The + 1 lets a jump at the very start count without any time before it. If minSecondsPerJump
  // were 0.5, a run of 2.2 s would give floor(4.4) + 1 = 5, so 5 jumps pass and 6 are refused.
  if (run.jumps > static_cast<int64_t>(std::floor(seconds / config.minSecondsPerJump)) + 1) {
    LogEvent("warning", "implausible_run", {{"player_id", playerId}, {"jumps", run.jumps}, {"seconds", seconds}});
    throw ApiError{422, "implausible_run", "more jumps than the run's duration allows"};
  }
  run.key = keyV.get<std::string>();
  run.score = score_rule::CalculateScore(run.jumps);
  return run;
}

// PathId's counterpart for the loop. The result of from_chars is not looked at, so the caller must
// have run AllDigits first.
int64_t PathNumber(std::string_view s) {
  if (s.empty() || s.size() > 18) throw ApiError{404, "not_found", "no such player"};
  int64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

}  // namespace

void LogEvent(const char* level, const std::string& event, const json& fields) {
  // Fields that are not an object are dropped, and the three keys set below overwrite any of the
  // same name.
  json line = fields.is_object() ? fields : json::object();
  char stamp[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills a tm of this call's own, so several threads can log at once.
  gmtime_r(&t, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  line["time"] = stamp;
  line["level"] = level;
  line["event"] = event;
  // Fields may hold a request's path. Bytes that are not UTF-8 are replaced, since the default
  // handling would throw out of the logging call.
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  if (std::string_view(level) == "error")
    spdlog::error("{}", text);
  else if (std::string_view(level) == "warning")
    spdlog::warn("{}", text);
  else if (std::string_view(level) == "debug")
    spdlog::debug("{}", text);
  else
    spdlog::info("{}", text);
}

// A token bucket per key: it refills by rate_ tokens a second up to burst_, and a request that
// passes takes one. Returns 0 to let the request pass, or the whole seconds until a token is
// there. A rate of zero or less turns the limit off.
int RateLimiter::Take(const std::string& key) {
  if (rate_ <= 0) return 0;
  // The key's hash picks the shard, so a key is always guarded by the same mutex while other
  // shards go on working.
  Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
  double now = MonotonicSeconds();
  std::lock_guard lock(shard.mu);
  // Now and then, forget buckets that have been full for a minute: they would start full anyway.
  if (++shard.ops % 1024 == 0 || shard.buckets.size() > 100000) {
    for (auto it = shard.buckets.begin(); it != shard.buckets.end();)
      it = now - it->second.last > 60.0 ? shard.buckets.erase(it) : std::next(it);
  }
  auto [it, fresh] = shard.buckets.try_emplace(key, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh) {
    // The refill is worked out on demand from the time since the last call, so no timer is needed.
    // A refused call keeps the fraction of a token gathered so far.
    b.tokens = std::min(burst_, b.tokens + (now - b.last) * rate_);
    b.last = now;
  }
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return 0;
  }
  // With 0.5 tokens and a rate of 0.25 a second, the missing half takes 2 s. At least 1 is
  // returned, as 0 would mean that the request may pass.
  return std::max(1, static_cast<int>(std::ceil((1.0 - b.tokens) / rate_)));
}

// Returns a copy made under the lock, so the player stays usable after Put has cleared the shard.
std::optional<Player> TokenCache::Find(const std::string& hash) {
  Shard& s = shards_[std::hash<std::string>{}(hash) % kShards];
  std::lock_guard lock(s.mu);
  auto it = s.players.find(hash);
  if (it == s.players.end()) return std::nullopt;
  return it->second;
}

void TokenCache::Put(const std::string& hash, const Player& player) {
  Shard& s = shards_[std::hash<std::string>{}(hash) % kShards];
  std::lock_guard lock(s.mu);
  // A full shard is emptied whole, which bounds the memory without tracking use; dropped tokens
  // are looked up in the store again. The emplace below leaves an entry that is already there as
  // it is.
  if (s.players.size() >= kPerShard) s.players.clear();
  s.players.emplace(hash, player);
}

// The limiters read config_ and not the parameter, which has been moved from by then; for this,
// config_ must stay declared before them in the class.
BoardApi::BoardApi(BoardStore& store, ServerConfig config)
    : store_(store),
      config_(std::move(config)),
      perToken_(config_.tokenRate, config_.tokenBurst),
      perAddress_(config_.addressRate, config_.addressBurst) {}

std::string BoardApi::NewToken() {
  unsigned char bytes[32];
  // RAND_bytes reports success with 1. On failure no token is made, and the route wrapper turns
  // the StoreError into a 503.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw StoreError("no random source for tokens");
  return Hex(bytes, sizeof bytes);
}

// SHA-256 as 64 hex digits. The store and the cache are keyed by this hash and not by the token,
// so changing how it is computed would make the tokens already registered unknown.
std::string BoardApi::HashToken(const std::string& token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(token.data(), token.size(), digest, &n, EVP_sha256(), nullptr);
  return Hex(digest, n);
}

// The handlers set here hold a pointer to this object, so it must outlive the server's use of
// them. The local helper lambdas are copied into the routes because they end with Install.
void BoardApi::Install(httplib::Server& server) {
  if (auto* plain = dynamic_cast<BoardPlainServer*>(&server)) {
    plain->SetLoops(config_.loops);
    plain->SetLoopHandler(
        [this](const LoopRequest& req, LoopStore& store, const LoopReply& reply) {
          return ServeInLoop(req, store, reply);
        },
        [this](LoopIo& io) {
          // When the store opens no loop store of its own, an OffloadingLoopStore built on the
          // same store takes its place.
          auto own = store_.OpenLoopStore(io);
          return own ? std::move(own) : OffloadingLoopStore(store_, io);
        });
  }
  server.set_payload_max_length(config_.maxBodyBytes);
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  server.new_task_queue = [n = config_.threads] { return new httplib::ThreadPool(n); };

  // Every request: the per-address limit first, so a flood costs the store nothing.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    stats_.requests.fetch_add(1, std::memory_order_relaxed);
    // The health check is counted but not limited, so a monitor gets its answer even from an
    // address that has used up its requests.
    if (req.path == "/healthz") return httplib::Server::HandlerResponse::Unhandled;
    if (int wait = perAddress_.Take(req.remote_addr)) {
      stats_.limited.fetch_add(1, std::memory_order_relaxed);
      SendError(res, {429, "rate_limited", "too many requests from this address", wait});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Statuses the library answers by itself (unknown route, body too large) get a JSON body too.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The library calls this for error statuses in general, so refusals sent by the routes pass
    // through here too; a body already written is kept.
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404:
        SendError(res, {404, "not_found", "no such resource"});
        break;
      case 413:
        SendError(res, {413, "too_large", "the request body is too large"});
        break;
      default:
        SendError(res, {res.status, "error", "the request could not be served"});
    }
  });

  // Takes what the route wrapper lets through, which handles ApiError and StoreError only. The
  // exception's text goes to the log, and the client gets a fixed message.
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      LogEvent("error", "request_failed", {{"path", req.path}, {"what", e.what()}});
    } catch (...) {
      LogEvent("error", "request_failed", {{"path", req.path}});
    }
    SendError(res, {500, "internal", "the server failed to answer"});
  });

  // Wraps a route: turns refusals and store failures into JSON answers.
  auto route = [this](auto body) {
    return [this, body](const httplib::Request& req, httplib::Response& res) {
      try {
        body(req, res);
      } catch (const ApiError& e) {
        // A 429 thrown in a route raises both refused and limited, while one from the pre-routing
        // handler raises limited alone. ServeInLoop counts the same way.
        stats_.refused.fetch_add(1, std::memory_order_relaxed);
        if (e.status == 429) stats_.limited.fetch_add(1, std::memory_order_relaxed);
        SendError(res, e);
      } catch (const StoreError& e) {
        LogEvent("error", "store_failed", {{"path", req.path}, {"what", e.what()}});
        SendError(res, {503, "store_unavailable", "the score store is not answering; try again later"});
      }
    };
  };

  auto knownBoard = [this](const std::string& id) { KnownBoard(config_, id); };

  // The token's player, who must be the player named in the path.
  auto authorise = [this](const httplib::Request& req, int64_t pathPlayer) {
    std::string hash = TokenHash(req.get_header_value("Authorization"));
    // The limit is taken before any lookup, so a well-formed but unknown token is held back too.
    // Only tokens the store knows are cached; an unknown one asks the store on each request the
    // limit lets through.
    TakeToken(perToken_, hash);
    auto player = tokens_.Find(hash);
    if (!player) {
      player = store_.PlayerByTokenHash(hash);
      if (!player) throw ApiError{401, "unauthorised", "the token is not known"};
      tokens_.Put(hash, *player);
    }
    if (player->id != pathPlayer) throw ApiError{403, "forbidden", "the token belongs to another player"};
    return *player;
  };

  server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    try {
      // This route goes without the wrapper: a failed check is the answer itself, a 503 that still
      // names the store's kind, and not an error to log.
      store_.Check();
      Send(res, 200, json{{"status", "ok"}, {"store", store_.Kind()}, {"requests", stats_.requests.load()}});
    } catch (const std::exception&) {
      Send(res, 503, json{{"status", "store unavailable"}, {"store", store_.Kind()}});
    }
  });

  server.Post("/v1/players", route([this](const httplib::Request& req, httplib::Response& res) {
    json body = ParseBody(req.body);
    auto name = CheckName(body.value("name", json()));
    if (!name) throw ApiError{400, "bad_name", "name must be 1 to 32 printable characters"};
    std::string token = NewToken();
    // The store is given the hash alone; the token itself goes out in this answer and is not
    // logged.
    int64_t id = store_.CreatePlayer(*name, HashToken(token));
    LogEvent("info", "player_registered", {{"player_id", id}});
    Send(res, 201, json{{"player_id", id}, {"name", *name}, {"token", token}});
  }));

  server.Post(R"(/v1/players/(\d+)/runs)", route([this, authorise](const httplib::Request& req,
                                                                      httplib::Response& res) {
    int64_t playerId = PathId(req, 1);
    Player player = authorise(req, playerId);
    RunClaim run = CheckRun(ParseBody(req.body), playerId, config_);
    // A run the store reports as a duplicate is still answered with 200 and the total, so a client
    // that missed the first answer can send the same key again.
    SubmitResult r = store_.SubmitRun(run.board, player.id, run.key, run.score, run.jumps);
    (r.duplicate ? stats_.duplicates : stats_.accepted).fetch_add(1, std::memory_order_relaxed);
    std::string body;
    SubmitJson(body, run.board, run.score, r);
    SendText(res, 200, std::move(body));
  }));

  server.Get(R"(/v1/players/(\d+)/boards/([a-z0-9_]+))", route([this, knownBoard](const httplib::Request& req,
                                                                                  httplib::Response& res) {
    int64_t playerId = PathId(req, 1);
    std::string boardId = req.matches[2];
    knownBoard(boardId);
    // One store call answers a player with a score; only a refusal asks which refusal it is.
    auto s = store_.StandingOf(boardId, playerId);
    if (!s) {
      if (!store_.PlayerById(playerId)) throw ApiError{404, "not_found", "no such player"};
      throw ApiError{404, "no_score", "the player has no score on this board"};
    }
    std::string body;
    StandingJson(body, playerId, boardId, *s);
    SendText(res, 200, std::move(body));
  }));

  auto intParam = [](const httplib::Request& req, const char* name, int64_t def, int64_t lo, int64_t hi) {
    // The default is returned without the range check. A sign is not a digit, so -1 is refused as
    // not a whole number and does not reach the range message.
    if (!req.has_param(name)) return def;
    std::string v = req.get_param_value(name);
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), ::isdigit))
      throw ApiError{400, "bad_parameter", std::string(name) + " must be a whole number"};
    int64_t n = std::stoll(v);
    if (n < lo || n > hi)
      throw ApiError{400, "bad_parameter",
                     std::string(name) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi)};
    return n;
  };

  server.Get(R"(/v1/boards/([a-z0-9_]+)/top)", route([this, knownBoard, intParam](const httplib::Request& req,
                                                                                  httplib::Response& res) {
    std::string boardId = req.matches[1];
    knownBoard(boardId);
    int64_t n = intParam(req, "n", 10, 1, 100);
    int64_t players = 0;
    auto entries = store_.Range(boardId, 1, static_cast<int>(n), &players);
    std::string body;
    TopJson(body, boardId, players, entries);
    SendText(res, 200, std::move(body));
  }));

  // The rows around a position, or around a player's own row.
  server.Get(R"(/v1/boards/([a-z0-9_]+)/around)", route([this, knownBoard, intParam](const httplib::Request& req,
                                                                                     httplib::Response& res) {
    std::string boardId = req.matches[1];
    knownBoard(boardId);
    int64_t radius = intParam(req, "radius", 5, 0, 50);
    int64_t position = 0;
    if (req.has_param("player")) {
      // The player parameter wins when rank is given as well. The default of 0 is not used here,
      // because the parameter is known to be present.
      auto pos = store_.PositionOf(boardId, intParam(req, "player", 0, 1, INT64_MAX / 2));
      if (!pos) throw ApiError{404, "no_score", "the player has no score on this board"};
      position = *pos;
    } else {
      position = intParam(req, "rank", 1, 1, INT64_MAX / 2);
    }
    // The window is cut at the top of the board, not moved down: position 3 with radius 5 starts
    // at 1 and asks for 3 + 5 - 1 + 1 = 8 rows, while position 10 starts at 5 and asks for 11.
    int64_t from = std::max<int64_t>(1, position - radius);
    json entries = json::array();
    for (const auto& e : store_.Range(boardId, from, static_cast<int>(position + radius - from + 1)))
      entries.push_back(EntryJson(e));
    Send(res, 200, json{{"board", boardId}, {"entries", entries}});
  }));

  server.Post(R"(/v1/players/(\d+)/achievements)", route([this, authorise](const httplib::Request& req,
                                                                             httplib::Response& res) {
    int64_t playerId = PathId(req, 1);
    // Called for its refusals; the player it returns is the one in the path, so the result is not
    // kept.
    authorise(req, playerId);
    json body = ParseBody(req.body);
    const json& idV = body.value("achievement", json());
    if (!idV.is_string() || !ValidId(idV.get<std::string>()) ||
        std::find(config_.achievements.begin(), config_.achievements.end(), idV.get<std::string>()) ==
            config_.achievements.end())
      throw ApiError{400, "unknown_achievement", "achievement must be one of this game's achievement ids"};
    bool fresh = store_.UnlockAchievement(playerId, idV.get<std::string>());
    Send(res, 200, json{{"achievement", idV.get<std::string>()}, {"newly_unlocked", fresh}});
  }));

  server.Get(R"(/v1/players/(\d+)/achievements)", route([this](const httplib::Request& req, httplib::Response& res) {
    int64_t playerId = PathId(req, 1);
    // Asked first so that an unknown player gets a 404 and not an empty list.
    if (!store_.PlayerById(playerId)) throw ApiError{404, "not_found", "no such player"};
    json list = json::array();
    for (const auto& [id, at] : store_.Achievements(playerId)) list.push_back(json{{"id", id}, {"unlocked_at", at}});
    Send(res, 200, json{{"player_id", playerId}, {"achievements", list}});
  }));
}

namespace {

// An answer's body is written here, on the loop's thread, and copied out by the reply.
std::string& AnswerBuffer() {
  // One string per thread, reused: calling again wipes the previous body. That is also what drops
  // a half-written answer when ReplyError takes over after a throw.
  thread_local std::string buffer;
  buffer.clear();
  return buffer;
}

void ReplyError(const LoopReply& reply, const ApiError& e) {
  std::string& body = AnswerBuffer();
  ErrorJson(body, e);
  reply({e.status, body, e.retryAfter});
}

// A store call that failed, answered as the library's way answers it.
void ReplyFailure(const LoopReply& reply, const std::string& path, const std::string& error, bool internal) {
  // The flag chooses between a fault inside the server, a 500, and a store that is not answering,
  // a 503. The error text stays in the log in both cases.
  if (internal) {
    LogEvent("error", "request_failed", {{"path", path}, {"what", error}});
    ReplyError(reply, {500, "internal", "the server failed to answer"});
  } else {
    LogEvent("error", "store_failed", {{"path", path}, {"what", error}});
    ReplyError(reply, {503, "store_unavailable", "the score store is not answering; try again later"});
  }
}

// Runs the part of an answer that comes after a store call: a fault in it is answered as the
// library's way answers one, and never leaves the loop.
// `path` makes the request's path for the log line.
template <class P, class F>
void Finish(const LoopReply& reply, P&& path, F&& finish) {
  // The path is made only when there is something to log, so a good answer builds no string for
  // it.
  try {
    finish();
  } catch (const std::exception& e) {
    LogEvent("error", "request_failed", {{"path", path()}, {"what", e.what()}});
    ReplyError(reply, {500, "internal", "the server failed to answer"});
  }
}

}  // namespace

// Returns false when the request is left to the library, with nothing counted or sent, and true
// when an answer has been sent or a store callback is to send it. The callbacks must not depend on
// this call still running: they capture copies, or references to board ids held in config_, and no
// views into req.
bool BoardApi::ServeInLoop(const LoopRequest& req, LoopStore& store, const LoopReply& reply) {
  // Which route, decided without touching anything: a request this does not serve goes the
  // library's way as if it had never been here.
  enum class Route { kStanding, kTop, kSubmit } route;
  std::string_view path = req.path, idText, board;
  int64_t n = 10;
  std::string tokenHash;
  std::optional<Player> tokenPlayer;
  if (path.substr(0, 12) == "/v1/players/") {
    path.remove_prefix(12);
    size_t slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    idText = path.substr(0, slash);
    // For "/v1/players/42/runs", idText is "42" and rest is "/runs", its slash kept for the
    // comparisons below.
    std::string_view rest = path.substr(slash);
    if (!AllDigits(idText)) return false;
    if (req.method == "GET" && rest.substr(0, 8) == "/boards/" && IdChars(rest.substr(8)) && req.query.empty()) {
      route = Route::kStanding;
      board = rest.substr(8);
    } else if (req.method == "POST" && rest == "/runs") {
      // Served here only for a token this server knows already; the library's way looks up others.
      std::string_view header = req.authorization;
      if (header.substr(0, 7) != "Bearer " || !IsToken(header.substr(7))) return false;
      tokenHash = HashToken(std::string(header.substr(7)));
      // This is a copy, so the id check further down still works if the cache shard is cleared in
      // between. The cache is filled by authorise, which is why a token not seen before goes the
      // library's way first.
      tokenPlayer = tokens_.Find(tokenHash);
      if (!tokenPlayer) return false;
      route = Route::kSubmit;
    } else {
      return false;
    }
  } else if (path.substr(0, 11) == "/v1/boards/") {
    path.remove_prefix(11);
    size_t slash = path.find('/');
    if (slash == std::string_view::npos || path.substr(slash) != "/top" || req.method != "GET") return false;
    board = path.substr(0, slash);
    if (!IdChars(board)) return false;
    if (!req.query.empty()) {
      // Six characters leave room for four digits, so the number cannot overflow. A value such as
      // 500 is still taken here and refused below; other or longer queries go to the library's
      // parser.
      if (req.query.substr(0, 2) != "n=" || !AllDigits(req.query.substr(2)) || req.query.size() > 6) return false;
      std::from_chars(req.query.data() + 2, req.query.data() + req.query.size(), n);
    }
    route = Route::kTop;
  } else {
    return false;
  }

  // The same steps as the library's way: the per-address limit first, then the route's checks.
  stats_.requests.fetch_add(1, std::memory_order_relaxed);
  if (int wait = perAddress_.Take(req.remoteAddr)) {
    stats_.limited.fetch_add(1, std::memory_order_relaxed);
    ReplyError(reply, {429, "rate_limited", "too many requests from this address", wait});
    return true;
  }
  try {
    switch (route) {
      case Route::kStanding: {
        int64_t playerId = PathNumber(idText);
        // The stored id and not the view into the request, because the callback below holds on to
        // this reference.
        const std::string& boardId = KnownBoard(config_, board);
        store.StandingOf(boardId, playerId,
                         [this, reply, playerId, &boardId](StoreOutcome<LoopStore::StandingAnswer>&& o) {
                           auto path = [&] { return "/v1/players/" + std::to_string(playerId) + "/boards/" + boardId; };
                           if (!o.ok()) return ReplyFailure(reply, path(), o.error, o.internal);
                           Finish(reply, path, [&] {
                             // One store answer carries both the standing and whether the player
                             // exists, so telling the two 404s apart needs no second call.
                             if (!o.value->standing) {
                               stats_.refused.fetch_add(1, std::memory_order_relaxed);
                               ReplyError(reply, o.value->playerExists
                                                     ? ApiError{404, "no_score", "the player has no score on this board"}
                                                     : ApiError{404, "not_found", "no such player"});
                               return;
                             }
                             std::string& body = AnswerBuffer();
                             StandingJson(body, playerId, boardId, *o.value->standing);
                             reply({200, body});
                           });
                         });
        return true;
      }
      case Route::kTop: {
        const std::string& boardId = KnownBoard(config_, board);
        if (n < 1 || n > 100) throw ApiError{400, "bad_parameter", "n must be from 1 to 100"};
        store.Range(boardId, 1, static_cast<int>(n), [reply, &boardId](StoreOutcome<RangeRows>&& o) {
          auto path = [&] { return "/v1/boards/" + boardId + "/top"; };
          if (!o.ok()) return ReplyFailure(reply, path(), o.error, o.internal);
          Finish(reply, path, [&] {
            std::string& body = AnswerBuffer();
            TopJson(body, boardId, o.value->players, o.value->entries);
            reply({200, body});
          });
        });
        return true;
      }
      case Route::kSubmit: {
        int64_t playerId = PathNumber(idText);
        // The same order as the library's way: the limit, then whose token it is, then the body. A
        // request with several faults so gets the same refusal either way.
        TakeToken(perToken_, tokenHash);
        if (tokenPlayer->id != playerId) throw ApiError{403, "forbidden", "the token belongs to another player"};
        RunClaim run = CheckRun(ParseBody(req.body), playerId, config_);
        // CheckRun has accepted this board already. It is looked up again because run ends with
        // this block, while the callback needs an id that stays; the score is copied into the
        // callback for the same reason.
        const std::string& boardId = KnownBoard(config_, run.board);
        store.SubmitRun(boardId, playerId, run.key, run.score, run.jumps,
                        [this, reply, playerId, &boardId, score = run.score](StoreOutcome<SubmitResult>&& o) {
                          auto path = [&] { return "/v1/players/" + std::to_string(playerId) + "/runs"; };
                          if (!o.ok()) return ReplyFailure(reply, path(), o.error, o.internal);
                          (o.value->duplicate ? stats_.duplicates : stats_.accepted)
                              .fetch_add(1, std::memory_order_relaxed);
                          // The run has been counted by now, so a fault in writing the answer does
                          // not lose it from the counters.
                          Finish(reply, path, [&] {
                            std::string& body = AnswerBuffer();
                            SubmitJson(body, boardId, score, *o.value);
                            reply({200, body});
                          });
                        });
        return true;
      }
    }
  } catch (const ApiError& e) {
    // Covers what is thrown by the checks and by starting the store call; faults while a callback
    // writes its answer are caught by Finish.
    stats_.refused.fetch_add(1, std::memory_order_relaxed);
    if (e.status == 429) stats_.limited.fetch_add(1, std::memory_order_relaxed);
    ReplyError(reply, e);
  } catch (const std::exception& e) {
    LogEvent("error", "request_failed", {{"path", std::string(req.path)}, {"what", e.what()}});
    ReplyError(reply, {500, "internal", "the server failed to answer"});
  }
  // True after a refusal as well: the answer is out, and false would pass an already answered
  // request on to the library.
  return true;
}

}  // namespace board
