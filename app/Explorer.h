// The explorer (`--autoplay explore`): a seeded player that does anything a player could do, at
// random with the weights of data/explorer.json, and checks after every frame that the game is
// still whole. A broken rule prints one line with its name, the episode's seed and the step, and
// writes the actions so far as an input script that plays the same frames again.
//
// It runs in two layers:
//  - the supervisor (`RunExplorer`) plays episodes, each in a child process of this same program
//    (fork and exec, so a window works as well as headless): most episodes go on in the data folder
//    the last one left, some start on a wiped one (terms and tutorial come back), and with
//    --explore-kill some children are killed (SIGKILL) at a random step and the next episode
//    checks, on the same folder, that nothing already saved was lost. It sums what the children
//    report and prints the last line
//      explore: steps N, violations V, screens K, controls C/T
//  - the episode (`Explorer`) lives inside one game process: the app's frame loop calls
//    BeforeFrame (it chooses and performs the step's action through the same ScriptPlayer that
//    plays --input-script files) and AfterFrame (the checks). A watchdog thread reports a frame
//    over the wall-time limit, or a main thread that no longer comes back, with the last 50
//    actions.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/InputScript.h"
#include "engine/Log.h"

namespace boundle {

// data/explorer.json, checked like every data file: a bad value stops the start with one line.
struct ExplorerConfig {
  // Weights of the step kinds.
  double clickWeight = 30, keyWeight = 10, pressWeight = 5, holdWeight = 20, releaseWeight = 5, waitWeight = 30;
  std::vector<std::string> keys{"Escape", "Return", "Space", "F11", "F12"};
  double holdMin = 0.03, holdMax = 2.5;  // seconds a hold lasts
  struct Wait {
    double weight = 1, min = 0, max = 1;
  };
  std::vector<Wait> waits;
  double unclickedBonus = 8;  // extra weight of a control never clicked before
  long episodeStepsMin = 300, episodeStepsMax = 3000;
  double wipeChance = 0.3;  // an episode starts on an empty data folder
  double killChance = 0.4;  // with --explore-kill: an episode is killed at a random step
  double frameWallSeconds = 1.0;
  double stallExitSeconds = 20.0;  // a main thread stuck this long ends the episode
  double riderDistance = 0.5;      // metres the rider may drift from its place on the stick
  std::vector<std::string> counters;  // lifetime counters (int preferences) that never go down
  std::vector<std::string> savedAtOnce;  // preferences on the disk a second after they change
  std::vector<std::string> allowedErrors;  // error-level texts of the game's own, by their start
  struct Screen {
    std::string name;
    std::string path;   // shown when this object is active
    std::string state;  // or when the game's machine is in this state (start, play, gameover, ...)
  };
  std::vector<Screen> screens;
  std::vector<std::string> overlays;  // full-screen overlays: object paths
  std::string video;  // the object of the rewarded video overlay
  std::string card;   // the object of the promotion card

  // Reads and checks the file; nullopt with a one-line message naming the file and the place.
  static std::optional<ExplorerConfig> Load(const std::filesystem::path& file, std::string* error);
  bool ErrorAllowed(std::string_view text) const;
};

// What the supervisor tells one episode (hidden command-line options of the child).
struct EpisodeSetup {
  uint64_t seed = 1;              // the game's seed; the explorer draws from its own generator
  long steps = 1000;              // steps to take, then the game quits as a player would
  long killAt = -1;               // the step at which the process kills itself (-1: none)
  double until = 0;               // wall-clock end (seconds since the epoch; 0: none)
  std::filesystem::path report;   // lines for the supervisor
  std::filesystem::path outDir;   // reproducing scripts go here
  std::filesystem::path startCopy;  // the data folder as the episode found it
  std::filesystem::path expect;   // prefs.json as a kill left it ("" when no kill came before)
  std::filesystem::path clicked;  // control paths clicked in earlier episodes
  std::filesystem::path dataDir;
  std::string replayCommand;      // the command line that replays a script (seed, dt, jitter)
  // Replays these actions, with every check, instead of choosing (`--autoplay explore
  // --input-script FILE`): a written script shows its violation again.
  std::optional<InputScript> replay;
};

class Explorer {
 public:
  using Click = std::function<bool(const std::string&)>;
  Explorer(ExplorerConfig config, EpisodeSetup setup, ScriptPlayer::Sink sink);
  ~Explorer();
  Explorer(const Explorer&) = delete;
  Explorer& operator=(const Explorer&) = delete;

  // Right after the preferences store opened: the kill check against what the last kill left.
  void CheckLoadedPrefs();
  // Before each frame: starts or goes on with the step, and plays its action.
  void BeforeFrame(double now);
  // After each frame: every check. `wallSeconds` is what the frame took on the wall clock.
  void AfterFrame(double now, double wallSeconds);
  // An exception that came out of the frame.
  void ReportException(const std::string& what);
  bool Finished() const { return finished_; }
  int violations() const { return violations_.load(); }
  long steps() const { return step_.load(); }
  // The last report lines, when the game ends: steps and the end marker.
  void End();

  // The actions so far, as an input script.
  std::string ScriptText() const;

 private:
  struct Game;
  void ChooseStep(double now);
  void Act(ScriptAction::Kind kind, const std::string& argument, double now);
  // An input about to be played: which full-screen overlays it comes under.
  void NoteInput(ScriptAction::Kind kind, const std::string& line);
  void Violation(const std::string& name, const std::string& detail);
  void WriteReport(const std::string& line);
  void Watch();
  void CheckScreens();
  void CheckFrame(double now, double wallSeconds);
  // Before a kill: what the game saves at once is on the disk.
  void CheckSavedBeforeKill();
  double Uniform();
  double Uniform(double a, double b) { return a + (b - a) * Uniform(); }

  ExplorerConfig config_;
  EpisodeSetup setup_;
  std::unique_ptr<ScriptPlayer> player_;
  std::unique_ptr<Game> game_;
  engine::LogCapture log_;
  uint64_t rng_;
  std::atomic<long> step_{0};
  bool finished_ = false;
  double now_ = 0;
  // The step under way: nothing new is chosen before this time.
  double busyUntil_ = 0;
  bool holding_ = false;        // a hold step: the release comes at holdEnd_
  double holdEnd_ = 0;
  bool pointerDown_ = false;
  size_t replayed_ = 0;        // actions of a replayed script played so far
  double replayDoneAt_ = -1;
  std::set<std::string> seen_, clicked_, clickedBefore_, screens_;
  std::set<std::string> reported_;  // rules already reported in this episode
  std::atomic<int> violations_{0};
  FILE* report_ = nullptr;
  FILE* live_ = nullptr;  // every action as it is taken (a crash leaves its script behind)

  // Shared with the watchdog.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // the script's action lines
  std::atomic<long long> frameStartNs_{0};  // 0 between frames
  std::atomic<long> frameNumber_{0};
  std::atomic<long> stalledFrame_{-1};
  std::atomic<bool> stop_{false};
  std::thread watchdog_;
};

// The supervisor. `self` is this program (for exec); `childArgs` are the options every child
// gets (seed and data folder are the supervisor's own). Returns the exit status.
struct ExploreRun {
  uint64_t seed = 1;
  double dt = 1.0 / 60.0;
  double dtJitter = 0.0;
  bool headless = true;
  bool kill = false;
  int jobs = 1;
  double seconds = 60;  // wall time of the whole run
  long steps = 0;       // total steps (0: until the time is up)
  std::filesystem::path dataDir;  // lanes' data folders go below it
  std::filesystem::path outDir;   // reproducing scripts
  std::filesystem::path summary;  // the counts and sets, for merging runs ("" for none)
  std::string gameData;
  std::string self;
};
int RunExplorer(const ExploreRun& run);

// Reads summaries written by RunExplorer and prints the merged last line (exit 1 on a violation).
int MergeExploreSummaries(const std::vector<std::string>& files);

}  // namespace boundle
