/*
 * Turns the command line into a run of the game and drives it frame by frame. RunApp fills one
 * Options struct, then either hands over to the summary merge or the explorer's supervisor, or
 * plays the game in this process. That last path goes in a fixed order: options and scripts are
 * checked, the log and the random seed are set up, shipped data is loaded, preferences are opened,
 * and only then do the engine and the loop start. A script player, a bot or an explorer episode
 * can steer the loop, and all of them measure time by the loop's own elapsed seconds. On the way
 * out the preferences are flushed and the exit status is settled.
 */
#include "app/App.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DesktopServices.h"
#include "app/Explorer.h"
#include "app/GameWiring.h"
#include "app/InputScript.h"
#include "content/DataFiles.h"
#include "engine/Engine.h"
#include "engine/Files.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/PendingWork.h"
#include "engine/Platform.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Time.h"
#include "engine/Web.h"
#include "engine/UI.h"
#include "engine/Window.h"
#include "ui/ScenePictures.h"

namespace boundle {

namespace {

// One requested picture. The time is in the loop's elapsed seconds, and the taken flag makes the
// request fire once although its time stays in the past for every later frame.
struct Screenshot {
  std::string path;
  double at;
  bool taken = false;
};

// The initial values are what a run uses when an option is not given. Seed and seconds are
// optionals because no number could stand for "not given": 0 is a valid seed.
struct Options {
  bool headless = false;
  std::string dataDir;
  std::string gameData;
  std::optional<uint64_t> seed;
  std::optional<double> seconds;
  double dt = 1.0 / 60.0;
  std::string inputScript;
  std::string logLevel = "info";
  std::vector<std::string> screenshots;
  std::string autoplay;  // empty: no bot
  int autoplayRuns = 5;
  double dtJitter = 0.0;
  std::string scoreServer;
  // --autoplay explore
  bool exploreKill = false;
  int exploreJobs = 1;
  double exploreSeconds = 60;
  long exploreSteps = 0;
  std::string exploreOut, exploreSummary;
  std::vector<std::string> exploreMerge;
  // one episode of the explorer (a child of the supervisor)
  bool exploreEpisode = false;
  long exploreKillAt = -1;
  double exploreUntil = 0;
  std::string exploreReport, exploreStartCopy, exploreExpect, exploreClicked;
};

// "PATH@SECONDS": the last '@' splits, so paths may contain '@'.
std::optional<Screenshot> ParseScreenshot(const std::string& s, std::string* why) {
  size_t at = s.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == s.size()) {
    *why = "expected PATH@SECONDS, got '" + s + "'";
    return std::nullopt;
  }
  try {
    size_t used = 0;
    double t = std::stod(s.substr(at + 1), &used);
    // stod stops at the first character it cannot use, so "2.5s" uses 3 of 4 characters and is
    // refused here. It also accepts "nan" and "inf", hence the finite test. The throw joins stod's
    // own exceptions in the catch below, so all bad times give the same message.
    if (used != s.size() - at - 1 || !std::isfinite(t) || t < 0) throw std::invalid_argument("");
    return Screenshot{s.substr(0, at), t};
  } catch (...) {
    *why = "expected a time in seconds (0 or more) after '@' in '" + s + "'";
    return std::nullopt;
  }
}

// A number option's check: the whole text is a finite number from min to max. Its message is
// the one line the player sees after the option's name.
CLI::Validator NumberIn(double min, double max, const std::string& what) {
  // The lambda copies the limits and the text, because the validator is called long after this
  // function has returned. An empty result means the value is accepted; anything else is the error
  // message.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const std::string expected = "expected " + what + ", got '" + engine::ClipText(text, 40) + "'";
        const char* begin = text.c_str();
        char* end = nullptr;
        // strtod sets errno on a range error but never clears it, so a leftover ERANGE would
        // refuse a good number.
        errno = 0;
        const double v = std::strtod(begin, &end);
        // The empty test is needed on its own: for empty text strtod reads nothing, end equals
        // begin, and the whole-text comparison would hold with a value of 0.
        if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(v) || v < min || v > max)
          return expected;
        return {};
      },
      what);
}

// A seed is a whole number that fits 64 bits: no sign, no wrap-around of "-1" or of a longer number.
CLI::Validator SeedNumber() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint64_t v = 0;
        // For an unsigned type from_chars takes no sign and no leading space, and reports overflow
        // instead of wrapping: 18446744073709551616 is refused. For "12x" it succeeds but stops at
        // the x, which the end comparison catches.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
          return "expected a whole number from 0 to 18446744073709551615, got '" + engine::ClipText(text, 40) + "'";
        return {};
      },
      "0 to 2^64-1");
}

// A uniform draw in [0, 1) from its own 64-bit generator (splitmix64), the same on every machine.
class FrameJitter {
 public:
  explicit FrameJitter(uint64_t seed) : state_(seed ^ 0x6a09e667f3bcc909ull) {}
  double Next() {
    // The state only moves by this addition; the mixing below works on a copy. Equal seeds
    // therefore give equal sequences.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The shift keeps the top 53 bits, which a double holds exactly, and the factor is 1 / 2^53.
    // The largest result is 1 - 2^-53, so 1 itself is never returned.
    return double(z >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  uint64_t state_;
};

// What a script's lines do in the running game, for a played script and the explorer alike.
ScriptPlayer::Sink ScriptSink(GameWiring& wiring, std::function<void()> quit) {
  // The click action keeps a reference to the wiring, so the wiring must outlive whoever holds
  // this sink.
  ScriptPlayer::Sink sink;
  // A script's press or release carries no position of its own; it happens wherever the pointer
  // was last reported.
  sink.pointer = [](bool down) { engine::Input::ReportPointer(down, engine::Input::PointerPosition()); };
  sink.click = [&wiring](const std::string& path) { return wiring.Click(path); };
  sink.key = [](const std::string& k, bool down) { engine::Window::HandleKey(k, down); };
  sink.ui = [] { engine::UI::LogShown(); };
  sink.where = [](const std::string& path) { engine::Log::Info("{}", DescribeWhere(path)); };
  sink.quit = std::move(quit);
  return sink;
}

// The seed asked for, or one from the clock.
uint64_t SeedOf(const Options& o) {
  // Tests whether a seed was given, not its value, so --seed 0 is honoured. Without one, each call
  // reads the clock anew, so a run must call this once and keep the result.
  return o.seed ? *o.seed : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Returns the exit status so that a caller can print and leave in one statement. Status 2 marks a
// refused start; the end of a run uses 1 for unsaved preferences or explorer violations.
int Fail(const std::string& message) {
  std::fprintf(stderr, "boundle: %s\n", message.c_str());
  return 2;
}

}  // namespace

int RunApp(int argc, char** argv) {
  Options o;
  CLI::App cli{"BOUNDLE: a one-touch physics game. Hold to flip, let go to land."};
  cli.set_version_flag("--version", std::string("boundle ") + BOUNDLE_VERSION);
  cli.add_flag("--headless", o.headless, "Run without a window or audio device, on the simulated clock");
  // An empty folder has to be refused here, because further down an empty string means the option
  // was not given and selects the default.
  cli.add_option("--data-dir", o.dataDir, "Where preferences, logs and screenshots go (default: the XDG data directory)")
      ->check(CLI::Validator(
          [](std::string& text) { return text.empty() ? std::string("expected a folder, got an empty path") : std::string(); },
          "FOLDER"));
  cli.add_option("--game-data", o.gameData,
                 "Folder of the game's own data files (default: data/ next to the program, or the installed "
                 "share/boundle/data)")
      ->check(CLI::ExistingDirectory);
  cli.add_option("--seed", o.seed, "Seed of every random draw (default: from the clock)")->check(SeedNumber());
  cli.add_option("--seconds", o.seconds, "Run this many seconds (simulated when headless), then quit with progress saved")
      ->check(NumberIn(1e-6, 1e9, "a number of seconds greater than 0"));
  // The option is kept because its presence matters, not just its value: giving --dt puts a window
  // on the simulated clock even when the number equals the default.
  auto* dtOption = cli.add_option("--dt", o.dt,
                                  "Frame step of a headless run in seconds (default 1/60); given with a window, the "
                                  "window runs on the simulated clock too (repeatable screenshots)")
                       ->check(NumberIn(1e-4, 0.5, "a frame step from 0.0001 to 0.5 seconds"));
  // The upper limit of 0.9 keeps the factor at 0.1 or more, so a simulated frame always has a
  // positive length.
  cli.add_option("--dt-jitter", o.dtJitter,
                 "Simulated frames (headless, or a window given --dt) last dt times a seeded random factor in [1 - F, 1 + F] (default 0)")
      ->check(NumberIn(0.0, 0.9, "a fraction from 0 to 0.9"));
  cli.add_option("--input-script", o.inputScript,
                 "File of timed actions: '<seconds> press|release|tap|click <UI path>|key <name>|ui|where <object path>|quit'");
  cli.add_option("--log-level", o.logLevel, "debug, info, warning or error")
      ->check(CLI::IsMember({"debug", "info", "warning", "error"}, CLI::ignore_case));
  cli.add_option("--screenshot", o.screenshots, "PATH@SECONDS: write the frame shown at that time as PNG (repeatable)");
  auto* autoplay = cli.add_option("--autoplay", o.autoplay,
                                  "A bot plays through the pointer and prints one line per finished run: expert (the "
                                  "default), human (a newcomer's timing) or idle (never touches); explore: the "
                                  "explorer plays at random and checks the game after every frame")
                       ->expected(0, 1)
                       ->check(CLI::IsMember({"expert", "human", "idle", "explore"}));
  cli.add_option("--runs", o.autoplayRuns, "Runs the autoplay bot plays before quitting (default 5)")
      ->check(CLI::Range(1, 10000));
  cli.add_option("--score-server", o.scoreServer,
                 "http:// or https:// address of a score server (boundle-board) shared by many players")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::string why;
            return engine::Web::IsAllowedUrl(text, &why) ? std::string()
                                                         : "expected an http:// or https:// address (" + why + ")";
          },
          "URL"));
  cli.add_flag("--explore-kill", o.exploreKill,
               "With --autoplay explore: some episodes are killed (SIGKILL) at a random step and restarted on the same "
               "data folder");
  cli.add_option("--explore-jobs", o.exploreJobs, "With --autoplay explore: episodes played side by side (default 1)")
      ->check(CLI::Range(1, 64));
  cli.add_option("--explore-seconds", o.exploreSeconds,
                 "With --autoplay explore: wall-clock seconds of the whole exploration (default 60)")
      ->check(NumberIn(0.1, 1e7, "a number of seconds greater than 0"));
  // The range starts at 1, which leaves 0 free to mean that no limit was given.
  cli.add_option("--explore-steps", o.exploreSteps, "With --autoplay explore: stop after this many steps (default: none)")
      ->check(CLI::Range(1L, 1000000000L));
  cli.add_option("--explore-out", o.exploreOut,
                 "With --autoplay explore: folder of the reproducing scripts (default: violations/ in the data folder)");
  cli.add_option("--explore-summary", o.exploreSummary,
                 "With --autoplay explore: write the counts and the screens and controls seen to this file");
  cli.add_option("--explore-merge", o.exploreMerge,
                 "Print the explorer's last line for these summaries together (exit 1 on any violation)")
      ->expected(1, -1);
  // One episode, as the supervisor starts it.
  const std::string episodeGroup;  // hidden
  cli.add_flag("--explore-episode", o.exploreEpisode)->group(episodeGroup);
  cli.add_option("--explore-kill-at", o.exploreKillAt)->group(episodeGroup);
  cli.add_option("--explore-until", o.exploreUntil)->group(episodeGroup);
  cli.add_option("--explore-report", o.exploreReport)->group(episodeGroup);
  cli.add_option("--explore-start-copy", o.exploreStartCopy)->group(episodeGroup);
  cli.add_option("--explore-expect", o.exploreExpect)->group(episodeGroup);
  cli.add_option("--explore-clicked", o.exploreClicked)->group(episodeGroup);
  // Help and version requests are thrown as exceptions derived from ParseError. They must be
  // caught first, or --help would be reported as an error with status 2.
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    return Fail(engine::ClipText(e.what(), 300) + " (see --help)");
  }

  // A bare --autoplay and no --autoplay both leave the string empty; only the count tells them
  // apart.
  if (autoplay->count() > 0 && o.autoplay.empty()) o.autoplay = "expert";
  const bool explore = o.autoplay == "explore";
  if (!o.exploreMerge.empty()) {
    if (!o.gameData.empty()) GameData::SetDataDir(o.gameData);
    return MergeExploreSummaries(o.exploreMerge);
  }
  // The supervisor runs only when neither the episode flag nor a script is given. Exploring with a
  // script falls through and replays that script as one episode in this process.
  if (explore && !o.exploreEpisode && o.inputScript.empty()) {
    if (!o.gameData.empty()) GameData::SetDataDir(o.gameData);
    ExploreRun run;
    run.seed = SeedOf(o);
    run.dt = o.dt;
    run.dtJitter = o.dtJitter;
    run.headless = o.headless;
    run.kill = o.exploreKill;
    run.jobs = o.exploreJobs;
    run.seconds = o.exploreSeconds;
    run.steps = o.exploreSteps;
    // The process id in the default folder name keeps explorations running at the same time out of
    // each other's data.
    run.dataDir = o.dataDir.empty() ? std::filesystem::temp_directory_path() / ("boundle-explore-" + std::to_string(::getpid()))
                                    : std::filesystem::path(o.dataDir);
    run.outDir = o.exploreOut;
    run.summary = o.exploreSummary;
    run.gameData = o.gameData;
    std::error_code ec;
    // The link names the running program's full path, while argv[0] may be a bare name found
    // through PATH. With the error code overload a failure leaves an empty path rather than
    // throwing, and argv[0] is the fallback.
    run.self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || run.self.empty()) run.self = argv[0];
    return RunExplorer(run);
  }
  std::vector<Screenshot> shots;
  // Screenshot requests and the script are checked before the data directory and the log are
  // touched, so a typing error ends the start without leaving files.
  for (auto& s : o.screenshots) {
    std::string why;
    auto shot = ParseScreenshot(s, &why);
    if (!shot) return Fail("--screenshot: " + why);
    shots.push_back(*shot);
  }
  std::optional<InputScript> script;
  if (!o.inputScript.empty()) {
    std::string why;
    script = InputScript::Load(o.inputScript, &why);
    if (!script) return Fail("--input-script: " + why);
  }

  // Data directory, log and preferences. A directory we cannot write still lets the game run.
  std::filesystem::path dataDir = o.dataDir.empty() ? engine::DefaultDataDir() : std::filesystem::path(o.dataDir);
  std::string why;
  bool writable = engine::EnsureWritableDir(dataDir, &why);
  // The level is dereferenced directly because the option's check lets through only the four
  // listed names.
  engine::Log::Init(*engine::Log::ParseLevel(o.logLevel), writable ? dataDir / "boundle.log" : std::filesystem::path());

  // Taken once and reused for the game's draws, the log line, the frame jitter and the replay
  // command, so that all of them name the same run.
  const uint64_t seed = SeedOf(o);
  engine::Random::Seed(seed);
  engine::Log::Info("boundle {} starting ({}, data in {}, seed {})", BOUNDLE_VERSION,
                    o.headless ? "headless" : "window", dataDir.string(), seed);

  // The shipped data comes first: a bad data file stops the start before the player's
  // preferences are even opened.
  UseScoreServer(o.scoreServer);
  if (!o.gameData.empty()) GameData::SetDataDir(o.gameData);
  GameWiring wiring;
  std::string dataError;
  if (!wiring.LoadData(&dataError)) return Fail(dataError);
  engine::PrefsStore prefs(dataDir);
  // The store is a local of this function, so every return from here on first detaches it with
  // Use(nullptr). A new early return must do the same.
  engine::PlayerPrefs::Use(&prefs);
  engine::ScreenCapture::SetDirectory(dataDir / "screenshots");
  ScenePictures::SetDirectory(dataDir / "scene_pictures");

  std::unique_ptr<Explorer> explorer;
  // The explorer is built before the engine and outlives it, so its quit action goes through this
  // pointer and does nothing while it is null.
  engine::Engine* running = nullptr;
  if (explore) {
    auto config = ExplorerConfig::Load(GameData::DefaultDataDir() / "explorer.json", &why);
    if (!config) {
      engine::PlayerPrefs::Use(nullptr);
      return Fail(why);
    }
    EpisodeSetup setup;
    setup.seed = seed;
    setup.steps = o.exploreSteps > 0 ? o.exploreSteps : 1000;
    setup.killAt = o.exploreKillAt;
    setup.until = o.exploreUntil;
    setup.report = o.exploreReport;
    setup.outDir = o.exploreOut;
    setup.startCopy = o.exploreStartCopy;
    setup.expect = o.exploreExpect;
    setup.clicked = o.exploreClicked;
    setup.dataDir = dataDir;
    if (script) setup.replay = std::move(*script);
    // A moved-from optional still holds a value. Without the reset, the test further down would
    // also create a ScriptPlayer beside the explorer's replay.
    script.reset();
    setup.replayCommand = fmt::format("boundle{} --seed {} --dt {} --dt-jitter {} --data-dir <a copy of the data folder> "
                               "--input-script <this file>",
                               o.headless ? " --headless" : "", seed, o.dt, o.dtJitter);
    explorer = std::make_unique<Explorer>(std::move(*config), std::move(setup), ScriptSink(wiring, [&] {
                                            if (running) running->Quit();
                                          }));
    explorer->CheckLoadedPrefs();
  }

  int status = 0;
  {
    // The inner block ends the engine's life before the preferences are flushed and the explorer
    // gives its result.
    engine::Engine engine;
    running = &engine;
    if (!wiring.OpenPresentation(o.headless, &status)) {
      engine::PlayerPrefs::Use(nullptr);
      return status;
    }
    // Scripted and explored runs time their actions from the start: no pictures are taken first.
    wiring.takeScenePictures = !script && !explorer;
    // The run count goes to the bots only: --autoplay human --runs 3 passes 3, while a plain game
    // and the explorer pass 0.
    wiring.Start(o.autoplay.empty() || explorer ? 0 : o.autoplayRuns, o.autoplay);

    std::unique_ptr<ScriptPlayer> player;
    if (script) {
      player = std::make_unique<ScriptPlayer>(std::move(*script), ScriptSink(wiring, [&] { engine.Quit(); }));
    }

    // Uneven headless frames, from a generator of their own so the game's draws stay as they are.
    FrameJitter jitter(seed);
    // Set right before the loop, so a window's first frame does not count the loading time.
    auto last = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    while (!engine.quitRequested()) {
      double frameDt;
      // The simulated clock stands still while work on other threads that the game waits for
      // is out (the remote configuration's fetch): its answer comes at the same frame however
      // long it takes, so a seed gives one run. A window never waits.
      if (o.headless) engine::PendingWork::WaitForAll();
      // Read after the wait above, so time spent waiting for other threads is not charged to the
      // frame in the explorer's measurement.
      const auto frameStart = std::chrono::steady_clock::now();
      if (!o.headless) wiring.PumpEvents();
      // With a dt of 0.02 and a jitter of 0.25, a draw of 0 gives 0.015 s, a draw of 0.5 gives
      // 0.02 s, and 0.025 s is approached but not reached. Without jitter nothing is drawn.
      if (o.headless || dtOption->count() > 0) {
        // The simulated clock, headless or in a window.
        frameDt = o.dtJitter > 0.0 ? o.dt * (1.0 - o.dtJitter + 2.0 * o.dtJitter * jitter.Next()) : o.dt;
      } else {
        auto now = std::chrono::steady_clock::now();
        frameDt = std::chrono::duration<double>(now - last).count();
        last = now;
      }
      // Input is fed before the tick so that this same frame sees it. Elapsed is still the frame's
      // start time, so an action at 0 happens in the first frame.
      if (player) player->Advance(elapsed);
      if (explorer) explorer->BeforeFrame(elapsed);
      // Elapsed is a sum of many rounded steps: sixty frames of 1/60 s may come to just under 1.
      // The small tolerance keeps a picture asked for at 1 s from slipping a frame.
      for (auto& s : shots)
        if (!s.taken && elapsed + 1e-9 >= s.at) {
          s.taken = true;
          engine::ScreenCapture::CaptureScreenshot(s.path, 1);
        }
      if (explorer) {
        // Only an explored run catches exceptions: the explorer records them and still gets its
        // AfterFrame call. In other runs they leave RunApp.
        try {
          engine.Tick(frameDt);
          wiring.Present();
        } catch (const std::exception& e) {
          explorer->ReportException(e.what());
        } catch (...) {
          explorer->ReportException("an unknown exception");
        }
      } else {
        engine.Tick(frameDt);
        wiring.Present();
      }
      elapsed += frameDt;
      if (explorer) {
        explorer->AfterFrame(elapsed, std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count());
        if (explorer->Finished()) engine.Quit();
      }
      // Tested after the frame is added, so even a tiny limit plays one frame. A limit of 0.5 s
      // with a steady dt of 0.02 s plays 25. Quit is only a request, which the loop condition
      // reads at its next check.
      if (o.seconds && elapsed + 1e-9 >= *o.seconds) engine.Quit();
      if (wiring.Finished()) engine.Quit();
    }
    engine::Log::Info("boundle quitting after {:.2f} s", elapsed);
    engine.Shutdown();
    wiring.ClosePresentation();
    // Cleared before the engine is destroyed at the end of this block, since the explorer and its
    // quit action live on.
    running = nullptr;
  }
  // Comes after the shutdown, so preferences changed while the game closes are saved too.
  prefs.Save();
  // A failed flush counts only for a store that reports itself persistent, and it never replaces
  // an earlier nonzero status.
  if (!prefs.Flush() && prefs.Persistent()) status = status ? status : 1;
  if (explorer) {
    // The explorer ends after the flush and is destroyed while the preferences are still attached;
    // the detaching below has to stay last.
    explorer->End();
    if (explorer->violations() > 0 && status == 0) status = 1;
    explorer.reset();
  }
  engine::PlayerPrefs::Use(nullptr);
  engine::Log::Flush();
  return status;
}

}  // namespace boundle
