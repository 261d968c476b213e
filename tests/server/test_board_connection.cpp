// Keep-alive connections to the plain-HTTP server, spoken to byte for byte: requests that arrive
// together or in pieces, the interim "100 Continue", the keep-alive limit, clients that go away,
// and a stop. Against both stores: with Redis the loop's own store calls answer out of turn.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/BoardApi.h"
#include "tests/server/BoardTestSupport.h"

namespace {

using nlohmann::json;
const std::string kBoard = "leaderboard_jump_leaders";

// One client connection that sends exactly the bytes it is given.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{3, 0};  // shorter than the server's own waits, so a held-back answer shows
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() { close(fd_); }
  bool connected() const { return connected_; }

  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  struct Answer {
    int status = 0;  // 0: none came
    std::string head;
    std::string body;
  };
  // The next answer on the connection (its head up to the blank line, and its body).
  Answer Read() {
    Answer a;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return a;
    a.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t length = 0;
    if (auto at = a.head.find("Content-Length: "); at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
    while (buffer_.size() < length)
      if (!Fill()) return a;
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    a.status = std::atoi(a.head.c_str() + 9);
    return a;
  }
  // True when the server has closed the connection (and sent nothing more).
  bool Closed() { return buffer_.empty() && !Fill(); }

 private:
  bool Fill() {
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }
std::string PostHead(const std::string& path, size_t length, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + extra + "\r\n";
}

class BoardConnectionTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = board_test::TempDir("connection");
    store_ = board_test::FreshStore(GetParam(), dir_);
    board::ServerConfig config;
    config.threads = 4;
    config.loops = 2;
    api_ = std::make_unique<board::BoardApi>(*store_, config);
    server_ = std::make_unique<board::BoardPlainServer>();
    api_->Install(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    Stop();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::filesystem::path dir_;
  std::unique_ptr<board::BoardStore> store_;
  std::unique_ptr<board::BoardApi> api_;
  std::unique_ptr<board::BoardPlainServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_P(BoardConnectionTest, RequestsSentTogetherOrInPiecesAreAnsweredInOrderUpToTheKeepAliveLimit) {
  server_->set_keep_alive_max_count(4);
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  // Three requests in one write: three answers, in the order asked.
  c.Send(Get("/healthz") + Get("/v1/boards/" + kBoard + "/top?n=1") + Get("/v1/no/such/route"));
  auto health = c.Read();
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(json::parse(health.body, nullptr, false).value("status", ""), "ok");
  auto top = c.Read();
  EXPECT_EQ(top.status, 200);
  EXPECT_TRUE(json::parse(top.body, nullptr, false).contains("entries")) << top.body;
  auto missing = c.Read();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body, nullptr, false)["error"]["code"], "not_found");
  EXPECT_EQ(missing.head.find("Connection: close"), std::string::npos);

  // The fourth, the last this connection may carry, sent a byte at a time.
  std::string body = json{{"name", "ana"}}.dump();
  std::string request = PostHead("/v1/players", body.size()) + body;
  for (char ch : request) {
    c.Send(std::string(1, ch));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  auto registered = c.Read();
  EXPECT_EQ(registered.status, 201);
  EXPECT_EQ(json::parse(registered.body, nullptr, false).value("name", ""), "ana");
  EXPECT_NE(registered.head.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(c.Closed());
}

TEST_P(BoardConnectionTest, AClientWaitingForContinueGetsItBeforeSendingTheBody) {
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  std::string body = json{{"name", "bob"}}.dump();
  c.Send(PostHead("/v1/players", body.size(), "Expect: 100-continue\r\n"));
  auto interim = c.Read();
  ASSERT_EQ(interim.status, 100) << "no interim answer before the body";
  c.Send(body);
  auto registered = c.Read();
  EXPECT_EQ(registered.status, 201);
  EXPECT_EQ(json::parse(registered.body, nullptr, false).value("name", ""), "bob");
}

TEST_P(BoardConnectionTest, AStopEndsIdleKeptConnectionsWithoutWaitingForTheirTimeout) {
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  c.Send(Get("/healthz"));
  ASSERT_EQ(c.Read().status, 200);
  // The connection stays open and idle; the server keeps idle connections for 5 s.
  auto start = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(c.Closed());
}

std::string Path(int64_t player) { return "/v1/players/" + std::to_string(player) + "/boards/" + kBoard; }

TEST_P(BoardConnectionTest, PipelinedRequestsAreAnsweredInOrderWhoeverServesThem) {
  int64_t ana = store_->CreatePlayer("ana", "h1");
  store_->SubmitRun(kBoard, ana, "k", 300, 3);
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  std::string body = json{{"name", "bob"}}.dump();
  // Rank lookups and top lists are answered by the loop, a registration and an unknown route by
  // the library's way on another thread: the answers still come in the order asked.
  c.Send(Get(Path(ana)) + PostHead("/v1/players", body.size()) + body + Get("/v1/boards/" + kBoard + "/top?n=5") +
         Get(Path(ana + 100)) + Get("/v1/no/such/route") + Get(Path(ana)));
  auto first = c.Read();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(json::parse(first.body, nullptr, false).value("name", ""), "ana");
  auto registered = c.Read();
  EXPECT_EQ(registered.status, 201);
  EXPECT_EQ(json::parse(registered.body, nullptr, false).value("name", ""), "bob");
  auto top = c.Read();
  EXPECT_EQ(top.status, 200);
  EXPECT_EQ(json::parse(top.body, nullptr, false)["entries"].size(), 1u) << top.body;
  auto nobody = c.Read();
  EXPECT_EQ(nobody.status, 404);
  EXPECT_EQ(json::parse(nobody.body, nullptr, false)["error"]["code"], "not_found");
  EXPECT_EQ(c.Read().status, 404);
  auto again = c.Read();
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
}

TEST_P(BoardConnectionTest, TheLoopAndTheLibraryGiveTheSameAnswers) {
  int64_t ana = store_->CreatePlayer("an \"a\"", "h1");
  int64_t bob = store_->CreatePlayer("bob\\", "h2");
  int64_t cid = store_->CreatePlayer("cid", "h3");
  store_->SubmitRun(kBoard, ana, "k", 300, 3);
  store_->SubmitRun(kBoard, bob, "k", 300, 3);
  store_->SubmitRun(kBoard, cid, "k", 100, 1);
  int64_t broken = store_->CreatePlayer("\xff\xfe", "h4");  // a name that is not text: the answer fails
  store_->SubmitRun(kBoard, broken, "k", 50, 1);
  // The first of each pair is served in the loop; the second (a query the loop leaves alone)
  // goes the library's way.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {Path(bob), Path(bob) + "?via=library"},
      {Path(cid), Path(cid) + "?via=library"},
      {Path(cid + 100), Path(cid + 100) + "?via=library"},
      {Path(broken), Path(broken) + "?via=library"},
      {"/v1/players/" + std::to_string(cid) + "/boards/no_board", "/v1/players/" + std::to_string(cid) + "/boards/no_board?x"},
      {"/v1/boards/" + kBoard + "/top?n=3", "/v1/boards/" + kBoard + "/top?n=3&"},
      {"/v1/boards/" + kBoard + "/top", "/v1/boards/" + kBoard + "/top?"},
      {"/v1/boards/" + kBoard + "/top?n=500", "/v1/boards/" + kBoard + "/top?n=500&"},
      {"/v1/boards/" + kBoard + "/top?n=0", "/v1/boards/" + kBoard + "/top?n=0&"},
      {"/v1/boards/no_board/top", "/v1/boards/no_board/top?n=10&"},
  };
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  for (const auto& [loop, library] : pairs) {
    c.Send(Get(loop) + Get(library));
    auto a = c.Read(), b = c.Read();
    EXPECT_NE(a.status, 0) << loop;
    EXPECT_EQ(a.head, b.head) << loop;
    EXPECT_EQ(a.body, b.body) << loop;
  }
}

TEST_P(BoardConnectionTest, AChunkedBodyIsFoundWhole) {
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  std::string head = "POST /v1/players HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunks split across writes, then the next request right after the last chunk.
  c.Send(head + "5\r\n{\"nam");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.Send("\r\n9\r\ne\":\"ana\"}\r\n0\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.Send("\r\n" + Get("/healthz"));
  auto registered = c.Read();
  EXPECT_EQ(registered.status, 201);
  EXPECT_EQ(json::parse(registered.body, nullptr, false).value("name", ""), "ana");
  EXPECT_EQ(c.Read().status, 200);
  // A chunk claiming more than any body may hold is refused, not waited for.
  RawConnection huge(port_);
  huge.Send(head + "ffffffffffffffff\r\nab");
  auto refused = huge.Read();
  EXPECT_GE(refused.status, 400) << refused.head;
  EXPECT_LT(refused.status, 500) << refused.head;
  EXPECT_TRUE(huge.Closed());
}

TEST_P(BoardConnectionTest, NothingAfterARequestThatClosesTheConnectionIsServed) {
  std::string body = json{{"name", "ana"}}.dump();
  for (const std::string& closing :
       std::vector<std::string>{"GET /v1/boards/" + kBoard + "/top HTTP/1.1\r\nConnection: close\r\n\r\n",
                                "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
    RawConnection c(port_);
    ASSERT_TRUE(c.connected());
    c.Send(closing + PostHead("/v1/players", body.size()) + body);
    auto a = c.Read();
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(c.Closed());
  }
  EXPECT_FALSE(store_->PlayerById(1)) << "the registration after the closing request was served";
}

TEST_P(BoardConnectionTest, ClientsThatGoAwayMidRequestOrBeforeTheirAnswerLeaveTheOthersServed) {
  int64_t ana = store_->CreatePlayer("ana", "h1");
  store_->SubmitRun(kBoard, ana, "k", 300, 3);
  for (int round = 0; round < 20; ++round) {
    {
      RawConnection half(port_);
      half.Send(Get(Path(ana)).substr(0, 20));  // and gone
    }
    {
      RawConnection unread(port_);
      std::string body = json{{"name", "eve"}}.dump();
      unread.Send(Get(Path(ana)) + PostHead("/v1/players", body.size()) + body + Get(Path(ana)));  // and gone
    }
  }
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    c.Send(Get(Path(ana)));
    auto a = c.Read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(json::parse(a.body, nullptr, false).value("score", 0), 300);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BoardConnectionTest, ::testing::Values("sqlite", "redis"),
                         [](const auto& info) { return info.param; });

// Redis made to hold its answers back: requests are in flight for as long as it pleases.
class BoardConnectionRedisTest : public BoardConnectionTest {
 protected:
  int RedisCli(const std::vector<std::string>& args) {
    std::string address = board_test::RedisServer::Get().Address();
    std::vector<std::string> argv{"redis-cli", "-p", address.substr(address.rfind(':') + 1)};
    argv.insert(argv.end(), args.begin(), args.end());
    board_test::Child cli(argv, dir_ / "cli.log");
    return cli.Wait(10);
  }
};

TEST_P(BoardConnectionRedisTest, AStopAnswersTheRequestsInFlightThenCloses) {
  int64_t ana = store_->CreatePlayer("ana", "h1");
  store_->SubmitRun(kBoard, ana, "k", 300, 3);
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawConnection>(port_));
    clients.back()->Send(Get(Path(ana)));  // the loops' connections to Redis open now
    ASSERT_EQ(clients.back()->Read().status, 200);
  }
  ASSERT_EQ(RedisCli({"CLIENT", "PAUSE", "800", "ALL"}), 0);
  for (auto& c : clients) c->Send(Get(Path(ana)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server_->stop();
  for (auto& c : clients) {
    auto a = c->Read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(json::parse(a.body, nullptr, false).value("score", 0), 300);
    EXPECT_TRUE(c->Closed());
  }
  Stop();
}

TEST_P(BoardConnectionRedisTest, RequestsFailWhileRedisDoesNotAnswerAndSucceedAfter) {
  int64_t ana = store_->CreatePlayer("ana", "h1");
  store_->SubmitRun(kBoard, ana, "k", 300, 3);
  RawConnection c(port_);
  c.Send(Get(Path(ana)));
  ASSERT_EQ(c.Read().status, 200);
  // Longer than the loop waits for an answer.
  ASSERT_EQ(RedisCli({"CLIENT", "PAUSE", "2600", "ALL"}), 0);
  auto start = std::chrono::steady_clock::now();
  c.Send(Get(Path(ana)));
  auto failed = c.Read();
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(json::parse(failed.body, nullptr, false)["error"]["code"], "store_unavailable");
  std::this_thread::sleep_until(start + std::chrono::milliseconds(2800));  // the pause is over
  c.Send(Get(Path(ana)));
  auto after = c.Read();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(json::parse(after.body, nullptr, false).value("score", 0), 300);
}

INSTANTIATE_TEST_SUITE_P(Redis, BoardConnectionRedisTest, ::testing::Values("redis"),
                         [](const auto& info) { return info.param; });

// The loop reads from a replica over connections of its own, which bring the scripts there.
TEST(BoardLoopReplica, RankLookupsAndTopListsAreReadFromTheReplica) {
  auto& primary = board_test::RedisServer::Get();
  primary.Flush();
  int replicaPort = 0;
  auto replica = primary.StartReplica(replicaPort);
  auto store = board::OpenRedisStore(primary.Address(), {"127.0.0.1:" + std::to_string(replicaPort)});
  int64_t ana = store->CreatePlayer("ana", "h1");
  store->SubmitRun(kBoard, ana, "k", 700, 7);
  while (!store->StandingOf(kBoard, ana)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The replica forgets the scripts the store's own reads gave it.
  auto dir = board_test::TempDir("replica-cli");
  board_test::Child flush({"redis-cli", "-p", std::to_string(replicaPort), "SCRIPT", "FLUSH"}, dir / "cli.log");
  ASSERT_EQ(flush.Wait(10), 0);
  std::filesystem::remove_all(dir);  // kept only when the flush failed, for its log
  board::ServerConfig config;
  config.threads = 2;
  config.loops = 1;
  board::BoardApi api(*store, config);
  board::BoardPlainServer server;
  api.Install(server);
  int port = server.bind_to_any_port("127.0.0.1");
  // Stopped and joined however the test ends.
  struct Running {
    board::BoardPlainServer& server;
    std::thread thread;
    ~Running() {
      server.stop();
      thread.join();
    }
  } running{server, std::thread([&] { server.listen_after_bind(); })};
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    RawConnection c(port);
    c.Send(Get(Path(ana)) + Get("/v1/boards/" + kBoard + "/top?n=1"));
    auto standing = c.Read();
    EXPECT_EQ(standing.status, 200) << standing.body;
    EXPECT_EQ(json::parse(standing.body, nullptr, false).value("score", 0), 700);
    auto top = c.Read();
    EXPECT_EQ(top.status, 200) << top.body;
    json entries = json::parse(top.body, nullptr, false).value("entries", json::array());
    ASSERT_EQ(entries.size(), 1u) << top.body;
    EXPECT_EQ(entries[0].value("player_id", int64_t{0}), ana);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
