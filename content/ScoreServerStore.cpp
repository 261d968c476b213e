/*
 * Carries results to the score server over HTTP and fetches boards and achievements from it, using
 * two threads that live as long as the store. Submitting appends to outbox_ and wakes SendLoop,
 * which registers the player if needed, posts the front entry and removes it once it is accepted
 * or refused for good. Loading queues a job for ReadLoop, which posts the result to the main
 * thread. mu_ guards the outbox, the identity and stopping_, while readMu_ guards the job queue,
 * and neither is held during a request.
 */
#include "content/ScoreServerStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "engine/Web.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The outbox limit is applied in Add. The file limit, 4 << 20 or 4,194,304 bytes, applies to each
// file LoadFiles reads.
constexpr size_t kMaxOutbox = 10000;
constexpr size_t kMaxFileBytes = 4u << 20;

// Four 32-bit draws give eight hex digits each, 32 in all, lowest digit first: 0x1234abcd becomes
// "dcba4321".
std::string RandomKey() {
  std::random_device rd;
  static const char* digits = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int j = 0; j < 8; ++j, v >>= 4) key += digits[v & 15];
  }
  return key;
}

// The server takes 1 to 32 printable ASCII characters with no space at either end.
std::string ServerName(const std::string& name) {
  // Works on bytes, so a two-byte UTF-8 letter becomes two underscores. The cut to 32 comes before
  // the trimming, because cutting afterwards could leave a space at the end again. A name of
  // nothing but spaces ends up as "player".
  std::string out;
  for (unsigned char c : name)
    if (out.size() < 32) out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '_';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out.empty() ? "player" : out;
}

// Blocks until the request ends, so it is called only from the sender and reader threads. An empty
// body or token leaves out its header, as in the reads, which send neither.
engine::Web::Response Call(const std::string& method, const std::string& url, const std::string& body,
                           const std::string& token, double timeout) {
  engine::Web::Request req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.timeoutSeconds = timeout;
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  return engine::Web::Send(req);
}

}  // namespace

// Trailing slashes go first, because the address is joined to paths starting with "/" and is
// compared with the one saved in player.json. An empty dataDir leaves folder_ empty, and then the
// outbox and identity live in memory only.
ScoreServerStore::ScoreServerStore(const std::filesystem::path& dataDir, Options options)
    : folder_(dataDir.empty() ? std::filesystem::path() : dataDir / kFolder), options_(std::move(options)) {
  while (!options_.address.empty() && options_.address.back() == '/') options_.address.pop_back();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // The token is a password: the folder is the player's own.
    ::chmod(folder_.c_str(), 0700);
    LoadFiles();
  }
  // The threads start last, when the saved outbox and identity are loaded, so the sender begins
  // with the results of the earlier session.
  sender_ = std::thread([this] { SendLoop(); });
  reader_ = std::thread([this] { ReadLoop(); });
}

// The flush has to come before stopping_ is set, as it relies on the sender still working. Joining
// then waits for a request already under way. Entries still unsent stay in outbox.json for the
// next start, if there is a folder.
ScoreServerStore::~ScoreServerStore() {
  // A reachable server gets a moment to take what is left; an unreachable one is not waited for.
  if (Pending() > 0 && !unreachable_ && options_.flushOnCloseSeconds > 0) WaitUntilSent(options_.flushOnCloseSeconds);
  {
    std::lock_guard lock(mu_);
    // Set under mu_ so that the sender cannot test its condition, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  closing_ = true;
  changed_.notify_all();
  {
    std::lock_guard lock(readMu_);
    // ReadLoop ends only when its queue is empty, so clearing it spares the closing game the
    // waiting reads. The callbacks of the dropped jobs are not called.
    reads_.clear();
  }
  readChanged_.notify_all();
  sender_.join();
  reader_.join();
}

void ScoreServerStore::LoadFiles() {
  auto load = [&](const char* name) -> std::optional<json> {
    std::string text, why;
    auto path = folder_ / name;
    auto r = engine::ReadRegularFile(path, kMaxFileBytes, &text, &why);
    if (r == engine::FileRead::Missing) return std::nullopt;
    // Parsing is told not to throw, and a failed read is turned into the same discarded value, so
    // one test below covers both. A missing file is normal on a first start and is not reported.
    json doc = r == engine::FileRead::Ok ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
    if (doc.is_discarded() || !doc.is_object()) {
      std::filesystem::path aside;
      std::string asideWhy;
      engine::Files::SetAside(path, &aside, &asideWhy);
      engine::Log::Error("{}: not a score-server file ({}); kept aside as {}", path.string(),
                         why.empty() ? "damaged" : why, aside.filename().string());
      return std::nullopt;
    }
    return doc;
  };

  std::lock_guard lock(mu_);
  // An identity belongs to the server it was made on: another address registers afresh.
  if (auto id = load("player.json")) {
    // If one of these tests fails, identity_ stays empty and the sender registers a new player
    // before its first send.
    if (id->value("server", "") == options_.address && id->value("player_id", int64_t{0}) > 0 &&
        id->value("token", "").size() == 64)
      identity_ = Identity{(*id)["player_id"].get<int64_t>(), (*id)["token"].get<std::string>()};
  }
  if (auto box = load("outbox.json")) {
    // Indexing a missing "entries" yields null, which fails the array test and leaves the outbox
    // empty.
    const json& entries = (*box)["entries"];
    if (entries.is_array()) {
      for (const auto& e : entries) {
        if (!e.is_object()) continue;
        Entry x;
        x.kind = e.value("kind", "");
        x.board = e.value("board", "");
        x.jumps = e.value("jumps", 0);
        x.seconds = e.value("seconds", 0.0);
        x.key = e.value("key", "");
        x.achievement = e.value("achievement", "");
        x.playerName = e.value("player", "");
        // A run needs its key, since that is what lets the server recognise a resend. Entries
        // failing these tests are not queued, so they vanish from the file at the next save.
        bool run = x.kind == "run" && !x.board.empty() && !x.key.empty() && x.jumps >= 0;
        bool achievement = x.kind == "achievement" && !x.achievement.empty();
        if (run || achievement) outbox_.push_back(std::move(x));
      }
    }
    if (!outbox_.empty())
      engine::Log::Info("Score server: {} result(s) from an earlier session wait to be sent", outbox_.size());
  }
}

// Rewrites the whole file from outbox_, which remains the authority when the write fails. Each
// kind stores only its own fields; LoadFiles fills the others with defaults.
void ScoreServerStore::SaveOutbox() {
  if (folder_.empty()) return;
  json entries = json::array();
  for (const auto& e : outbox_) {
    json x{{"kind", e.kind}, {"player", e.playerName}};
    if (e.kind == "run") {
      x["board"] = e.board;
      x["jumps"] = e.jumps;
      x["seconds"] = e.seconds;
      x["key"] = e.key;
    } else {
      x["achievement"] = e.achievement;
    }
    entries.push_back(std::move(x));
  }
  std::string why;
  if (!engine::Files::WriteAtomically(folder_ / "outbox.json", json{{"entries", entries}}.dump(1), &why))
    engine::Log::Warning("Score server: cannot keep the outbox on disk ({}); it is kept in memory", why);
}

void ScoreServerStore::Add(Entry e) {
  {
    std::lock_guard lock(mu_);
    if (outbox_.size() >= kMaxOutbox) {
      engine::Log::Warning("Score server: the outbox holds {} results; the oldest is dropped", outbox_.size());
      // The entry dropped may be the very one the sender is posting at this moment, which is why
      // SendLoop compares the front before it removes anything.
      outbox_.pop_front();
    }
    outbox_.push_back(std::move(e));
    SaveOutbox();
  }
  // Wakes all waiters because the sender and WaitUntilSent share this condition variable; waking
  // just one could pick the wrong thread.
  changed_.notify_all();
}

void ScoreServerStore::SubmitScore(const std::string&, const PlayerProfile&, int64_t, std::function<void(bool)> done) {
  // The server adds up the runs it scored itself; a total from the game is never sent.
  if (done) done(true);
}

void ScoreServerStore::SubmitRun(const std::string& leaderboardId, const PlayerProfile& player, int32_t jumps,
                                 double seconds) {
  Entry e;
  e.kind = "run";
  e.board = leaderboardId;
  // Values below the range are raised: -3 jumps become 0, and a duration of 0 becomes 0.001
  // seconds.
  e.jumps = std::max(0, jumps);
  e.seconds = std::max(seconds, 0.001);
  // Made once per run and saved with it, so every retry, even after a restart, carries the same
  // key.
  e.key = RandomKey();
  e.playerName = player.name;
  Add(std::move(e));
}

void ScoreServerStore::UnlockAchievement(const PlayerProfile& player, const std::string& achievementId,
                                         std::function<void(bool)> done) {
  Entry e;
  e.kind = "achievement";
  e.achievement = achievementId;
  e.playerName = player.name;
  Add(std::move(e));
  // Kept in the outbox: it is as good as reported.
  if (done) done(true);
}

size_t ScoreServerStore::Pending() const {
  std::lock_guard lock(mu_);
  return outbox_.size();
}

// Returns true at once when the outbox is already empty and false when the time runs out. Empty
// does not prove acceptance, since refused entries are removed too.
bool ScoreServerStore::WaitUntilSent(double seconds) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return outbox_.empty(); });
}

// Hands out a copy, so callers can use the id and token during a request without holding mu_.
std::optional<ScoreServerStore::Identity> ScoreServerStore::CurrentIdentity() const {
  std::lock_guard lock(mu_);
  return identity_;
}

// The file goes too, or the next start would load the rejected token again.
void ScoreServerStore::ForgetIdentity() {
  std::lock_guard lock(mu_);
  identity_.reset();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove(folder_ / "player.json", ec);
}

// Only the sender thread calls this, so two registrations cannot overlap. On failure identity_
// stays empty and the caller backs off.
bool ScoreServerStore::EnsureIdentity(const std::string& name) {
  if (CurrentIdentity()) return true;
  auto r = Call("POST", options_.address + "/v1/players", json{{"name", ServerName(name)}}.dump(), "",
                options_.timeoutSeconds);
  json body = json::parse(r.body, nullptr, false);
  // The object test must precede the indexing, which throws on other JSON types such as arrays. A
  // missing field reads as null and fails its type test.
  if (r.status != 201 || !body.is_object() || !body["player_id"].is_number_integer() ||
      !body["token"].is_string()) {
    engine::Log::Warning("Score server: cannot register the player ({})",
                         r.error.empty() ? "status " + std::to_string(r.status) : r.error);
    return false;
  }
  Identity id{body["player_id"].get<int64_t>(), body["token"].get<std::string>()};
  std::string why;
  if (folder_.empty()) {
    std::lock_guard lock(mu_);
    identity_ = id;
    return true;
  }
  json file{{"server", options_.address}, {"player_id", id.playerId}, {"token", id.token}};
  // A failed write only costs persistence: the identity below still serves for this session.
  if (!engine::Files::WriteAtomically(folder_ / "player.json", file.dump(1), &why))
    engine::Log::Warning("Score server: cannot keep the player's registration ({})", why);
  ::chmod((folder_ / "player.json").c_str(), 0600);
  std::lock_guard lock(mu_);
  identity_ = id;
  engine::Log::Info("Score server: registered as player {}", id.playerId);
  return true;
}

// Handles one entry at a time, oldest first, so a result that must be retried holds back those
// behind it. With the default options the back-off runs 1, 2, 4, 8, 16, 32 and then 60 seconds.
void ScoreServerStore::SendLoop() {
  double backoff = options_.firstRetrySeconds;
  auto nextAttempt = Clock::now();
  std::mt19937 jitter(std::random_device{}());
  for (;;) {
    Entry e;
    {
      std::unique_lock lock(mu_);
      // The first wait sits out the retry delay and ends early only for closing, so a new result
      // does not cut the back-off short. The second sleeps until there is something to send.
      changed_.wait_until(lock, nextAttempt, [&] { return stopping_; });
      changed_.wait(lock, [&] { return stopping_ || !outbox_.empty(); });
      if (stopping_) return;
      // Copied, not removed: the entry stays in memory and on disk until the server has answered
      // for it.
      e = outbox_.front();
    }
    auto retryLater = [&](double seconds) {
      nextAttempt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    if (!EnsureIdentity(e.playerName)) {
      unreachable_ = true;
      // The random factor spreads out players who lost the server together: a back-off of 8 gives
      // a wait of 4 to 8 seconds.
      retryLater(backoff * std::uniform_real_distribution<double>(0.5, 1.0)(jitter));
      backoff = std::min(backoff * 2, options_.maxRetrySeconds);
      continue;
    }
    auto id = CurrentIdentity();
    if (!id) continue;
    engine::Web::Response r;
    if (e.kind == "run") {
      json body{{"board", e.board}, {"jumps", e.jumps}, {"duration_seconds", e.seconds}, {"idempotency_key", e.key}};
      r = Call("POST", options_.address + "/v1/players/" + std::to_string(id->playerId) + "/runs", body.dump(),
               id->token, options_.timeoutSeconds);
    } else {
      r = Call("POST", options_.address + "/v1/players/" + std::to_string(id->playerId) + "/achievements",
               json{{"achievement", e.achievement}}.dump(), id->token, options_.timeoutSeconds);
    }

    bool done = false;
    // Status 0 stands for no HTTP answer. A 4xx proves that the server is there, so the destructor
    // may still spend its flush time on it.
    unreachable_ = r.status == 0 || r.status >= 500;
    if (r.status == 200) {
      done = true;
      backoff = options_.firstRetrySeconds;
    } else if (r.status == 401) {
      // The server no longer knows the token (a new database): register again, then resend.
      engine::Log::Warning("Score server: the server does not know this player any more; registering again");
      ForgetIdentity();
      retryLater(options_.firstRetrySeconds);
    } else if (r.status == 429) {
      // The server's own waiting time wins over the back-off. This case and 401 must be tested
      // before the general 4xx case, which would drop the entry.
      retryLater(r.retryAfter > 0 ? static_cast<double>(r.retryAfter) : backoff);
    } else if (r.status >= 400 && r.status < 500) {
      // Refused for what it is (an implausible run, an unknown board): sending it again cannot help.
      engine::Log::Warning("Score server refused a {} ({}); it is dropped", e.kind, r.status);
      done = true;
    } else {
      retryLater(backoff * std::uniform_real_distribution<double>(0.5, 1.0)(jitter));
      // Logged only while the back-off has its first value, which keeps a long outage from
      // repeating the line at each retry.
      if (backoff == options_.firstRetrySeconds)
        engine::Log::Info("Score server not reachable ({}); results wait in the outbox",
                          r.error.empty() ? "status " + std::to_string(r.status) : r.error);
      backoff = std::min(backoff * 2, options_.maxRetrySeconds);
    }
    if (done) {
      {
        std::lock_guard lock(mu_);
        // Add may have dropped this entry from a full outbox during the request. Removing the
        // front unchecked would then lose a result that was never sent.
        if (!outbox_.empty() && outbox_.front().key == e.key && outbox_.front().kind == e.kind &&
            outbox_.front().achievement == e.achievement)
          outbox_.pop_front();
        SaveOutbox();
      }
      changed_.notify_all();
    }
  }
}

void ScoreServerStore::ReadLoop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(readMu_);
      readChanged_.wait(lock, [&] { return !reads_.empty() || closing_; });
      // Jobs run one by one in the order asked. An empty queue here means that the store is
      // closing.
      if (reads_.empty()) return;
      job = std::move(reads_.front());
      reads_.pop_front();
    }
    job();
  }
}

void ScoreServerStore::LoadScores(const std::string& leaderboardId, const std::string& playerId, int first, int count,
                                  std::function<void(bool, LeaderboardPage)> done) {
  auto job = [this, leaderboardId, playerId, first, count, done = std::move(done)] {
    LeaderboardPage page;
    auto id = CurrentIdentity();
    int n = std::clamp(count, 1, 100);
    // The first page uses the top list; later pages are asked for by their middle. With first 51
    // and count 20, the request is for rank 61 with radius 10, and 61 - 10 is the first rank
    // wanted.
    std::string url = first <= 1 ? options_.address + "/v1/boards/" + leaderboardId + "/top?n=" + std::to_string(n)
                                 : options_.address + "/v1/boards/" + leaderboardId + "/around?rank=" +
                                       std::to_string(first + n / 2) + "&radius=" + std::to_string(n / 2);
    auto r = Call("GET", url, "", "", options_.timeoutSeconds);
    json body = json::parse(r.body, nullptr, false);
    bool ok = r.status == 200 && body.is_object() && body["entries"].is_array();
    auto entry = [&](const json& row) {
      LeaderboardEntry e;
      int64_t pid = row.value("player_id", int64_t{0});
      // The player's own row gets the game's local id in place of the server's number, so the
      // caller can recognise it. Other rows get a prefix that marks them as server ids.
      e.playerId = id && pid == id->playerId ? playerId : "board:" + std::to_string(pid);
      e.playerName = row.value("name", "");
      e.score = row.value("score", int64_t{0});
      // Capped while still 64 bits wide, because narrowing first could turn a huge rank into a
      // wrong one.
      e.rank = static_cast<int32_t>(std::min<int64_t>(row.value("rank", int64_t{0}), INT32_MAX));
      return e;
    };
    if (ok) {
      for (const auto& row : body["entries"]) page.rows.push_back(entry(row));
      if (id) {
        auto mine = Call("GET",
                         options_.address + "/v1/players/" + std::to_string(id->playerId) + "/boards/" + leaderboardId,
                         "", "", options_.timeoutSeconds);
        json own = json::parse(mine.body, nullptr, false);
        // A 404 is accepted as the player having no result on this board and leaves page.own
        // unset. Other failures make the whole load fail, although the rows already read are still
        // passed on.
        if (mine.status == 200 && own.is_object())
          page.own = entry(own);
        else if (mine.status != 404)
          ok = false;
      }
    }
    if (!ok)
      engine::Log::Warning("Score server: cannot load the leaderboard ({})",
                           r.error.empty() ? "status " + std::to_string(r.status) : r.error);
    // The posted function captures values and not the store, so it can still run after the store
    // is destroyed.
    if (done) engine::MainThread::Post([done, ok, page = std::move(page)] { done(ok, page); });
  };
  {
    // The job holds a plain pointer to the store, which stays valid because the destructor joins
    // the reader before the members go.
    std::lock_guard lock(readMu_);
    reads_.push_back(std::move(job));
  }
  readChanged_.notify_one();
}

void ScoreServerStore::LoadAchievements(const std::string&, const std::vector<std::string>& achievementIds,
                                        std::function<void(bool, std::vector<AchievementState>)> done) {
  auto job = [this, achievementIds, done = std::move(done)] {
    std::vector<AchievementState> states;
    // The answer holds one state per requested id, in the order asked, and starts out locked. Ids
    // that only the server names are ignored.
    for (const auto& a : achievementIds) states.push_back({a, false});
    // Stays true without an identity: there is no player to ask about, so the outbox alone
    // decides.
    bool ok = true;
    if (auto id = CurrentIdentity()) {
      auto r = Call("GET", options_.address + "/v1/players/" + std::to_string(id->playerId) + "/achievements", "", "",
                    options_.timeoutSeconds);
      json body = json::parse(r.body, nullptr, false);
      ok = r.status == 200 && body.is_object() && body["achievements"].is_array();
      if (ok)
        for (const auto& a : body["achievements"])
          for (auto& s : states)
            if (a.value("id", "") == s.id) s.unlocked = true;
    }
    // Unlocked here but not yet sent: the player sees it at once.
    {
      std::lock_guard lock(mu_);
      for (const auto& e : outbox_)
        for (auto& s : states)
          if (e.kind == "achievement" && e.achievement == s.id) s.unlocked = true;
    }
    if (done) engine::MainThread::Post([done, ok, states = std::move(states)] { done(ok, states); });
  };
  {
    std::lock_guard lock(readMu_);
    reads_.push_back(std::move(job));
  }
  readChanged_.notify_one();
}
