// A headless run is one run for its seed, even when the remote configuration comes from a web
// address: the game run as the player runs it, against a small web server on the loopback
// address that takes its time to answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Serves one document on 127.0.0.1 (a port of its own), answering each request `delay` after
// it came in.
class SlowDocumentServer {
 public:
  SlowDocumentServer(std::string body, std::chrono::milliseconds delay) : body_(std::move(body)), delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SlowDocumentServer() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return port_ != 0; }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/remote.json"; }
  int requests() const { return requests_.load(); }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      ++requests_;
      std::this_thread::sleep_for(delay_);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string body_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status = -1;
  std::string out;                // the bot's lines
  std::vector<std::string> log;   // boundle.log without the wall-clock times
};

// The lines the remote configuration's worker thread writes while the first frame runs: their
// place among that frame's lines is the threads' own affair.
bool WorkerLine(const std::string& line) {
  for (const char* l : {"Enabling data collection.", "RemoteConfig configured and ready!", "Fetching data..."})
    if (line.find(l) != std::string::npos) return true;
  return false;
}

Outcome RunBoundle(const std::vector<std::string>& args, const fs::path& dataDir) {
  std::string cmd = "timeout 300 " + Quote(BOUNDLE_BINARY);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " 2>/dev/null";
  Outcome o;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  const int raw = ::pclose(p);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(dataDir / "boundle.log");
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("] ");  // after the time
    line = at == std::string::npos ? line : line.substr(at + 2);
    // The fetch's own wall-clock time is the one thing a line may tell apart.
    if (const size_t t = line.find("(last fetch time "); t != std::string::npos) line = line.substr(0, t) + "(last fetch time <time>).";
    if (!WorkerLine(line)) o.log.push_back(line);
  }
  return o;
}

// The same seed against a configuration that answers at once and one that takes 4 s: the same
// frames, so the same group applied at the same moment, the same runs and the same log.
TEST(RemoteConfigRuns, ASeedGivesOneRunHoweverLongTheConfigurationTakes) {
  const fs::path dir = fs::temp_directory_path() / ("boundle-remote-runs-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path data = dir / "data";
  fs::copy(fs::path(BOUNDLE_BINARY).parent_path() / "data", data, fs::copy_options::recursive);

  std::vector<Outcome> outcomes;
  for (const int delayMs : {50, 4000}) {
    SCOPED_TRACE(testing::Message() << "answer after " << delayMs << " ms");
    SlowDocumentServer server(R"({"abtest": "B"})", std::chrono::milliseconds(delayMs));
    ASSERT_TRUE(server.ready());
    nlohmann::json settings;
    std::ifstream(data / "settings.json") >> settings;
    settings["remoteConfig"]["address"] = server.Address();
    std::ofstream(data / "settings.json") << settings.dump(2);
    const fs::path run = dir / "run";  // the same folder each time: the log names it
    fs::remove_all(run);
    outcomes.push_back(RunBoundle({"--headless", "--seed", "7", "--autoplay", "--runs", "1", "--seconds", "240",
                                   "--data-dir", run.string(), "--game-data", data.string()},
                                  run));
    const Outcome& o = outcomes.back();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_NE(o.out.find("run 1: jumps "), std::string::npos) << o.out;
    EXPECT_NE(std::find(o.log.begin(), o.log.end(), "[error] ABTEST ERES:B"), o.log.end()) << "group B applied";
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].out, outcomes[1].out);
  const std::vector<std::string>& a = outcomes[0].log;
  const std::vector<std::string>& b = outcomes[1].log;
  size_t same = 0;
  while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
  EXPECT_TRUE(same == a.size() && same == b.size())
      << "the logs part at line " << same + 1 << ":\n  " << (same < a.size() ? a[same] : "(end)") << "\n  "
      << (same < b.size() ? b[same] : "(end)");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
