// Helpers for the score-server tests: a free loopback port, a redis-server of the test's own, a
// child process with its stderr captured, and a store of either kind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/BoardStore.h"

namespace board_test {

int FreePort();

// A process started with posix_spawn; stderr goes to a file that tests can read.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& errFile);
  ~Child();
  void Signal(int sig);
  // Waits for the exit status (or -1 on timeout).
  int Wait(double seconds);
  bool Running();
  std::string Stderr() const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path errFile_;
};

// One redis-server on a free port for the whole test binary, emptied between tests.
class RedisServer {
 public:
  static RedisServer& Get();
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Flush();
  // Starts another server replicating this one, for tests of reads from replicas.
  std::unique_ptr<Child> StartReplica(int& port);
  ~RedisServer();

 private:
  RedisServer();
  int port_ = 0;
  std::filesystem::path dir_;
  std::unique_ptr<Child> child_;
};

std::filesystem::path TempDir(const std::string& name);

// Opens a fresh, empty store of the kind ("sqlite" or "redis").
std::unique_ptr<board::BoardStore> FreshStore(const std::string& kind, const std::filesystem::path& dir,
                                              const board::StoreOptions& options = {});

}  // namespace board_test
