// The explorer (`--autoplay explore`), run as CI runs it: the real game in child processes,
// headless on the simulated clock. A fault planted in its own settings is caught, and the script
// it writes shows the same fault again; the last line and the exit status say what happened; a
// kill at a random step loses nothing that was saved.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/Explorer.h"
#include "tests/support/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Standard output only: the game's log goes to its stderr.
Outcome RunGame(const std::vector<std::string>& args) {
  std::string cmd = "timeout 300 " + Quote(BOUNDLE_BINARY);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " 2>/dev/null";
  Outcome o;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  const int raw = ::pclose(p);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A scratch folder with a copy of the shipped data whose explorer settings a case edits.
struct Sandbox {
  fs::path dir, data;
  explicit Sandbox(const std::string& name) {
    dir = fs::temp_directory_path() / ("boundle-explore-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    data = dir / "gamedata";
    fs::create_directories(dir);
    fs::copy(fs::path(BOUNDLE_BINARY).parent_path() / "data", data, fs::copy_options::recursive);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  nlohmann::json Config() const { return nlohmann::json::parse(std::ifstream(data / "explorer.json")); }
  void SetConfig(const nlohmann::json& j) const { std::ofstream(data / "explorer.json") << j.dump(2); }
  std::vector<std::string> Args(uint64_t seed, long steps) const {
    return {"--headless", "--autoplay", "explore", "--seed", std::to_string(seed), "--explore-steps",
            std::to_string(steps), "--explore-seconds", "250", "--data-dir", (dir / "run").string(),
            "--game-data", data.string()};
  }
};

const std::regex kLastLine(R"(^explore: steps (\d+), violations (\d+), screens (\d+), controls (\d+)/(\d+)$)");

// The game logs "ITEM SPAWN DISABLED" at error level once the game scene is up; with that text
// taken off the allowed list it is a planted fault. The explorer reports it with its seed and step
// and a script, and the script played back under the explorer's checks shows the same violation.
TEST(Explorer, PlantedFaultIsCaughtAndItsScriptShowsItAgain) {
  Sandbox box("planted");
  nlohmann::json config = box.Config();
  auto& allowed = config["allowedErrors"];
  for (auto it = allowed.begin(); it != allowed.end();)
    it = it->get<std::string>() == "ITEM SPAWN DISABLED" ? allowed.erase(it) : it + 1;
  config["wipeChance"] = 0.0;
  box.SetConfig(config);

  const Outcome o = RunGame(box.Args(3, 400));
  std::smatch m;
  const std::string last = LastLine(o.out);
  ASSERT_TRUE(std::regex_match(last, m, kLastLine)) << o.out;
  EXPECT_EQ(m[1], "400");
  EXPECT_NE(m[2], "0");
  EXPECT_LE(std::stol(m[4]), std::stol(m[5]));
  EXPECT_EQ(o.status, 1) << "a violation fails the run";

  const std::regex line(R"(explore: violation error-log, seed (\d+), step (\d+): logged at error level: "ITEM SPAWN DISABLED" \(script (.*\.script)\))");
  std::smatch v;
  ASSERT_TRUE(std::regex_search(o.out, v, line)) << o.out;
  const std::string seed = v[1], script = v[3];
  ASSERT_TRUE(fs::exists(script));
  ASSERT_TRUE(fs::exists(script + ".data")) << "the data folder the episode started from";

  // Played back on a copy of the folder it started from, with the same seed and frames.
  const fs::path replay = box.dir / "replay";
  fs::copy(script + ".data", replay, fs::copy_options::recursive);
  const Outcome r = RunGame({"--headless", "--autoplay", "explore", "--seed", seed, "--data-dir", replay.string(),
                         "--game-data", box.data.string(), "--input-script", script});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("explore: violation error-log, seed " + seed), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"ITEM SPAWN DISABLED\""), std::string::npos) << r.out;
}

// A player who only waits on the terms screen breaks nothing: the last line says 0 and the run
// passes.
TEST(Explorer, NothingBrokenExitsZeroWithTheLastLine) {
  Sandbox box("clean");
  nlohmann::json config = box.Config();
  for (auto& [kind, weight] : config["steps"].items()) weight = kind == "wait" ? 1 : 0;
  box.SetConfig(config);
  const Outcome o = RunGame(box.Args(5, 60));
  std::smatch m;
  const std::string last = LastLine(o.out);
  ASSERT_TRUE(std::regex_match(last, m, kLastLine)) << o.out;
  EXPECT_EQ(m[1], "60");
  EXPECT_EQ(m[2], "0");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(std::stol(m[3]), 0) << "the terms screen was seen";
}

// Every episode is killed (SIGKILL) at a random step and the next one starts on the same folder:
// what the kill left on the disk parses and loads whole.
TEST(Explorer, KilledEpisodesLoseNothingSaved) {
  Sandbox box("kill");
  nlohmann::json config = box.Config();
  config["killChance"] = 1.0;
  config["wipeChance"] = 0.0;
  config["episodeSteps"] = {30, 70};
  box.SetConfig(config);
  std::vector<std::string> args = box.Args(11, 300);
  args.push_back("--explore-kill");
  const Outcome o = RunGame(args);
  ASSERT_TRUE(std::regex_match(LastLine(o.out), kLastLine)) << o.out;
  std::smatch k;
  ASSERT_TRUE(std::regex_search(o.out, k, std::regex(R"(explore: (\d+) episodes, (\d+) of them killed)"))) << o.out;
  EXPECT_GE(std::stol(k[2]), 3) << o.out;
  EXPECT_EQ(o.out.find("violation prefs-kill"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("violation prefs-parse"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("violation crash"), std::string::npos) << o.out;
  EXPECT_TRUE(fs::exists(box.dir / "run" / "lane0" / "data" / "prefs.json"));
}

// The kill check itself: a value saved before a kill that the restarted game does not hold is a
// violation naming the key.
TEST(Explorer, ASavedValueMissingAfterTheRestartIsReported) {
  Sandbox box("lost");
  const fs::path expect = box.dir / "expect.json";
  std::ofstream(expect) << R"({"int": {"TotalJumps": 7}, "float": {}, "string": {}})";
  const Outcome o = RunGame({"--headless", "--autoplay", "explore", "--explore-episode", "--seed", "2", "--explore-steps",
                         "3", "--data-dir", (box.dir / "empty").string(), "--game-data", box.data.string(),
                         "--explore-expect", expect.string(), "--explore-out", (box.dir / "out").string()});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(o.out.find("violation prefs-kill, seed 2, step 0: saved before the kill, lost after the restart: TotalJumps = 7"),
            std::string::npos)
      << o.out;
}

}  // namespace

// The watchdog, in the explorer's own process: a main thread stuck in a frame is reported from
// the watchdog's thread while it is still stuck, with the last actions and a script, and the
// frame's own check after it does not report the same frame twice.
namespace {

class ExplorerWatchdogTest : public testing_support::EngineTest {};

TEST_F(ExplorerWatchdogTest, AStuckMainThreadIsReportedWhileItIsStuck) {
  std::string why;
  auto config = boundle::ExplorerConfig::Load(fs::path(BOUNDLE_BINARY).parent_path() / "data" / "explorer.json", &why);
  ASSERT_TRUE(config) << why;
  config->frameWallSeconds = 0.25;
  config->stallExitSeconds = 1000;
  // Every step is a key: one step a frame.
  config->clickWeight = config->pressWeight = config->holdWeight = config->releaseWeight = config->waitWeight = 0;
  config->keyWeight = 1;
  const fs::path out = fs::temp_directory_path() / ("boundle-watchdog-" + std::to_string(::getpid()));
  fs::remove_all(out);
  boundle::EpisodeSetup setup;
  setup.seed = 4;
  setup.steps = 100;
  setup.outDir = out;
  int presses = 0;
  boundle::ScriptPlayer::Sink sink;
  sink.key = [&](const std::string&, bool down) { presses += down; };
  {
    boundle::Explorer explorer(*config, setup, sink);
    double now = 0;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i, now += 1.0 / 60) {
      explorer.BeforeFrame(now);
      RunFrames(1);
      explorer.AfterFrame(now + 1.0 / 60, 0.0);
    }
    const std::string before = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, "");
    ::testing::internal::CaptureStdout();
    explorer.BeforeFrame(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // stuck in the frame
    const std::string during = ::testing::internal::GetCapturedStdout();
    RunFrames(1);
    ::testing::internal::CaptureStdout();
    explorer.AfterFrame(now + 1.0 / 60, 1.2);
    const std::string after = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(during.find("explore: violation stall, seed 4, step 6: the main thread has been in one frame for"),
              std::string::npos)
        << during;
    EXPECT_NE(during.find("the last 50 actions before the stall:\n  "), std::string::npos) << during;
    EXPECT_EQ(after, "") << "the stalled frame is reported once";
    EXPECT_EQ(explorer.violations(), 1);
    EXPECT_EQ(presses, 6);
  }
  bool script = false;
  for (const auto& e : fs::directory_iterator(out)) script |= e.path().filename().string().rfind("stall-seed4-step6", 0) == 0;
  EXPECT_TRUE(script);
  fs::remove_all(out);
}

}  // namespace
