/*
 * Runs the outside processes and files that board store tests need: it picks ports, makes
 * temporary folders, starts programs as children and hands out emptied stores. One Redis server,
 * started at first use, serves every Redis store in the test process, and replicas are started
 * against it. A child whose end has been collected is marked in reaped_, so no later signal
 * reaches a process that has since been given the same pid.
 */
#include "tests/server/BoardTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace board_test {

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads the choice back.
// The socket is closed so that the server started next can bind that number.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& errFile) : errFile_(errFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // These pointers borrow the strings in argv, which outlive the spawn call; the list must end
  // with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pid of -1 marks a failed start. The pid_ > 0 checks elsewhere matter, since kill(-1, ...)
  // would signal every process it may.
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// Polls every 10 ms without blocking. Returns the exit code, or 128 plus the signal number
// (SIGKILL, 9, gives 137), or -1 when time runs out, leaving the child running.
int Child::Wait(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Collects a child that has ended and drops its exit status, so Wait can't report it afterwards.
bool Child::Running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

std::string Child::Stderr() const {
  std::ifstream in(errFile_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path TempDir(const std::string& name) {
  static std::mt19937_64 rng{std::random_device{}()};
  auto dir = std::filesystem::temp_directory_path() /
             ("boundle-board-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(rng() % 1000000));
  std::filesystem::create_directories(dir);
  return dir;
}

namespace {
bool RedisAnswers(int port) {
  try {
    board::OpenRedisStore("127.0.0.1:" + std::to_string(port))->Check();
    return true;
  } catch (...) {
    return false;
  }
}

std::unique_ptr<Child> StartRedis(int port, const std::filesystem::path& dir, std::vector<std::string> extra) {
  std::vector<std::string> argv{"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1",
                                "--save", "", "--appendonly", "no", "--repl-diskless-sync-delay", "0",
                                "--dir", dir.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto child = std::make_unique<Child>(argv, dir / ("redis-" + std::to_string(port) + ".log"));
  // Tries up to 500 times, 10 ms apart, so about five seconds plus the probes. The child is
  // returned even if it never answered; the RedisServer constructor checks again.
  for (int i = 0; i < 500 && !RedisAnswers(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return child;
}
}  // namespace

RedisServer::RedisServer() {
  dir_ = TempDir("redis");
  port_ = FreePort();
  child_ = StartRedis(port_, dir_, {});
  if (!RedisAnswers(port_)) throw std::runtime_error("redis-server did not start (is it installed?)");
}

// The server stops with the test process, and its folder (logs, replicas' folders) goes with it.
RedisServer::~RedisServer() {
  // The server must be gone before its folder is removed.
  child_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

RedisServer& RedisServer::Get() {
  // If the constructor throws, the next call tries again.
  static RedisServer server;
  return server;
}

void RedisServer::Flush() {
  // The store interface has no way to empty everything: redis-cli, which comes with the server.
  Child flush({"redis-cli", "-p", std::to_string(port_), "FLUSHALL"}, dir_ / "flush.log");
  flush.Wait(10);
}

std::unique_ptr<Child> RedisServer::StartReplica(int& port) {
  port = FreePort();
  auto dir = dir_ / ("replica-" + std::to_string(port));
  std::filesystem::create_directories(dir);
  return StartRedis(port, dir, {"--replicaof", "127.0.0.1", std::to_string(port_)});
}

std::unique_ptr<board::BoardStore> FreshStore(const std::string& kind, const std::filesystem::path& dir,
                                              const board::StoreOptions& options) {
  if (kind == "redis") {
    // The server is shared, so this also empties Redis stores handed out earlier.
    RedisServer::Get().Flush();
    return board::OpenRedisStore(RedisServer::Get().Address(), {}, options);
  }
  std::filesystem::remove(dir / "board.sqlite");
  return board::OpenSqliteStore((dir / "board.sqlite").string(), options);
}

}  // namespace board_test
