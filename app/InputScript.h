// Timed input for headless runs and demos: one action a line,
//   <seconds> press | release | tap | click <UI object path> | key <name> | ui | where <object path> | quit
// A key is pressed at its time and let go one frame later, as a quick real key press; `ui` logs
// every UI object shown at that moment.
// "where" logs the world position and rotation of a scene object (or that there is none), so a
// run can be checked from outside; docs/jumper.md names the jumper's paths.
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace boundle {

struct ScriptAction {
  enum class Kind { Press, Release, Tap, Click, Key, Ui, Where, Quit };
  double at = 0.0;
  Kind kind = Kind::Press;
  std::string argument;  // the UI path of a click, the key name, the object path of a where
  int line = 0;
};

struct InputScript {
  std::vector<ScriptAction> actions;  // sorted by time, stable for equal times

  // Parses the text; on the first bad line returns nullopt and sets `error` to
  // "<source>:<line>: <what was wrong>".
  static std::optional<InputScript> Parse(const std::string& text, const std::string& source, std::string* error);
  // A script is typed by hand: a file larger than this is not one.
  static constexpr std::size_t kMaxBytes = 4u << 20;
  // Reads a regular file of at most kMaxBytes (a pipe or a device is refused at once).
  static std::optional<InputScript> Load(const std::filesystem::path& file, std::string* error);
};

// Plays a script against the clock: call Advance(t) once a frame, before the frame runs.
class ScriptPlayer {
 public:
  struct Sink {
    std::function<void(bool down)> pointer;
    std::function<bool(const std::string& path)> click;
    std::function<void(const std::string& key, bool down)> key;
    std::function<void()> ui;
    std::function<void(const std::string& path)> where;
    std::function<void()> quit;
  };
  ScriptPlayer(InputScript script, Sink sink) : script_(std::move(script)), sink_(std::move(sink)) {}
  void Advance(double now);
  // Adds an action to play; its time is not before the last one's (the explorer's way to play).
  void Append(ScriptAction action) { script_.actions.push_back(std::move(action)); }
  const InputScript& script() const { return script_; }
  bool Finished() const { return next_ >= script_.actions.size() && !releasePending_ && keysDown_.empty(); }

 private:
  InputScript script_;
  Sink sink_;
  size_t next_ = 0;
  bool releasePending_ = false;
  std::vector<std::string> keysDown_;  // let go at the next Advance
};

// The line "where" logs for the scene object at `path` (as GameObject::Find takes it):
//   where <path>: position (x, y, z), rotation (x, y, z)    [world, metres and Euler degrees]
//   where <path>: no such object
std::string DescribeWhere(const std::string& path);

}  // namespace boundle
