// The HTTP API against both stores, through a real server on a loopback port.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "game/ScoreRule.h"
#include "server/BoardApi.h"
#include "tests/server/BoardTestSupport.h"

namespace {

using nlohmann::json;
const std::string kBoard = "leaderboard_jump_leaders";

// Runs each test against the store kind named by GetParam(). A request goes from client_ over
// loopback to server_, which listens on thread_ and hands it to api_, which works on store_. Tests
// also query store_ directly, to check what was really kept and not just what the answer says.
class BoardApiTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = board_test::TempDir("api");
    store_ = board_test::FreshStore(GetParam(), dir_);
    Start(board::ServerConfig{});
  }
  // The server is stopped first, so that no request is still using the store when it is closed.
  // The directory goes last because the store was opened in it.
  void TearDown() override {
    Stop();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Needs a stopped fixture: assigning to thread_ while it is still joinable would terminate the
  // program. The config is a copy, so whatever thread count a caller sets is replaced by 8.
  void Start(board::ServerConfig config) {
    config.threads = 8;
    api_ = std::make_unique<board::BoardApi>(*store_, config);
    server_ = std::make_unique<board::BoardPlainServer>();
    api_->Install(*server_);
    // Binding here, before the thread starts, makes the port known to the client, and the system
    // picks a free one, so parallel test runs don't collide.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  // listen_after_bind() returns only once the server is stopped, so stop() must come before
  // join(), and the server object must outlive the thread that runs in it. A second call finds
  // nothing left to stop, so a test may call this itself before TearDown does.
  void Stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  struct Answer {
    int status = 0;
    json body;
    std::string retryAfter;
  };
  Answer Post(const std::string& path, const std::string& body, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return Read(client_->Post(path.c_str(), h, body, "application/json"));
  }
  Answer Get(const std::string& path) { return Read(client_->Get(path.c_str())); }
  // When no answer came at all, status stays 0, which matches no expected status, so the caller's
  // check fails instead of crashing.
  static Answer Read(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    // With exceptions turned off, a body that isn't JSON becomes a discarded value, for which
    // is_object() is false.
    a.body = json::parse(r->body, nullptr, false);
    a.retryAfter = r->get_header_value("Retry-After");
    return a;
  }

  struct Registered {
    int64_t id;
    std::string token;
  };
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. A JSON object
  // without the fields yields id 0 and an empty token.
  Registered Register(const std::string& name) {
    auto a = Post("/v1/players", json{{"name", name}}.dump());
    EXPECT_EQ(a.status, 201);
    return {a.body.value("player_id", int64_t{0}), a.body.value("token", std::string())};
  }
  // The fields of extra are merged last, so they can add to the normal body or replace part of it.
  Answer Submit(const Registered& p, int jumps, double seconds, const std::string& key, json extra = json::object()) {
    json body{{"board", kBoard}, {"jumps", jumps}, {"duration_seconds", seconds}, {"idempotency_key", key}};
    body.update(extra);
    return Post("/v1/players/" + std::to_string(p.id) + "/runs", body.dump(), p.token);
  }

  std::filesystem::path dir_;
  std::unique_ptr<board::BoardStore> store_;
  std::unique_ptr<board::BoardApi> api_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  int port_ = 0;
};

TEST_P(BoardApiTest, TheServerScoresRunsWithTheGamesRuleAndIgnoresAClaimedScore) {
  auto ana = Register("ana");
  ASSERT_EQ(ana.token.size(), 64u);
  // The store keeps only the token's hash.
  EXPECT_FALSE(store_->PlayerByTokenHash(ana.token));
  // Looking up the raw token finds nobody while its hash finds the player, so the two checks
  // together show which form was stored.
  EXPECT_TRUE(store_->PlayerByTokenHash(board::BoardApi::HashToken(ana.token)));

  // The claimed score is far from what 25 jumps earn, so if it were used, both run_score and total
  // would differ from the rule's result.
  auto a = Submit(ana, 25, 40.0, "run-1", {{"score", 999999999}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["run_score"], score_rule::CalculateScore(25));
  EXPECT_EQ(a.body["total"], score_rule::CalculateScore(25));

  // Sent again (a retry after a lost answer): counted once.
  auto b = Submit(ana, 25, 40.0, "run-1");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body["duplicate"], true);
  EXPECT_EQ(b.body["total"], score_rule::CalculateScore(25));

  auto bob = Register("bob");
  Submit(bob, 11, 20.0, "x");
  auto cai = Register("cai");
  Submit(cai, 11, 20.0, "y");

  auto mine = Get("/v1/players/" + std::to_string(bob.id) + "/boards/" + kBoard);
  ASSERT_EQ(mine.status, 200);
  // Ana's 25 jumps lead; bob and cai tie on 11 jumps, so both hold rank 2 and neither gets 3. The
  // top list below must show the same tie.
  EXPECT_EQ(mine.body["rank"], 2);
  EXPECT_EQ(mine.body["best_jumps"], 11);

  auto top = Get("/v1/boards/" + kBoard + "/top?n=10");
  ASSERT_EQ(top.status, 200);
  ASSERT_EQ(top.body["entries"].size(), 3u);
  EXPECT_EQ(top.body["entries"][0]["name"], "ana");
  EXPECT_EQ(top.body["entries"][1]["rank"], 2);
  EXPECT_EQ(top.body["entries"][2]["rank"], 2);
  EXPECT_EQ(top.body["players"], 3);

  auto around = Get("/v1/boards/" + kBoard + "/around?player=" + std::to_string(ana.id) + "&radius=1");
  ASSERT_EQ(around.status, 200);
  // Radius 1 would give three rows in the middle of the board, but nobody stands above ana, so
  // only she and one player below her remain.
  EXPECT_EQ(around.body["entries"].size(), 2u);

  // A registered player without a run and an id that was never given out both get 404; only the
  // error code tells them apart.
  auto none = Register("dee");
  auto noScore = Get("/v1/players/" + std::to_string(none.id) + "/boards/" + kBoard);
  EXPECT_EQ(noScore.status, 404);
  EXPECT_EQ(noScore.body["error"]["code"], "no_score");
  auto noPlayer = Get("/v1/players/" + std::to_string(none.id + 1000) + "/boards/" + kBoard);
  EXPECT_EQ(noPlayer.status, 404);
  EXPECT_EQ(noPlayer.body["error"]["code"], "not_found");
}

TEST_P(BoardApiTest, BadRequestsAreRefusedWithTheirStatus) {
  auto ana = Register("ana");
  auto bob = Register("bob");
  std::string runs = "/v1/players/" + std::to_string(ana.id) + "/runs";
  // A well-formed run, used by the token cases so that the token alone can be the reason for
  // refusal.
  std::string good = json{{"board", kBoard}, {"jumps", 3}, {"duration_seconds", 5}, {"idempotency_key", "k"}}.dump();

  struct Case {
    const char* what;
    std::string path, body, token;
    int status;
    const char* code;
  };
  // Each row aims at one refusal. For example, 500 jumps in 30 seconds is over 16 a second, which
  // is well formed but not believable, hence 422 and not 400. The 5000 spaces aren't JSON either,
  // so getting 413 shows that size is judged before the content is parsed.
  std::vector<Case> cases{
      {"no token", runs, good, "", 401, "unauthorised"},
      {"a token that is not ours", runs, good, std::string(64, 'a'), 401, "unauthorised"},
      {"another player's token", runs, good, bob.token, 403, "forbidden"},
      {"malformed JSON", runs, "{\"jumps\": ", ana.token, 400, "bad_json"},
      {"not an object", runs, "[1,2]", ana.token, 400, "bad_request"},
      {"negative jumps", runs,
       json{{"board", kBoard}, {"jumps", -1}, {"duration_seconds", 5}, {"idempotency_key", "k"}}.dump(), ana.token,
       400, "bad_jumps"},
      {"fractional jumps", runs,
       json{{"board", kBoard}, {"jumps", 2.5}, {"duration_seconds", 5}, {"idempotency_key", "k"}}.dump(),
       ana.token, 400, "bad_jumps"},
      {"no duration", runs, json{{"board", kBoard}, {"jumps", 2}, {"idempotency_key", "k"}}.dump(), ana.token, 400,
       "bad_duration"},
      {"more jumps than the time allows", runs,
       json{{"board", kBoard}, {"jumps", 500}, {"duration_seconds", 30}, {"idempotency_key", "k"}}.dump(),
       ana.token, 422, "implausible_run"},
      {"unknown board", runs,
       json{{"board", "secret_board"}, {"jumps", 2}, {"duration_seconds", 5}, {"idempotency_key", "k"}}.dump(),
       ana.token, 404, "unknown_board"},
      {"bad idempotency key", runs,
       json{{"board", kBoard}, {"jumps", 2}, {"duration_seconds", 5}, {"idempotency_key", "a b"}}.dump(),
       ana.token, 400, "bad_idempotency_key"},
      {"body too large", runs, std::string(5000, ' '), ana.token, 413, "too_large"},
      {"name with a control character", "/v1/players", json{{"name", "a\nb"}}.dump(), "", 400, "bad_name"},
      {"name too long", "/v1/players", json{{"name", std::string(33, 'x')}}.dump(), "", 400, "bad_name"},
      {"unknown achievement", "/v1/players/" + std::to_string(ana.id) + "/achievements",
       json{{"achievement", "achievement_all"}}.dump(), ana.token, 400, "unknown_achievement"},
  };
  for (const auto& c : cases) {
    auto a = Post(c.path, c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.what;
    // Stops here if the body isn't an object, because indexing a discarded or non-object value by
    // key would throw.
    ASSERT_TRUE(a.body.is_object()) << c.what;
    EXPECT_EQ(a.body["error"]["code"], c.code) << c.what;
  }
  EXPECT_EQ(Get("/v1/no/such/route").body["error"]["code"], "not_found");
  EXPECT_EQ(Get("/v1/boards/" + kBoard + "/top?n=1000").status, 400);
  // None of the refused runs counted.
  EXPECT_FALSE(store_->StandingOf(kBoard, ana.id));
}

TEST_P(BoardApiTest, ATokenOverItsRateWaitsWithRetryAfter) {
  // SetUp already started a server with the default limits, so it has to be stopped before one
  // with a small allowance takes its place.
  Stop();
  board::ServerConfig config;
  config.tokenRate = 1;
  config.tokenBurst = 3;
  Start(config);
  auto ana = Register("ana");
  int ok = 0, limited = 0;
  std::string retryAfter;
  // With a burst of 3, k0 to k2 get 200 and k3 to k5 get 429. The exact counts rely on the six
  // requests finishing before the rate of one a second gives anything back. Each key is different,
  // so no run is a duplicate.
  for (int i = 0; i < 6; ++i) {
    auto a = Submit(ana, 1, 5, "k" + std::to_string(i));
    if (a.status == 200) ++ok;
    if (a.status == 429) {
      ++limited;
      retryAfter = a.retryAfter;
    }
  }
  EXPECT_EQ(ok, 3);
  // An answer with some other status adds to neither counter, so checking both sums accounts for
  // all six requests.
  EXPECT_EQ(limited, 3);
  EXPECT_EQ(retryAfter, "1");
  // Another player is not held back by ana's limit.
  EXPECT_EQ(Submit(Register("bob"), 1, 5, "k").status, 200);
}

TEST_P(BoardApiTest, AchievementsUnlockOnce) {
  auto ana = Register("ana");
  std::string path = "/v1/players/" + std::to_string(ana.id) + "/achievements";
  std::string body = json{{"achievement", "achievement_first_5_jumps"}}.dump();
  EXPECT_EQ(Post(path, body, ana.token).body["newly_unlocked"], true);
  // Repeating the unlock is not an error: the answer just reports that nothing new happened, and
  // the list below still holds one entry.
  EXPECT_EQ(Post(path, body, ana.token).body["newly_unlocked"], false);
  auto list = Get(path);
  ASSERT_EQ(list.body["achievements"].size(), 1u);
  EXPECT_EQ(list.body["achievements"][0]["id"], "achievement_first_5_jumps");
}

// Runs every TEST_P above once per store. The parameter doubles as the test name's suffix, so it
// may hold only characters that GoogleTest allows in names.
INSTANTIATE_TEST_SUITE_P(Backends, BoardApiTest, ::testing::Values("sqlite", "redis"),
                         [](const auto& info) { return info.param; });

// The program itself: options, health, and a stop on SIGTERM.
TEST(BoardServerProgram, ServesAndStopsCleanlyOnSigterm) {
  auto dir = board_test::TempDir("program");
  int port = board_test::FreePort();
  board_test::Child server({BOUNDLE_BOARD_BIN, "--listen", "127.0.0.1:" + std::to_string(port), "--db",
                            (dir / "b.sqlite").string()},
                           dir / "stderr.log");
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/healthz");
  // The child needs time to start listening, and until then the connection fails. Up to 300 tries
  // with 10 ms pauses allow at least 3 seconds before the test gives up.
  for (int i = 0; i < 300 && !health; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    health = client.Get("/healthz");
  }
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(json::parse(health->body)["store"], "sqlite");
  server.Signal(SIGTERM);
  // Exit status 0 within 10 seconds means the program ended by itself after the signal; a timeout
  // would give -1. The log is read only afterwards, so that the last event has been written.
  EXPECT_EQ(server.Wait(10), 0);
  std::string log = server.Stderr();
  EXPECT_NE(log.find("\"event\":\"listening\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"event\":\"stopped\""), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

TEST(BoardServerProgram, ServesHttpsWithACertificate) {
  auto dir = board_test::TempDir("tls");
  // Makes a short-lived self-signed certificate for the loopback address. The key is left
  // unencrypted (-nodes), so the server can load it without a passphrase. The wait below ensures
  // both files exist before the server starts.
  board_test::Child keygen({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                            "/CN=127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()},
                           dir / "openssl.log");
  ASSERT_EQ(keygen.Wait(60), 0) << keygen.Stderr();
  int port = board_test::FreePort();
  board_test::Child server({BOUNDLE_BOARD_BIN, "--listen", "127.0.0.1:" + std::to_string(port), "--db",
                            (dir / "b.sqlite").string(), "--tls-cert", (dir / "cert.pem").string(), "--tls-key",
                            (dir / "key.pem").string()},
                           dir / "stderr.log");
  httplib::SSLClient client("127.0.0.1", port);
  // A self-signed certificate is its own issuer, so giving it to the client as the CA lets
  // verification succeed.
  client.set_ca_cert_path((dir / "cert.pem").c_str());
  auto health = client.Get("/healthz");
  for (int i = 0; i < 300 && !health; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    health = client.Get("/healthz");
  }
  ASSERT_TRUE(health) << server.Stderr();
  EXPECT_EQ(health->status, 200);
  // Plain HTTP on the HTTPS port gets nothing.
  httplib::Client plain("127.0.0.1", port);
  auto r = plain.Get("/healthz");
  // Either a failed request or a non-200 answer passes; testing !r first keeps an empty result
  // from being dereferenced.
  EXPECT_TRUE(!r || r->status != 200);
  std::filesystem::remove_all(dir);
}

TEST(BoardServerProgram, ABadOptionIsOneLineAndExitTwo) {
  auto dir = board_test::TempDir("options");
  for (std::vector<std::string> args : {std::vector<std::string>{"--listen", "nowhere"},
                                        std::vector<std::string>{"--tls-cert", "/nonexistent.pem"},
                                        std::vector<std::string>{"--threads", "0"},
                                        std::vector<std::string>{"--idempotency-days", "-1"}}) {
    // The program path goes in front, which moves the option to args[1], the text shown when the
    // exit status is wrong.
    args.insert(args.begin(), BOUNDLE_BOARD_BIN);
    board_test::Child c(args, dir / "err.log");
    EXPECT_EQ(c.Wait(10), 2) << args[1];
    std::string err = c.Stderr();
    // Counting newlines pins the message to exactly one line, so a usage text or a second error
    // line would fail the test.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
