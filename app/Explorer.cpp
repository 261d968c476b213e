/*
 * Plays the game by itself with weighted random inputs, checks a set of rules after each frame,
 * and saves a replayable script when a rule breaks. An episode is one process: BeforeFrame picks
 * an input and hands it to the script player, the frame runs, then AfterFrame compares the game's
 * state with what the last frames left in Game. A second thread watches the wall time of the frame
 * under way and shares the script lines with the main thread under mutex_. The supervisor in the
 * second half forks episodes into lanes and learns how each went from its exit status and the text
 * report it leaves, so the report's words must stay in step on both sides.
 */
#include "app/Explorer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "content/DataFiles.h"
#include "engine/Files.h"
#include "engine/Input.h"
#include "engine/Object.h"
#include "engine/Prefs.h"
#include "engine/Render.h"
#include "engine/Rig.h"
#include "engine/Time.h"
#include "engine/UI.h"
#include "engine/Web.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "game/GameSession.h"
#include "jumper/HitBox.h"
#include "jumper/RagDoll.h"
#include "services/AdsManager.h"
#include "ui/PlayWindow.h"
#include "ui/Score.h"

namespace boundle {

namespace {

// How many of the latest script lines the watchdog prints when a frame stalls.
constexpr std::size_t kRecentActions = 50;

// The steady clock, for measuring spans inside one process: a change of the system's time cannot
// stretch or shrink them.
long long WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The system clock, because this value crosses processes: the supervisor passes its end time to
// the episodes as seconds since the epoch, and they compare it with their own reading.
double EpochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The SplitMix64 finalizer. It maps distinct inputs to distinct outputs and scatters neighbouring
// ones, so seeds 1 and 2 give unrelated results. Zero maps to zero, so callers add or xor a
// constant first.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

const char* VerbOf(ScriptAction::Kind k) {
  switch (k) {
    case ScriptAction::Kind::Press: return "press";
    case ScriptAction::Kind::Release: return "release";
    case ScriptAction::Kind::Tap: return "tap";
    case ScriptAction::Kind::Click: return "click";
    case ScriptAction::Kind::Key: return "key";
    case ScriptAction::Kind::Ui: return "ui";
    case ScriptAction::Kind::Where: return "where";
    case ScriptAction::Kind::Quit: return "quit";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind lacks a verb.
  return "?";
}

// A time that reads back to the same double, so the script acts in the very same frames.
std::string ActionLine(double at, ScriptAction::Kind kind, const std::string& argument) {
  // fmt's "{}" writes the shortest digits that give back the same double. A click on "Menu/Play"
  // at 1.5 becomes "1.5 click Menu/Play", and an empty argument leaves no trailing space.
  std::string line = fmt::format("{} {}", at, VerbOf(kind));
  if (!argument.empty()) line += " " + argument;
  return line;
}

// Keeps a text on one line of output: control bytes, line breaks among them, become '?'. Exactly
// max bytes pass whole; one more is cut and marked with "...", so the result can be three bytes
// longer than max.
std::string Printable(std::string_view s, std::size_t max = 200) {
  std::string out;
  for (char c : s) {
    if (out.size() >= max) {
      out += "...";
      break;
    }
    // The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative
    // and turning into '?'.
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  return out;
}

// Builds the path from the object up to its root, in the slash-separated form that Under compares
// with the configured paths.
std::string PathOf(const engine::GameObject* go) {
  std::string path = go->name();
  for (const engine::Transform* p = go->transform()->parent(); p; p = p->parent())
    path = p->gameObject()->name() + "/" + path;
  return path;
}

// True for the root itself and for what lies below it. The slash test keeps siblings apart:
// "UI/Popup2" starts with "UI/Popup" but is not under it.
bool Under(const std::string& path, const std::string& root) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// Shown: active and not faded to nothing.
bool Shown(const std::string& path) {
  if (path.empty()) return false;
  engine::GameObject* go = engine::UI::FindByPath(path);
  return go && go->activeInHierarchy() && engine::UI::EffectiveAlpha(go) > 0.001f;
}

// A full-screen overlay is up when it is shown and takes the pointer in the middle of the screen.
bool Covers(const std::string& path) {
  // Being shown is not enough: the topmost graphic at the screen's centre must belong to the
  // overlay, so one that lies beneath another window does not count.
  if (!Shown(path)) return false;
  const engine::Vector2 size = engine::UI::ScreenSize();
  engine::Graphic* top = engine::UI::Raycast({size.x * 0.5f, size.y * 0.5f});
  return top && Under(PathOf(top->gameObject()), path);
}

// Whether an object and one of its renderers are drawn.
bool Drawn(engine::GameObject* go) {
  // Null is accepted and counts as not drawn, so callers can pass unset handles. A zero scale on x
  // counts as hidden too, although the object is still active.
  if (!go || !go->activeInHierarchy()) return false;
  if (go->transform()->lossyScale().x == 0.f) return false;
  // One enabled renderer of either kind in the object or its children is enough.
  for (auto* r : go->GetComponentsInChildren<engine::MeshRenderer>())
    if (r->enabled()) return true;
  for (auto* r : go->GetComponentsInChildren<engine::SkinnedMeshRenderer>())
    if (r->enabled()) return true;
  return false;
}

// A preference as text: "s:<string>" or "i:<int>" or "f:<float>", "" when absent.
std::string Repr(const std::string& key) {
  // Finds a value's type by asking with defaults that stand for "not this type", and relies on a
  // getter giving back its default when the key holds another type. The prefix keeps the string
  // "5" and the number 5 apart.
  if (!engine::PlayerPrefs::HasKey(key)) return "";
  const std::string s = engine::PlayerPrefs::GetString(key, "\x01");
  if (s != "\x01") return "s:" + s;
  const int32_t i = engine::PlayerPrefs::GetInt(key, INT32_MIN);
  // A stored INT32_MIN looks just like the first call's default. Asking again with 0 settles it: a
  // stored INT32_MIN comes back again, while a key of another type gives 0 and falls through to
  // the float case.
  if (i != INT32_MIN || engine::PlayerPrefs::GetInt(key, 0) == INT32_MIN) return "i:" + std::to_string(i);
  return fmt::format("f:{}", engine::PlayerPrefs::GetFloat(key, 0.f));
}
// Must give the same text as the overload above for the same value, since CheckSavedBeforeKill
// compares the two as strings. Null means the key is absent and gives the same empty text.
std::string Repr(const engine::PrefsStore::Value* v) {
  if (!v) return "";
  if (const auto* i = std::get_if<int32_t>(v)) return "i:" + std::to_string(*i);
  if (const auto* f = std::get_if<float>(v)) return fmt::format("f:{}", *f);
  return "s:" + std::get<std::string>(*v);
}
}  // namespace

// --- data/explorer.json -------------------------------------------------------------------------

bool ExplorerConfig::ErrorAllowed(std::string_view text) const {
  // Matches the start of the message, so one entry covers a whole family of errors that differ in
  // their ending.
  for (const std::string& a : allowedErrors)
    if (text.substr(0, a.size()) == a) return true;
  return false;
}

// Reads strictly: unknown keys, values out of range and malformed pairs end in a DataError, which
// is caught below and becomes nullopt with a clipped message. A half-read config is never
// returned.
std::optional<ExplorerConfig> ExplorerConfig::Load(const std::filesystem::path& file, std::string* error) {
  try {
    const nlohmann::json j = ReadJsonFile(file, "the explorer's settings");
    DataNode root(j, file.string());
    root.AllowOnly({"steps", "keys", "holdSeconds", "waits", "unclickedBonus", "episodeSteps", "wipeChance",
                    "killChance", "frameWallSeconds", "stallExitSeconds", "riderDistance", "counters", "savedAtOnce",
                    "allowedErrors", "screens", "overlays", "video", "card"});
    ExplorerConfig c;
    DataNode steps = root.Object("steps");
    steps.AllowOnly({"click", "key", "press", "hold", "release", "wait"});
    // The weights are relative, not chances. ChooseStep divides the draw among the steps possible
    // at that moment, so click 3 and wait 1 with nothing else possible means three clicks in four
    // steps.
    c.clickWeight = steps.Float("click", {0, 1000});
    c.keyWeight = steps.Float("key", {0, 1000});
    c.pressWeight = steps.Float("press", {0, 1000});
    c.holdWeight = steps.Float("hold", {0, 1000});
    c.releaseWeight = steps.Float("release", {0, 1000});
    c.waitWeight = steps.Float("wait", {0, 1000});
    c.keys.clear();
    for (const DataNode& k : root.Array("keys")) c.keys.push_back(k.AsString());
    // Reads a two-number array as a closed range. Equal numbers are accepted and give a fixed
    // value.
    auto pair = [](const DataNode& parent, const std::string& key, DataNode::Range range, double* a, double* b) {
      std::vector<DataNode> v = parent.Array(key);
      if (v.size() != 2) parent.Member(key).Fail("expected two numbers, smallest first");
      for (const DataNode& n : v)
        if (!n.value().is_number() || n.value().get<double>() < range.min || n.value().get<double>() > range.max)
          n.Fail("expected a number from " + fmt::format("{}", range.min) + " to " + fmt::format("{}", range.max));
      *a = v[0].value().get<double>();
      *b = v[1].value().get<double>();
      if (*a > *b) parent.Member(key).Fail("expected two numbers, smallest first");
    };
    pair(root, "holdSeconds", {0.0, 60.0}, &c.holdMin, &c.holdMax);
    for (const DataNode& w : root.Array("waits")) {
      w.AllowOnly({"weight", "seconds"});
      Wait wait;
      wait.weight = w.Float("weight", {0, 1000});
      pair(w, "seconds", {0.0, 600.0}, &wait.min, &wait.max);
      c.waits.push_back(wait);
    }
    // ChooseStep falls back on the last wait in the list, so the list must not be empty.
    if (c.waits.empty()) root.Member("waits").Fail("expected at least one wait");
    c.unclickedBonus = root.Float("unclickedBonus", {0, 1000});
    double a = 0, b = 0;
    pair(root, "episodeSteps", {1, 10000000}, &a, &b);
    // The fraction is dropped: 10.7 becomes 10. The range starts at 1, so an episode has at least
    // one step to play.
    c.episodeStepsMin = long(a);
    c.episodeStepsMax = long(b);
    c.wipeChance = root.Float("wipeChance", {0, 1});
    c.killChance = root.Float("killChance", {0, 1});
    c.frameWallSeconds = root.Float("frameWallSeconds", {0.01, 600});
    c.stallExitSeconds = root.Float("stallExitSeconds", {0.1, 3600});
    c.riderDistance = root.Float("riderDistance", {0.01, 100});
    for (const DataNode& n : root.Array("counters")) c.counters.push_back(n.AsString());
    for (const DataNode& n : root.Array("savedAtOnce")) c.savedAtOnce.push_back(n.AsString());
    for (const DataNode& n : root.Array("allowedErrors")) {
      std::string t = n.AsString();
      // An empty prefix matches any text, so it would switch off the check for logged errors
      // altogether.
      if (t.empty()) n.Fail("expected the start of an error text, not an empty string");
      c.allowedErrors.push_back(t);
    }
    for (const DataNode& s : root.Array("screens")) {
      s.AllowOnly({"name", "path", "state"});
      Screen sc;
      sc.name = s.Id("name");
      sc.path = s.String("path", "");
      sc.state = s.String("state", "");
      // The two tests are equal when both fields are given or neither is; exactly one must be set,
      // because CheckScreens picks its test by which one is empty.
      if (sc.path.empty() == sc.state.empty()) s.Fail("expected either a \"path\" or a \"state\"");
      // These must match the names StateName returns. A state spelled otherwise would never be
      // reached and would be listed as missing after every run.
      static const char* kStates[] = {"start", "play", "gameover", "rewind", "tutorial"};
      if (!sc.state.empty() && std::find_if(std::begin(kStates), std::end(kStates),
                                            [&](const char* k) { return sc.state == k; }) == std::end(kStates))
        s.Member("state").Fail("expected start, play, gameover, rewind or tutorial");
      c.screens.push_back(sc);
    }
    for (const DataNode& n : root.Array("overlays")) c.overlays.push_back(n.AsString());
    c.video = root.Id("video");
    c.card = root.Id("card");
    return c;
  } catch (const DataError& e) {
    if (error) *error = engine::ClipText(e.what(), 400);
    return std::nullopt;
  }
}

// --- the game as the checks see it --------------------------------------------------------------

struct Explorer::Game {
  // Cached handles; Fsm and CheckFrame search for the objects again when the handles are empty.
  engine::Handle<GameFSM> fsm;
  engine::Handle<PlayWindow> play;
  // Kept for comparing identity only and never dereferenced, so they may outlive the objects they
  // pointed to.
  const void* state = nullptr;
  const void* fsmSeen = nullptr;
  // Goes up with each change of state or state machine that CheckFrame sees. It tells "still in
  // play" from "left play and came back", which the state pointer alone cannot.
  long stateSerial = 0;
  std::map<std::string, int32_t> counters;
  bool haveCounters = false;
  // Needed because a run's jumps are checked against the totals in the frame after they were
  // counted, when the session may already hold another number.
  int32_t lastJumps = 0;  // the run's count in the last frame
  bool crashed = false;   // the run in play has crashed
  bool haveRiderPlace = false;
  engine::Vector3 riderPlace{0.f};  // the hips in the stick's frame at the run's start
  // A video request: where the game was when it was made.
  const void* askFsm = nullptr;
  const void* askState = nullptr;
  long askSerial = -1;
  std::string askName;
  bool videoUp = false, cardUp = false;
  // An input under a full-screen overlay, and the game as it was just before it.
  std::vector<std::string> inputOverlays;  // the overlays up when this frame's input came
  std::string input;                       // that input
  std::vector<std::pair<std::string, const char*>> acted;  // controls acted on this frame, and how
  // Frames left in which a scored run is blamed on overlayInput; NoteInput sets it and CheckFrame
  // counts it down.
  int overlayFrames = 0;
  std::string overlayInput, overlayName;
  int32_t overlaySessions = 0;
  // prefs.json as last seen.
  struct stat prefsStat {};
  bool havePrefsStat = false;
  // Below any real clock value, so a first frame at time 0 passes the check that time goes on.
  double lastUnscaled = -1;
  // The keys saved at once: their value in the game, and when it last changed (simulated s, wall ns).
  struct Change {
    std::string value;
    double at = 0;
    long long wallNs = 0;
    bool changed = false;  // changed while the episode played (not just loaded)
  };
  std::map<std::string, Change> changes;

  GameFSM* Fsm() {
    if (!fsm) fsm.Reset(engine::FindObjectOfType<GameFSM>());
    return fsm.get();
  }
  const char* StateName() {
    // The states are members of the state machine, so the current one is recognised by its
    // address. The names returned are literals and stay valid after the state machine is gone.
    GameFSM* f = Fsm();
    if (!f) return "none";
    const void* s = f->currentState;
    if (s == &f->startState) return "start";
    if (s == &f->playState) return "play";
    if (s == &f->gameoverState) return "gameover";
    if (s == &f->rewindState) return "rewind";
    if (s == &f->tutorialState) return "tutorial";
    return "none";
  }
  GameSession* Session() {
    // Instance is called only once HasInstance has said yes; before that there is simply no
    // session and the result is null.
    Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
    return bb ? bb->GetCurrentSession() : nullptr;
  }
  void OnFailed(HitCollider::HitContext) { crashed = true; }
  // Notes where the game was when it asked for a video, so CheckFrame can tell whether the video
  // comes up in that same place. A later request replaces an earlier one.
  void OnVideoRequested(const std::string&) {
    askFsm = Fsm();
    askState = askFsm ? fsm->currentState : nullptr;
    askSerial = stateSerial;
    askName = StateName();
  }
};

// --- the episode --------------------------------------------------------------------------------

Explorer::Explorer(ExplorerConfig config, EpisodeSetup setup, ScriptPlayer::Sink sink)
    : config_(std::move(config)), setup_(std::move(setup)), game_(std::make_unique<Game>()) {
  // The seed fixes the whole stream of draws, so the same seed makes the same choices as long as
  // the game offers the same controls in the same frames.
  rng_ = Mix(setup_.seed ^ 0x45a1c0ffee5eedull);
  const bool replaying = setup_.replay.has_value();
  // A replay gives the player the whole script at once. Otherwise the script starts empty and Act
  // appends to it while the episode runs.
  player_ = std::make_unique<ScriptPlayer>(replaying ? *setup_.replay : InputScript{}, std::move(sink));
  if (replaying)
    for (const ScriptAction& a : setup_.replay->actions)
      lines_.push_back(ActionLine(a.at, a.kind, a.argument));
  // The report is opened for appending, which is why the supervisor deletes the old one before
  // each launch. The live script beside it starts afresh.
  if (!setup_.report.empty()) report_ = std::fopen(setup_.report.c_str(), "a");
  if (!setup_.report.empty()) live_ = std::fopen((setup_.report.string() + ".script").c_str(), "w");
  if (live_) std::fprintf(live_, "# %s\n", setup_.replayCommand.c_str());
  // Controls clicked in earlier episodes, one path a line. They get no bonus in ChooseStep, which
  // steers this episode towards what is still untried.
  if (!setup_.clicked.empty()) {
    std::ifstream in(setup_.clicked);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) clickedBefore_.insert(line);
  }
  // Web pages are not opened: the explorer only notes them.
  engine::Web::SetOpener([](const std::string& url) {
    engine::Log::Info("explore: the game opens {}", url);
    return true;
  });
  // These hooks hold a raw pointer to game_, so the destructor has to take them off before game_
  // goes.
  HitBox::OnFailedJump.Add(game_.get(), &Game::OnFailed);
  AdsManager::OnVideoRequested.Add(game_.get(), &Game::OnVideoRequested);
  engine::UI::SetActionObserver([g = game_.get()](engine::GameObject* go, const char* how) {
    if (go) g->acted.emplace_back(PathOf(go), how);
  });
  // Started last, when the files, lines and settings the thread reads are in place.
  watchdog_ = std::thread([this] { Watch(); });
}

Explorer::~Explorer() {
  // The thread is joined before the files are closed because it writes to the report itself. It
  // looks at stop_ between sleeps of 50 ms, so the join is normally short.
  stop_ = true;
  if (watchdog_.joinable()) watchdog_.join();
  HitBox::OnFailedJump.Remove(game_.get(), &Game::OnFailed);
  AdsManager::OnVideoRequested.Remove(game_.get(), &Game::OnVideoRequested);
  engine::Web::SetOpener({});
  engine::UI::SetActionObserver({});
  if (report_) std::fclose(report_);
  if (live_) std::fclose(live_);
}

double Explorer::Uniform() {
  uint64_t z = (rng_ += 0x9e3779b97f4a7c15ull);
  // The top 53 bits, as many as a double holds exactly, times 2^-53. The result runs from 0 up to
  // but not including 1, which the weighted picks count on.
  return double(Mix(z) >> 11) * (1.0 / 9007199254740992.0);
}

void Explorer::WriteReport(const std::string& line) {
  if (!report_) return;
  std::fprintf(report_, "%s\n", line.c_str());
  // An episode may end by SIGKILL or a crash, and both lose what is still in the stdio buffer. The
  // supervisor can count on a line only once it is flushed.
  std::fflush(report_);
}

// Locked because the lines grow on the main thread while another thread may ask for the text.
std::string Explorer::ScriptText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = "# " + setup_.replayCommand + "\n";
  for (const std::string& l : lines_) text += l + "\n";
  return text;
}

// Prints a broken rule, saves the script and starting data to repeat it, and notes it in the
// report. Both the main thread and the watchdog call it, and it takes mutex_, which is not
// recursive: a caller must not hold that lock.
void Explorer::Violation(const std::string& name, const std::string& detail) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A broken rule often stays broken for many frames; only its first report in an episode is kept.
  // The later ones write no script and do not raise the count.
  if (!reported_.insert(name).second) return;  // once a rule per episode
  ++violations_;
  // For example "stall-seed7-step12.script"; the folder to start from gets the same name with
  // ".data" added.
  const std::string file = fmt::format("{}-seed{}-step{}.script", name, setup_.seed, step_.load());
  std::string where;
  if (!setup_.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(setup_.outDir, ec);
    const std::filesystem::path path = setup_.outDir / file;
    std::string text = "# " + setup_.replayCommand + "\n# data folder to start from: " + (setup_.outDir / (file + ".data")).string() +
                       "\n# " + name + ": " + Printable(detail, 400) + "\n";
    for (const std::string& l : lines_) text += l + "\n";
    // The script ends with the frame that broke the rule.
    if (!setup_.replay) text += ActionLine(now_, ScriptAction::Kind::Quit, "") + "\n";
    // The folder copied next to it is the one saved before the episode started, not the current
    // one, since the script begins from there.
    std::ofstream(path) << text;
    if (!setup_.startCopy.empty() && std::filesystem::exists(setup_.startCopy))
      std::filesystem::copy(setup_.startCopy, setup_.outDir / (file + ".data"),
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                            ec);
    where = " (script " + path.string() + ")";
  }
  std::printf("explore: violation %s, seed %llu, step %ld: %s%s\n", name.c_str(), (unsigned long long)setup_.seed, step_.load(),
              Printable(detail, 300).c_str(), where.c_str());
  std::fflush(stdout);
  if (report_) {
    // Carries no count, which Totals::Read takes as one.
    std::fprintf(report_, "violation %s\n", name.c_str());
    std::fflush(report_);
  }
}

void Explorer::ReportException(const std::string& what) { Violation("exception", "an exception left the frame: " + what); }

// Records which overlays cover the screen at the moment an input comes. It has to run before the
// player passes the input on, or an overlay that the input closes would be missed.
void Explorer::NoteInput(ScriptAction::Kind kind, const std::string& line) {
  // Input under a full-screen overlay: nothing under it may react.
  Game& g = *game_;
  g.inputOverlays.clear();
  g.input = line;
  g.overlayFrames = 0;  // what comes after this action is this action's doing
  for (const std::string& o : config_.overlays)
    if (Covers(o)) {
      g.inputOverlays.push_back(o);
      // The second test keeps the first covering overlay in the list as the one named in a report.
      if (kind != ScriptAction::Kind::Click && g.overlayFrames == 0) {
        // Two frames: CheckFrame looks once after the frame that takes the input and once after
        // the next, in case the reaction comes late. A new input starts the count over.
        g.overlayFrames = 2;
        g.overlayInput = line;
        g.overlayName = o;
        g.overlaySessions = engine::PlayerPrefs::GetInt("TotalSessions", 0);
      }
    }
}

// The line is stored and flushed to the live script before the player gets the action, so if the
// input brings the game down, the script left behind already contains it.
void Explorer::Act(ScriptAction::Kind kind, const std::string& argument, double now) {
  ScriptAction a;
  a.at = now;
  a.kind = kind;
  a.argument = argument;
  const std::string line = ActionLine(now, kind, argument);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The action's place among the script's lines, counted from 1 and read before the line is
    // added.
    a.line = int(lines_.size()) + 1;
    lines_.push_back(line);
  }
  if (live_) {
    std::fprintf(live_, "%s\n", line.c_str());
    std::fflush(live_);
  }
  NoteInput(kind, line);
  player_->Append(std::move(a));
}

void Explorer::ChooseStep(double now) {
  ++step_;
  // A running total, so a crashed episode still shows roughly how far it got. One that dies at
  // step 237 has reported 200.
  if (step_ % 100 == 0) WriteReport("steps " + std::to_string(step_));
  // The planned kill; a negative killAt means none. The saved preferences are checked first and
  // the report is closed, because SIGKILL leaves no chance to do either afterwards.
  if (setup_.killAt >= 0 && step_ >= setup_.killAt) {
    CheckSavedBeforeKill();
    WriteReport("steps " + std::to_string(step_));
    WriteReport("killed");
    if (report_) std::fclose(report_);
    report_ = nullptr;
    ::kill(::getpid(), SIGKILL);
  }
  std::vector<std::string> clickable = engine::UI::ClickablePaths();
  // Each path is reported the first time it can be clicked in this episode; the supervisor merges
  // the lists.
  for (const std::string& p : clickable)
    if (seen_.insert(p).second) WriteReport("control " + p);
  struct Option {
    double weight;
    int kind;
  };
  // A step that makes no sense now gets weight 0: no second press while the pointer is down, no
  // release while it is up, no click without a control.
  const Option options[] = {
      {clickable.empty() ? 0.0 : config_.clickWeight, 0},
      {config_.keys.empty() ? 0.0 : config_.keyWeight, 1},
      {pointerDown_ ? 0.0 : config_.pressWeight, 2},
      {pointerDown_ ? 0.0 : config_.holdWeight, 3},
      {pointerDown_ ? config_.releaseWeight : 0.0, 4},
      {config_.waitWeight, 5},
  };
  double total = 0;
  for (const Option& o : options) total += o.weight;
  // The draw walks along the weights. With click 3, key 1 and wait 1, a draw of 3.5 passes click,
  // leaves 0.5 and lands on key.
  double r = Uniform() * total;
  // Waiting is the fallback when all weights are 0 or rounding carries the draw past the last
  // option.
  int kind = 5;
  for (const Option& o : options) {
    if (o.weight <= 0) continue;
    if (r < o.weight) {
      kind = o.kind;
      break;
    }
    r -= o.weight;
  }
  switch (kind) {
    case 0: {  // a control, those never clicked first
      std::vector<double> w;
      double sum = 0;
      for (const std::string& p : clickable) {
        // New means not clicked in this episode nor listed from earlier ones. With a bonus of 4, a
        // new control weighs 5 and a known one 1.
        const bool fresh = !clicked_.count(p) && !clickedBefore_.count(p);
        w.push_back(1.0 + (fresh ? config_.unclickedBonus : 0.0));
        sum += w.back();
      }
      double x = Uniform() * sum;
      size_t i = 0;
      // Stops at the last index whatever is left of x, so rounding cannot run past the end. With
      // weights 5 and 1, x = 5.2 leaves 0.2 and picks the second control.
      for (; i + 1 < w.size() && x >= w[i]; ++i) x -= w[i];
      if (clicked_.insert(clickable[i]).second) WriteReport("clicked " + clickable[i]);
      Act(ScriptAction::Kind::Click, clickable[i], now);
      break;
    }
    case 1: {
      // The min guards the index should the product round up to the size itself.
      const std::string& key = config_.keys[std::min(config_.keys.size() - 1, size_t(Uniform() * config_.keys.size()))];
      Act(ScriptAction::Kind::Key, key, now);
      break;
    }
    case 2:
      // A plain press leaves the pointer down while other steps go on, until a release step is
      // drawn or the episode ends.
      pointerDown_ = true;
      Act(ScriptAction::Kind::Press, "", now);
      break;
    case 3:
      pointerDown_ = true;
      // A hold, unlike a plain press, blocks further steps: BeforeFrame does nothing else until
      // holdEnd_ and then lets go.
      holding_ = true;
      holdEnd_ = now + Uniform(config_.holdMin, config_.holdMax);
      Act(ScriptAction::Kind::Press, "", now);
      break;
    case 4:
      pointerDown_ = false;
      Act(ScriptAction::Kind::Release, "", now);
      break;
    default: {
      double total = 0;
      for (const auto& w : config_.waits) total += w.weight;
      double x = Uniform() * total;
      const ExplorerConfig::Wait* chosen = &config_.waits.back();
      for (const auto& w : config_.waits) {
        if (x < w.weight) {
          chosen = &w;
          break;
        }
        x -= w.weight;
      }
      // A wait sends no input; it only keeps BeforeFrame from choosing a step before this
      // simulated time.
      busyUntil_ = now + Uniform(chosen->min, chosen->max);
      break;
    }
  }
}

// Feeds the frame its input: from the script in a replay, otherwise by choosing a step when the
// last one is over. It must run before the frame, with AfterFrame following it.
void Explorer::BeforeFrame(double now) {
  now_ = now;
  // Tells the watchdog that a frame is under way; 0 means none is.
  frameStartNs_ = WallNs();
  // The player is still advanced after the end, so nothing already handed to it is held back.
  if (finished_) {
    player_->Advance(now);
    return;
  }
  if (setup_.replay) {
    // The small tolerance takes an action whose time equals the frame's apart from rounding. The
    // input is noted here because Act, which does so in a live episode, is not used in a replay.
    while (replayed_ < setup_.replay->actions.size() && setup_.replay->actions[replayed_].at <= now + 1e-9) {
      const ScriptAction& a = setup_.replay->actions[replayed_++];
      ++step_;
      // These three kinds are not player input, so they must not start an overlay check.
      if (a.kind != ScriptAction::Kind::Quit && a.kind != ScriptAction::Kind::Ui && a.kind != ScriptAction::Kind::Where)
        NoteInput(a.kind, ActionLine(a.at, a.kind, a.argument));
    }
    player_->Advance(now);
    if (player_->Finished() && replayed_ >= setup_.replay->actions.size()) {
      // The replay runs on for one simulated second after the last action, so a rule that breaks
      // shortly after it is still caught.
      if (replayDoneAt_ < 0) replayDoneAt_ = now;
      if (now >= replayDoneAt_ + 1.0) finished_ = true;
    }
    return;
  }
  if (holding_) {
    if (now + 1e-9 >= holdEnd_) {
      holding_ = false;
      pointerDown_ = false;
      Act(ScriptAction::Kind::Release, "", now);
    }
  } else if (now + 1e-9 >= busyUntil_) {
    // Tested only between steps, so a hold or wait under way is finished first. An until of 0 or
    // less means no time limit.
    if (step_ >= setup_.steps || (setup_.until > 0 && EpochSeconds() >= setup_.until)) {
      finished_ = true;
      // A press still open would otherwise end the script with the pointer down.
      if (pointerDown_) Act(ScriptAction::Kind::Release, "", now);
      pointerDown_ = false;
    } else {
      ChooseStep(now);
    }
  }
  player_->Advance(now);
}

void Explorer::CheckScreens() {
  const char* state = game_->StateName();
  for (const auto& s : config_.screens) {
    if (screens_.count(s.name)) continue;
    // Load guarantees that exactly one of path and state is set. Each screen is reported once per
    // episode.
    const bool shown = s.path.empty() ? s.state == state : Shown(s.path);
    if (shown) {
      screens_.insert(s.name);
      WriteReport("screen " + s.name);
    }
  }
}

void Explorer::AfterFrame(double now, double wallSeconds) {
  const long frame = frameNumber_.load();
  // Cleared first, so the time spent in the checks below is not taken for a stalled frame.
  frameStartNs_ = 0;
  // A frame the watchdog has already reported as a stall is not reported again as a slow one. The
  // comparison needs the number of the frame just run, so the count goes up only afterwards.
  if (wallSeconds > config_.frameWallSeconds && stalledFrame_.load() != frame)
    Violation("frame-time", fmt::format("a frame took {:.2f} s of wall time (limit {:.2f} s)", wallSeconds,
                                        config_.frameWallSeconds));
  frameNumber_ = frame + 1;
  CheckFrame(now, wallSeconds);
  CheckScreens();
}

// Runs every rule against the state the frame left. The order matters: the state's serial is
// brought up to date before the video check uses it, and last frame's values are compared before
// they are overwritten.
void Explorer::CheckFrame(double now, double) {
  Game& g = *game_;
  // 1. Time goes on.
  const double unscaled = engine::Time::unscaledTimeAsDouble();
  if (unscaled <= g.lastUnscaled)
    Violation("frame-loop", fmt::format("the game's clock stood still at {:.4f} s", unscaled));
  g.lastUnscaled = unscaled;

  // 2. Only the game's own error texts.
  for (const auto& l : log_.Lines())
    if (l.level == engine::LogLevel::Error && !config_.ErrorAllowed(l.text))
      Violation(l.text.rfind("Exception in ", 0) == 0 ? "exception" : "error-log",
                "logged at error level: \"" + Printable(l.text, 240) + "\"");
  log_.Clear();

  GameFSM* fsm = g.Fsm();
  const void* state = fsm ? fsm->currentState : nullptr;
  // Any change of state, or a new state machine after a scene reload, starts with a clean slate:
  // the crash flag and the rider's reference place belong to the run that was in play.
  if (fsm != g.fsmSeen || state != g.state) {
    g.fsmSeen = fsm;
    g.state = state;
    ++g.stateSerial;
    g.crashed = false;
    g.haveRiderPlace = false;
  }
  const std::string stateName = g.StateName();
  GameSession* session = g.Session();

  // 3. The jumper while a run is in play.
  const bool inPlay = fsm && (state == &fsm->playState) && !g.crashed;
  if (inPlay) {
    engine::GameObject* rider = fsm->currentInstancedCharacter.get();
    engine::GameObject* pogo = fsm->currentInstancedPogo.get();
    engine::GameObject* jumper = fsm->player ? fsm->player->gameObject() : nullptr;
    // Names the first thing missing. Drawn takes the null handles, while the jumper only has to be
    // active.
    const char* missing = !Drawn(rider) ? "the rider" : !Drawn(pogo) ? "the pogo stick" : !jumper || !jumper->activeInHierarchy() ? "the jumper" : nullptr;
    if (missing) Violation("jumper-shown", std::string(missing) + " is not shown during a run");
    // The rider's hips: the first body of its ragdoll.
    engine::Transform* hips = nullptr;
    if (fsm->characterController && fsm->characterController->ragDoll &&
        !fsm->characterController->ragDoll->_ragdollRigidbodies.empty())
      if (engine::Rigidbody* rb = fsm->characterController->ragDoll->_ragdollRigidbodies.front().get())
        hips = rb->transform();
    if (rider && pogo && hips) {
      // Measured in the stick's own frame, so flying and turning together with the stick count as
      // no movement at all.
      const engine::Vector3 local = pogo->transform()->InverseTransformPoint(hips->position());
      // The first frame in play sets the reference, and later frames are measured against it until
      // the state changes.
      if (!g.haveRiderPlace) {
        g.riderPlace = local;
        g.haveRiderPlace = true;
      } else if (glm::length(local - g.riderPlace) > config_.riderDistance) {
        Violation("rider-off-stick", fmt::format("the rider is {:.2f} m from its place on the stick before any crash",
                                                 glm::length(local - g.riderPlace)));
      }
    }
  }

  // 4. The HUD counts the run.
  if (inPlay && session) {
    if (!g.play) g.play.Reset(engine::FindObjectOfType<PlayWindow>());
    PlayWindow* pw = g.play.get();
    if (pw && pw->gameObject()->activeInHierarchy() && pw->score && pw->score->text) {
      // Compared as text, so a HUD showing "07" or a blank for 7 jumps breaks the rule as well.
      const std::string shown = pw->score->text->text;
      if (shown != std::to_string(session->currentJumps))
        Violation("hud-count", fmt::format("the HUD shows {} jumps, the run has {}", shown, session->currentJumps));
    }
  }

  // 5. Lifetime counters.
  std::map<std::string, int32_t> counters;
  for (const std::string& k : config_.counters) counters[k] = engine::PlayerPrefs::GetInt(k, 0);
  // The first frame only sets the baseline; counters loaded from an earlier episode are not
  // growth.
  if (g.haveCounters) {
    for (const auto& [k, v] : counters)
      if (v < g.counters[k]) Violation("counter-down", fmt::format("{} went down from {} to {}", k, g.counters[k], v));
    // Scoring a run must add 1 to TotalSessions and the run's jumps to TotalJumps in the same
    // frame. After a frame with 12 jumps, going from 3 to 4 sessions needs 100 to 112 jumps. The
    // configured counters must include both names, since an unlisted one reads as 0 on both sides.
    const int32_t sessions = counters["TotalSessions"] - g.counters["TotalSessions"];
    const int32_t jumps = counters["TotalJumps"] - g.counters["TotalJumps"];
    if (sessions > 1) Violation("run-totals", fmt::format("TotalSessions grew by {} at once", sessions));
    if (sessions == 1 && jumps != g.lastJumps)
      Violation("run-totals", fmt::format("a run of {} jumps added {} to TotalJumps", g.lastJumps, jumps));
    if (sessions == 0 && jumps != 0)
      Violation("run-totals", fmt::format("TotalJumps grew by {} without a scored run", jumps));
  }
  g.counters = counters;
  g.haveCounters = true;
  // Set after the comparison above, which needs the count from the frame before.
  g.lastJumps = session ? session->currentJumps : 0;

  // 6. Nothing under a full-screen overlay reacts to input.
  if (g.overlayFrames > 0) {
    --g.overlayFrames;
    std::string what;
    // (The state may change under an overlay by itself, a finished video rewinds; a run is
    // scored only by the player.)
    if (engine::PlayerPrefs::GetInt("TotalSessions", 0) != g.overlaySessions) what = "a run was scored";
    if (!what.empty()) {
      Violation("overlay-input", "'" + g.overlayInput + "' under " + g.overlayName + ": " + what);
      g.overlayFrames = 0;
    }
  }

  // ... and no control under it takes a key, a press or a click.
  // (A press or a click reaches only the control on top where it lands; a key goes to a
  // shortcut, which the overlay must keep from what lies under it.)
  if (!g.inputOverlays.empty())
    for (const auto& [path, how] : g.acted) {
      if (std::string_view(how) != "key") continue;
      bool covered = true;
      // An overlay's own controls may take the key. Only a control outside all the overlays that
      // were up counts as covered.
      for (const std::string& o : g.inputOverlays) covered = covered && !Under(path, o);
      if (covered) Violation("overlay-input", "'" + g.input + "' reached " + path + " (by " + how + ") under " + g.inputOverlays.front());
    }
  // Both lists belong to one frame's input; left over, they would blame the next frame for this
  // one's actions.
  g.acted.clear();
  g.inputOverlays.clear();

  // 7. A video or a card only where it was asked for.
  const bool videoUp = Shown(config_.video), cardUp = Shown(config_.card);
  if (videoUp || cardUp) {
    // All three must match. A video asked for in play that shows after play, gameover and play
    // again has the same state pointer but a higher serial, and breaks the rule.
    const bool same = g.askFsm && g.askFsm == fsm && g.askState == state && g.askSerial == g.stateSerial;
    if (!same)
      Violation("video-context",
                fmt::format("the {} shows in the {} state, {}", videoUp ? "rewarded video" : "promotion card", stateName,
                            g.askSerial < 0 ? std::string("and nothing asked for one")
                                            : "but was asked for in the " + g.askName + " state " +
                                                  (g.askFsm == fsm ? "before" : "of a game scene now gone")));
  }
  g.videoUp = videoUp;
  g.cardUp = cardUp;

  // 8. prefs.json reads back after every save (and what is saved at once is watched for a kill).
  for (const std::string& key : config_.savedAtOnce) {
    const std::string value = Repr(key);
    auto [it, fresh] = g.changes.try_emplace(key);
    // A first sighting is stored as unchanged because it was just loaded. Later differences are
    // stamped with both clocks, which CheckSavedBeforeKill needs to judge whether a save is
    // overdue.
    if (fresh || it->second.value != value) it->second = {value, now, WallNs(), !fresh};
  }
  struct stat st {};
  const std::filesystem::path prefs = setup_.dataDir / engine::PrefsStore::kFileName;
  if (!setup_.dataDir.empty() && ::stat(prefs.c_str(), &st) == 0) {
    // Time to the nanosecond, inode and size together: a save that replaces the file or changes
    // its length is noticed even when the timestamp stays the same.
    const bool changed = !g.havePrefsStat || st.st_mtim.tv_sec != g.prefsStat.st_mtim.tv_sec ||
                         st.st_mtim.tv_nsec != g.prefsStat.st_mtim.tv_nsec || st.st_ino != g.prefsStat.st_ino ||
                         st.st_size != g.prefsStat.st_size;
    if (changed) {
      g.prefsStat = st;
      g.havePrefsStat = true;
      std::string text, why;
      if (engine::ReadRegularFile(prefs, engine::PrefsStore::kMaxFileBytes, &text, &why) != engine::FileRead::Ok)
        Violation("prefs-parse", "prefs.json cannot be read after a save: " + why);
      else if (auto parsed = engine::PrefsStore::ParseText(text); !parsed.problem.empty())
        Violation("prefs-parse", "prefs.json does not parse after a save: " + parsed.problem);
    }
  }
  (void)now;
}


// Called right before the process kills itself: a setting meant to be saved at once must already
// be on the disk if it changed long enough ago.
void Explorer::CheckSavedBeforeKill() {
  std::string text, why;
  const std::filesystem::path prefs = setup_.dataDir / engine::PrefsStore::kFileName;
  engine::PrefsStore::Parsed parsed;
  // If the file cannot be read, parsed stays empty, and each overdue change that left a value then
  // counts as not saved.
  if (engine::ReadRegularFile(prefs, engine::PrefsStore::kMaxFileBytes, &text, &why) == engine::FileRead::Ok)
    parsed = engine::PrefsStore::ParseText(text);
  const long long wall = WallNs();
  for (const auto& [key, change] : game_->changes) {
    // Both clocks must have moved on, because simulated time can run far faster than real time:
    // one game second may pass in a few milliseconds, too short for a write to land.
    if (!change.changed || now_ - change.at < 1.0 || wall - change.wallNs < 250'000'000LL)
      continue;  // as loaded, or may still be on its way
    auto it = parsed.values.find(key);
    const std::string disk = Repr(it == parsed.values.end() ? nullptr : &it->second);
    if (disk != change.value) {
      Violation("prefs-kill", fmt::format("{} changed to '{}' {:.1f} s before the kill, but the disk holds '{}'", key,
                                          Printable(change.value, 60), now_ - change.at, Printable(disk, 60)));
      // One finding is enough, since Violation reports a rule once per episode.
      return;
    }
  }
}

// The other half of the kill test, in the next episode: each value in the file the kill left must
// be what the game now has loaded. It has to run before play changes any of them.
void Explorer::CheckLoadedPrefs() {
  if (setup_.expect.empty()) return;
  std::string text, why;
  if (engine::ReadRegularFile(setup_.expect, engine::PrefsStore::kMaxFileBytes, &text, &why) != engine::FileRead::Ok)
    return;  // nothing was saved before the kill
  auto parsed = engine::PrefsStore::ParseText(text);
  if (!parsed.problem.empty()) {
    Violation("prefs-kill", "the prefs.json a kill left does not parse: " + parsed.problem);
    return;
  }
  for (const auto& [key, value] : parsed.values) {
    std::string lost;
    if (const auto* i = std::get_if<int32_t>(&value)) {
      // The default differs from the expected value, so a getter that falls back on it cannot
      // pass: for a saved 5 it is 4.
      if (!engine::PlayerPrefs::HasKey(key) || engine::PlayerPrefs::GetInt(key, *i - 1) != *i)
        lost = fmt::format("{} = {}", key, *i);
    } else if (const auto* f = std::get_if<float>(&value)) {
      if (!engine::PlayerPrefs::HasKey(key) || engine::PlayerPrefs::GetFloat(key, *f + 1.f) != *f)
        lost = fmt::format("{} = {}", key, *f);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      // The saved text with one more character can never equal the saved text, so a fallback to
      // the default shows up as a loss.
      if (!engine::PlayerPrefs::HasKey(key) || engine::PlayerPrefs::GetString(key, *s + "?") != *s)
        lost = fmt::format("{} = \"{}\"", key, Printable(*s, 60));
    }
    if (!lost.empty()) {
      Violation("prefs-kill", "saved before the kill, lost after the restart: " + lost);
      return;
    }
  }
}

// The word "end" is how the supervisor tells a finished episode from one that died, so this has to
// be the last thing written.
void Explorer::End() {
  WriteReport("steps " + std::to_string(step_));
  WriteReport("end");
}

// The watchdog's loop. It has two limits: past the first it reports the stall and lets the frame
// go on, past the second it ends the process, since a stuck main thread cannot do so.
void Explorer::Watch() {
  const long long limitNs = (long long)(config_.frameWallSeconds * 1e9);
  const long long exitNs = (long long)(config_.stallExitSeconds * 1e9);
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long long start = frameStartNs_.load();
    // No frame is under way, so there is nothing to time.
    if (start == 0) continue;
    const long long took = WallNs() - start;
    const long frame = frameNumber_.load();
    if (took > limitNs && stalledFrame_.load() != frame) {
      // Marked before reporting, so the same frame is reported once here and AfterFrame leaves it
      // alone.
      stalledFrame_ = frame;
      std::string recent;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lines are copied in a scope of their own: the lock must be released before Violation
        // takes it again. With 120 lines the copy starts at index 70.
        const size_t from = lines_.size() > kRecentActions ? lines_.size() - kRecentActions : 0;
        for (size_t i = from; i < lines_.size(); ++i) recent += "\n  " + lines_[i];
      }
      Violation("stall", fmt::format("the main thread has been in one frame for {:.2f} s (limit {:.2f} s)", took / 1e9,
                                     config_.frameWallSeconds));
      std::printf("explore: the last %zu actions before the stall:%s\n", kRecentActions, recent.c_str());
      std::fflush(stdout);
    }
    if (took > exitNs) {
      WriteReport("steps " + std::to_string(step_));
      WriteReport("stuck");
      // _exit skips destructors and stdio's own flushing, so buffered output has to be written out
      // by hand first.
      std::fflush(nullptr);
      ::_exit(3);
    }
  }
}

}  // namespace boundle

// --- the supervisor -----------------------------------------------------------------------------

namespace boundle {

namespace {

// What a set of episodes adds up to. The sets merge without double counting, so a control seen in
// ten episodes counts once.
struct Totals {
  long steps = 0;
  long episodes = 0, kills = 0;
  std::map<std::string, int> violations;
  std::set<std::string> screens, seen, clicked;

  int ViolationCount() const {
    int v = 0;
    for (const auto& [name, n] : violations) v += n;
    return v;
  }
  std::string LastLine() const {
    size_t c = 0;
    // Counts only clicked controls that were also reported as seen, so the first number cannot
    // exceed the second.
    for (const std::string& p : clicked) c += seen.count(p);
    return fmt::format("explore: steps {}, violations {}, screens {}, controls {}/{}", steps, ViolationCount(),
                       screens.size(), c, seen.size());
  }
  // Uses the same words as an episode's report, so Read can take either. Violations carry a count
  // here.
  void Write(const std::filesystem::path& file) const {
    std::ofstream out(file);
    out << "steps " << steps << "\n";
    out << "episodes " << episodes << "\n";
    out << "kills " << kills << "\n";
    for (const auto& [name, n] : violations) out << "violation " << name << " " << n << "\n";
    for (const auto& s : screens) out << "screen " << s << "\n";
    for (const auto& s : seen) out << "control " << s << "\n";
    for (const auto& s : clicked) out << "clicked " << s << "\n";
  }
  // Reads a summary (Write) or an episode's report; false when the file cannot be read.
  bool Read(const std::filesystem::path& file, long* episodeSteps = nullptr) {
    std::ifstream in(file);
    if (!in) return false;
    // A report repeats its running total, so the largest is taken, not the sum: "steps 100",
    // "steps 200" and "steps 237" add 237.
    long steps = 0;
    for (std::string line; std::getline(in, line);) {
      const size_t sp = line.find(' ');
      const std::string verb = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (verb == "steps") steps = std::max(steps, std::atol(rest.c_str()));
      else if (verb == "episodes") episodes += std::atol(rest.c_str());
      else if (verb == "kills") kills += std::atol(rest.c_str());
      else if (verb == "screen") screens.insert(rest);
      else if (verb == "control") seen.insert(rest);
      else if (verb == "clicked") clicked.insert(rest);
      else if (verb == "violation") {
        // A trailing number is a count: "violation crash 3" adds 3. Without one, as in "violation
        // stall" from an episode's report, the line adds 1.
        const size_t n = rest.rfind(' ');
        if (n != std::string::npos && rest.find_first_not_of("0123456789", n + 1) == std::string::npos)
          violations[rest.substr(0, n)] += std::atoi(rest.c_str() + n + 1);
        else violations[rest] += 1;
      }
    }
    this->steps += steps;
    if (episodeSteps) *episodeSteps = steps;
    return true;
  }
  void Print(const std::vector<ExplorerConfig::Screen>& all) const {
    if (!violations.empty()) {
      std::string by;
      for (const auto& [name, n] : violations) by += (by.empty() ? "" : ", ") + name + " " + std::to_string(n);
      std::printf("explore: violations by rule: %s\n", by.c_str());
    }
    std::string missing;
    for (const auto& s : all)
      if (!screens.count(s.name)) missing += (missing.empty() ? "" : ", ") + s.name;
    if (!missing.empty()) std::printf("explore: screens not reached: %s\n", missing.c_str());
    std::printf("explore: %ld episodes, %ld of them killed at a random step and restarted on their folder\n", episodes,
                kills);
    std::string unclicked;
    int n = 0;
    // The set is sorted, so the first 20 are the first by path and not by when they were seen.
    for (const auto& p : seen)
      if (!clicked.count(p) && n++ < 20) unclicked += (unclicked.empty() ? "" : ", ") + p;
    if (!unclicked.empty()) std::printf("explore: controls never clicked (first 20): %s\n", unclicked.c_str());
    std::printf("%s\n", LastLine().c_str());
    std::fflush(stdout);
  }
};

// Writes a double so that the episode reads back the very same value; std::to_string would cut it
// to six decimals and shift the frame times.
std::string Number(double v) { return fmt::format("{}", v); }

// Makes one folder an exact copy of another: old contents go first, so no stale file survives, and
// a missing source gives an empty folder. Errors are dropped.
void Replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::remove_all(to, ec);
  if (std::filesystem::exists(from, ec))
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
  else
    std::filesystem::create_directories(to, ec);
}

// One slot for a running episode. Each has its own folder, so parallel episodes never share data,
// reports or logs.
struct Lane {
  int index = 0;
  std::filesystem::path dir, data, start, report, expect;
  pid_t pid = -1;
  bool fresh = true;      // the next episode wipes the folder
  bool afterKill = false; // the next episode starts where a kill left the folder
  uint64_t seed = 0;
  // Steps reserved when the episode is launched and given back when it ends, whatever it really
  // played.
  long planned = 0;
};

}  // namespace

// Runs episodes until the time or the steps are used up. Returns 0 when no rule broke, 1 when one
// did and 2 when the run could not be set up.
int RunExplorer(const ExploreRun& run) {
  std::string why;
  const std::filesystem::path configFile = GameData::DefaultDataDir() / "explorer.json";
  auto config = ExplorerConfig::Load(configFile, &why);
  if (!config) {
    std::fprintf(stderr, "boundle: %s\n", why.c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(run.dataDir, ec);
  if (ec) {
    std::fprintf(stderr, "boundle: cannot make the explorer's folder '%s': %s\n", run.dataDir.c_str(),
                 ec.message().c_str());
    return 2;
  }
  const std::filesystem::path outDir = run.outDir.empty() ? run.dataDir / "violations" : run.outDir;
  const std::filesystem::path clickedFile = run.dataDir / "clicked.txt";
  uint64_t rng = Mix(run.seed ^ 0x5eedc0de12345678ull);
  auto uniform = [&rng] { return double(Mix(rng += 0x9e3779b97f4a7c15ull) >> 11) * (1.0 / 9007199254740992.0); };
  const double startedAt = EpochSeconds();
  const double until = startedAt + run.seconds;

  std::vector<Lane> lanes(std::max(1, run.jobs));
  for (size_t i = 0; i < lanes.size(); ++i) {
    Lane& l = lanes[i];
    l.index = int(i);
    l.dir = run.dataDir / ("lane" + std::to_string(i));
    l.data = l.dir / "data";
    l.start = l.dir / "start";
    l.report = l.dir / "report.txt";
    l.expect = l.dir / "expect.json";
    std::filesystem::create_directories(l.dir, ec);
  }
  Totals totals;
  long planned = 0;  // steps of the episodes under way
  long episode = 0;
  int running = 0;

  auto launch = [&](Lane& l) {
    // Counts the steps reserved by running episodes too, so parallel lanes do not overshoot
    // together. With a limit of 1000, 600 done and 300 under way, 100 remain.
    const long remaining = run.steps > 0 ? run.steps - totals.steps - planned : config->episodeStepsMax;
    // The added 1 makes the upper bound reachable: from 10 to 12, the draw spreads over three
    // lengths.
    long steps = config->episodeStepsMin +
                 long(uniform() * double(config->episodeStepsMax - config->episodeStepsMin + 1));
    steps = std::max(1L, std::min(steps, remaining));
    // After a kill the folder is never wiped, because the next episode has to find what was saved
    // in it.
    const bool wipe = !l.afterKill && (l.fresh || uniform() < config->wipeChance);
    long killAt = -1;
    // Falls from the first step to the last planned one.
    if (run.kill && uniform() < config->killChance) killAt = 1 + long(uniform() * double(steps));
    if (wipe) std::filesystem::remove_all(l.data, ec);
    std::filesystem::create_directories(l.data, ec);
    std::filesystem::remove(l.data / "boundle.log", ec);
    // Copied after any wipe and before the launch, so a failing script can be repeated from
    // exactly this state.
    Replace(l.data, l.start);
    std::filesystem::remove(l.report, ec);
    totals.Write(run.dataDir / "summary-so-far.txt");
    {
      std::ofstream out(clickedFile);
      for (const auto& p : totals.clicked) out << p << "\n";
    }
    // Derived from the run's seed and the episode's number, so episodes differ but can be
    // repeated. The shift keeps the value below 2^63, within a signed 64-bit integer.
    l.seed = Mix(run.seed * 1000003ull + uint64_t(++episode)) >> 1;
    l.planned = steps;
    planned += steps;
    std::vector<std::string> args = {run.self,
                                     "--autoplay", "explore", "--explore-episode",
                                     "--seed", std::to_string(l.seed),
                                     "--dt", Number(run.dt),
                                     "--dt-jitter", Number(run.dtJitter),
                                     "--data-dir", l.data.string(),
                                     "--log-level", "warning",
                                     "--explore-steps", std::to_string(steps),
                                     "--explore-kill-at", std::to_string(killAt),
                                     "--explore-until", Number(until),
                                     "--explore-report", l.report.string(),
                                     "--explore-out", outDir.string(),
                                     "--explore-start-copy", l.start.string(),
                                     "--explore-clicked", clickedFile.string()};
    if (run.headless) args.push_back("--headless");
    if (!run.gameData.empty()) args.insert(args.end(), {"--game-data", run.gameData});
    // Handed over only right after a kill; at other times the file is old and would report changes
    // made since as losses.
    if (l.afterKill && std::filesystem::exists(l.expect)) args.insert(args.end(), {"--explore-expect", l.expect.string()});
    l.afterKill = false;
    l.fresh = false;
    // These pointers lead into the strings of args, which must not change from here on. execv
    // needs the null at the end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int err = ::open((l.dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) {
        ::dup2(err, STDERR_FILENO);
        ::close(err);
      }
      ::execv(run.self.c_str(), argv.data());
      // Reached only when execv fails. The message goes to the lane's stderr.log, and the
      // supervisor sees a report without an end and counts a crash.
      std::fprintf(stderr, "explore: cannot start %s: %s\n", run.self.c_str(), std::strerror(errno));
      ::_exit(127);
    }
    if (pid < 0) {
      std::fprintf(stderr, "boundle: cannot start an episode: %s\n", std::strerror(errno));
      // The reserved steps go back, or the run would take them for steps still to come.
      planned -= steps;
      return false;
    }
    l.pid = pid;
    ++running;
    return true;
  };

  // Books a finished episode and sorts it into one of three: killed on plan, ended by itself, or
  // crashed.
  auto reap = [&](Lane& l, int status) {
    l.pid = -1;
    --running;
    planned -= l.planned;
    long steps = 0;
    std::string text;
    {
      std::ifstream in(l.report);
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    totals.Read(l.report, &steps);
    ++totals.episodes;
    // The signal alone is not proof, as the system may also send SIGKILL, for instance when memory
    // runs out. The report must say so too; a "steps" line comes before the word, which is why the
    // leading line break is there to match.
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && text.find("\nkilled\n") != std::string::npos;
    const bool ended = text.find("\nend\n") != std::string::npos || text.find("\nstuck\n") != std::string::npos;
    if (killed) {
      // What the kill left on the disk is what the next episode must find.
      const auto prefs = l.data / engine::PrefsStore::kFileName;
      // Removed first: when the killed episode had saved nothing, no older file may stand in as
      // the expectation.
      std::filesystem::remove(l.expect, ec);
      if (std::filesystem::exists(prefs)) std::filesystem::copy_file(prefs, l.expect, ec);
      l.afterKill = true;
      ++totals.kills;
    } else if (!ended) {
      const std::string how = WIFSIGNALED(status) ? fmt::format("signal {}", WTERMSIG(status))
                                                  : fmt::format("exit status {}", WEXITSTATUS(status));
      const std::string file = fmt::format("crash-seed{}-step{}.script", l.seed, steps);
      std::filesystem::create_directories(outDir, ec);
      // The live script was flushed action by action, so it holds the input that came last before
      // the crash.
      std::filesystem::copy_file(l.report.string() + ".script", outDir / file,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      Replace(l.start, outDir / (file + ".data"));
      std::printf("explore: violation crash, seed %llu, step %ld: the game ended with %s (script %s; its log %s)\n",
                  (unsigned long long)l.seed, steps, how.c_str(), (outDir / file).c_str(),
                  (l.dir / "stderr.log").c_str());
      std::fflush(stdout);
      totals.violations["crash"] += 1;
      // A crash may have left damaged data, so the next episode in this lane starts from an empty
      // folder.
      l.fresh = true;
    }
  };

  // Fills idle lanes, then waits for any episode to end. Once time or steps run out nothing new
  // starts, but the running episodes are still waited for and counted.
  while (true) {
    const bool timeLeft = EpochSeconds() < until;
    const bool stepsLeft = run.steps <= 0 || totals.steps + planned < run.steps;
    bool launched = false;
    if (timeLeft && stepsLeft)
      for (Lane& l : lanes)
        if (l.pid < 0 && (run.steps <= 0 || totals.steps + planned < run.steps)) launched |= launch(l);
    if (running == 0) {
      // Nothing runs and nothing could be started, so the run is over; this also ends it when
      // forking fails in every lane.
      if (!launched) break;
      continue;
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      // A signal interrupted the wait; the children are still there, so the loop goes round again.
      if (errno == EINTR) continue;
      break;
    }
    for (Lane& l : lanes)
      if (l.pid == pid) reap(l, status);
  }
  const double took = EpochSeconds() - startedAt;
  std::printf("explore: %.0f s, %.0f steps a second\n", took, took > 0 ? totals.steps / took : 0.0);
  if (!run.summary.empty()) totals.Write(run.summary);
  totals.Print(config->screens);
  return totals.ViolationCount() == 0 ? 0 : 1;
}

// Adds up summaries of separate runs and returns the same codes as RunExplorer.
int MergeExploreSummaries(const std::vector<std::string>& files) {
  std::string why;
  auto config = ExplorerConfig::Load(GameData::DefaultDataDir() / "explorer.json", &why);
  if (!config) {
    std::fprintf(stderr, "boundle: %s\n", why.c_str());
    return 2;
  }
  Totals totals;
  for (const std::string& f : files)
    if (!totals.Read(f)) {
      std::fprintf(stderr, "boundle: cannot read the explorer summary '%s'\n", f.c_str());
      // Counted as a violation, so a run whose summary was lost cannot pass for a good one.
      totals.violations["missing-summary"] += 1;
    }
  totals.Print(config->screens);
  return totals.ViolationCount() == 0 ? 0 : 1;
}

}  // namespace boundle
