// boundle-board: the score server shared by players on many machines.
#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "server/BoardApi.h"
#include "server/BoardStore.h"

namespace {

bool SplitHostPort(const std::string& s, std::string& host, int& port) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = s.substr(0, colon);
  try {
    size_t used = 0;
    port = std::stoi(s.substr(colon + 1), &used);
    // stoi stops at the first character that is no digit without failing, so the count it used
    // must cover the rest of the string: for "host:80x" it uses 2 characters of 3 and the address
    // is refused.
    return used == s.size() - colon - 1 && port >= 0 && port <= 65535;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"boundle-board: the BOUNDLE score server (JSON over HTTP, version 1)"};
  std::string listen = "127.0.0.1:8765";
  std::string db = "boundle-board.sqlite";
  std::string redis;
  std::vector<std::string> replicas;
  std::string cert, key;
  std::string logLevel = "info";
  board::ServerConfig config;
  app.add_option("--listen", listen, "host:port to serve on (port 0 picks a free one)")->capture_default_str();
  app.add_option("--db", db, "SQLite file (the default store)")->capture_default_str();
  app.add_option("--redis", redis, "host:port of a Redis primary: use Redis instead of SQLite");
  app.add_option("--redis-replica", replicas, "host:port of a Redis replica that serves reads (repeatable)");
  app.add_option("--tls-cert", cert, "certificate file (PEM): serve HTTPS")->check(CLI::ExistingFile);
  app.add_option("--tls-key", key, "private key file (PEM) of the certificate")->check(CLI::ExistingFile);
  app.add_option("--board", config.boards, "leaderboard id served (repeatable)")->capture_default_str();
  app.add_option("--min-seconds-per-jump", config.minSecondsPerJump, "shortest plausible time per jump")
      ->check(CLI::Range(0.05, 10.0))
      ->capture_default_str();
  app.add_option("--rate-per-token", config.tokenRate, "requests per second per token, 0 = no limit")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  app.add_option("--rate-per-address", config.addressRate, "requests per second per client address, 0 = no limit")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  app.add_option("--threads", config.threads,
                 "threads for requests that wait on the store (over HTTPS: one per open connection)")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  app.add_option("--loops", config.loops,
                 "event-loop threads serving the plain-HTTP connections (0 = half the cores, 1 to 8)")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  double idempotencyDays = 30;
  app.add_option("--idempotency-days", idempotencyDays,
                 "days a run's idempotency key is remembered (a retry within them counts once); 0 = for ever")
      ->check(CLI::Range(0.0, 3650.0))
      ->capture_default_str();
  int mallocArenas = 8;
  app.add_option("--malloc-arenas", mallocArenas,
                 "heaps the C allocator spreads the request threads over (each keeps memory it freed); "
                 "0 = the allocator's own choice, as does a MALLOC_ARENA_MAX in the environment")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  app.add_option("--log-level", logLevel, "debug, info, warning or error")
      ->check(CLI::IsMember({"debug", "info", "warning", "error"}))
      ->capture_default_str();
  // CallForHelp derives from ParseError, so it has to be caught first; in the other order --help
  // would be reported as an error with exit code 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "boundle-board: %s\n", e.what());
    return 2;
  }
  // With hundreds of request threads the allocator would open a heap for nearly every one (eight
  // per core) and the server's memory would creep up for minutes as each heap keeps what it
  // freed; a few heaps shared by all threads keep it flat at the same speed.
  if (mallocArenas > 0 && std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, mallocArenas);
  // Bursts depend on the parsed rates, so they are set after parsing, with a floor of 1: a token
  // rate of 10 gives a burst of 40, while 0.1 would give 0.4 and is raised to 1.
  config.tokenBurst = std::max(1.0, config.tokenRate * 4);
  config.addressBurst = std::max(1.0, config.addressRate * 2);
  std::string host;
  int port = 0;
  if (!SplitHostPort(listen, host, port)) {
    std::fprintf(stderr, "boundle-board: --listen: expected host:port, got '%s'\n", listen.c_str());
    return 2;
  }
  if (cert.empty() != key.empty()) {
    std::fprintf(stderr, "boundle-board: --tls-cert and --tls-key go together\n");
    return 2;
  }
  spdlog::set_default_logger(spdlog::stderr_logger_mt("boundle-board"));
  spdlog::set_pattern("%v");
  spdlog::set_level(logLevel == "debug"     ? spdlog::level::debug
                    : logLevel == "warning" ? spdlog::level::warn
                    : logLevel == "error"   ? spdlog::level::err
                                            : spdlog::level::info);

  // SIGTERM and SIGINT are taken by one thread that stops the server; requests in flight finish.
  sigset_t stopSignals;
  // Blocking comes before the threads below are started, because a new thread inherits its
  // creator's mask. In a thread that left SIGTERM unblocked the signal could be delivered at once
  // and end the process, instead of waiting for sigwait.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with an error on that write, where
  // the default action would end the whole server.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<board::BoardStore> store;
  try {
    board::StoreOptions storeOptions;
    // Fractions of a day count: 0.5 becomes 43200 seconds and the default 30 becomes 2592000; 0
    // stays 0, the value for keeping keys for ever.
    storeOptions.idempotencySeconds = static_cast<int64_t>(idempotencyDays * 86400.0);
    storeOptions.connections = static_cast<int>(config.threads);
    store = redis.empty() ? board::OpenSqliteStore(db, storeOptions)
                          : board::OpenRedisStore(redis, replicas, storeOptions);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "boundle-board: %s\n", e.what());
    return 1;
  }

  std::unique_ptr<httplib::Server> server;
  board::BoardPlainServer* plain = nullptr;  // the plain-HTTP server runs loops of its own
  // RaiseBacklog is called on the concrete type, which is lost once the pointer moves into server,
  // so a lambda keeps it. The captured raw pointer survives the move, which transfers ownership
  // without relocating the object, but dangles after server.reset().
  std::function<void(int)> raiseBacklog;
  if (!cert.empty()) {
    auto tls = std::make_unique<board::BoardHttpServer<httplib::SSLServer>>(cert.c_str(), key.c_str());
    raiseBacklog = [s = tls.get()](int n) { s->RaiseBacklog(n); };
    server = std::move(tls);
  } else {
    auto own = std::make_unique<board::BoardPlainServer>();
    plain = own.get();
    raiseBacklog = [s = own.get()](int n) { s->RaiseBacklog(n); };
    server = std::move(own);
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "boundle-board: cannot use the certificate '%s' with the key '%s'\n", cert.c_str(),
                 key.c_str());
    return 2;
  }
  board::BoardApi api(*store, config);
  api.Install(*server);

  // Both ways of binding end in one number: port 0 yields the port the system picked, a fixed port
  // yields itself, and failure yields -1. A failure returns before the stopper thread exists, so
  // there is nothing to join.
  int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "boundle-board: cannot listen on %s\n", listen.c_str());
    return 1;
  }
  raiseBacklog(1024);
  board::LogEvent("info", "listening",
                  {{"address", host}, {"port", bound}, {"store", store->Kind()}, {"tls", !cert.empty()}});

  std::atomic<bool> signalled{false};
  // Captures locals by reference, so the join below must come before main returns. sigwait takes
  // the signal that the mask holds pending, which lets the thread log and stop the server as
  // ordinary code, outside a signal handler.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Set before stop, so that when stop makes the listen call return, main already sees true and
    // sends no second signal.
    signalled = true;
    board::LogEvent("info", "stopping", {{"signal", sig == SIGTERM ? "SIGTERM" : "SIGINT"}});
    if (plain)
      plain->stop();
    else
      server->stop();
  });
  if (plain)
    plain->listen_after_bind();
  else
    server->listen_after_bind();
  // listen returns once stopped; the worker pool has finished its requests when the server goes.
  auto& stats = api.Stats();
  board::LogEvent("info", "stopped",
                  {{"requests", stats.requests.load()}, {"accepted_runs", stats.accepted.load()},
                   {"duplicate_runs", stats.duplicates.load()}, {"refused", stats.refused.load()},
                   {"rate_limited", stats.limited.load()}});
  // listen can also end on its own (a socket error): wake the stopper so it can be joined.
  if (!signalled) kill(getpid(), SIGTERM);
  stopper.join();
  // Destroyed by hand because locals go in reverse order: api, declared later, would otherwise be
  // gone while the server it was installed on still existed.
  server.reset();
  return 0;
}
