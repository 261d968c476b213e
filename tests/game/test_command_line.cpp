// The game's command line, run as the player runs it: every bad value is refused with one
// readable line on standard error and exit status 2, before any frame runs.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Runs the real binary as a child process and judges it by exit status and standard error alone.
// RunBoundle quotes the arguments into one shell command, reads the error stream to its end and
// returns both in an Outcome. The tests then compare that Outcome with the expected status and
// message. Each test works in a temporary folder named after the process id and removes it at the
// end.
struct Outcome {
  int status = -1;
  std::string err;
};

// Single quotes stop the shell from expanding anything inside them. A quote in the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty argument
// becomes '' and so still reaches the game as an argument.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Outcome RunBoundle(const std::vector<std::string>& args) {
  std::string cmd = "timeout 20 ";
  cmd += Quote(BOUNDLE_BINARY);
  for (const auto& a : args) cmd += " " + Quote(a);
  // The order matters: standard error is first pointed at the pipe, then standard output alone is
  // dropped. Swapped, both would go to /dev/null and err would stay empty.
  cmd += " 2>&1 >/dev/null";
  Outcome o;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.err.append(buf, n);
  const int raw = ::pclose(p);
  // A child that did not exit normally gives -1, the same as a failed popen, so it matches neither
  // 0 nor 2.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

TEST(CommandLine, EveryBadValueIsOneReadableLineAndExitTwo) {
  const fs::path dir = fs::temp_directory_path() / ("boundle-cli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string data = dir.string();
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"--dt", "nan"}, "--dt: expected a frame step"},
      {{"--dt", "0"}, "--dt: expected a frame step"},
      {{"--seconds", "nan"}, "--seconds: expected a number of seconds greater than 0"},
      {{"--seconds", "0"}, "--seconds: expected a number of seconds greater than 0, got '0'"},
      {{"--seconds", "inf"}, "--seconds: expected"},
      {{"--seed", "-1"}, "--seed: expected a whole number from 0 to 18446744073709551615, got '-1'"},
      {{"--seed", "99999999999999999999999"}, "--seed: expected a whole number"},
      {{"--seed", "12abc"}, "--seed: expected a whole number"},
      {{"--data-dir", ""}, "--data-dir: expected a folder, got an empty path"},
      {{"--input-script", "/dev/zero"}, "it is a device, not a file"},
      {{"--input-script", data}, "it is a folder, not a file"},
      {{"--input-script", data + "/none.txt"}, "there is no such file"},
      {{"--game-data", data + "/none"}, "--game-data: Directory does not exist"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless", "--seconds", "0.1"};
    // The "--data-dir" case brings its own value, so the folder is added only for the others.
    if (c.args[0] != "--data-dir") args.insert(args.end(), {"--data-dir", data});
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome o = RunBoundle(args);
    EXPECT_EQ(o.status, 2) << o.err;
    // Must stop the test here: with empty text, find gives npos and size() - 1 wraps to the same
    // value, so the one-line check would pass.
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_LT(o.err.size(), 200u) << o.err;
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The game reads its data from where --game-data says, whatever the current folder; a folder
// without the data files stops the start with the missing file named.
TEST(CommandLine, GameDataComesFromTheFolderGiven) {
  const fs::path dir = fs::temp_directory_path() / ("boundle-gamedata-" + std::to_string(::getpid()));
  const fs::path copy = dir / "copy", empty = dir / "empty", prefs = dir / "prefs";
  fs::create_directories(empty);
  fs::create_directories(prefs);
  fs::copy(fs::path(BOUNDLE_BINARY).parent_path() / "data", copy, fs::copy_options::recursive);
  const fs::path cwd = fs::current_path();
  // The child inherits this folder, which holds no data files, so the good run can only succeed
  // through --game-data.
  fs::current_path(empty);
  const Outcome good = RunBoundle({"--headless", "--seconds", "0.2", "--data-dir", prefs.string(), "--game-data", copy.string()});
  const Outcome bad = RunBoundle({"--headless", "--seconds", "0.2", "--data-dir", prefs.string(), "--game-data", empty.string()});
  fs::current_path(cwd);
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_NE(bad.err.find((empty / "catalogue.json").string() + ": missing file"), std::string::npos) << bad.err;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
