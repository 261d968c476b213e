/*
 * Turns a timed text script into a sorted list of actions and plays them into callbacks, frame by
 * frame. Load hands the file's text to Parse, and ScriptPlayer walks the result with one cursor,
 * which works because the list is sorted by time. Releases owed by taps and keys are kept until
 * the next Advance, which sends them before any new action.
 */
#include "app/InputScript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Object.h"

namespace boundle {

namespace {
// Stripping the carriage return as well lets files with Windows line endings parse. A string of
// nothing but blanks gives an empty result.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}
}  // namespace

std::optional<InputScript> InputScript::Parse(const std::string& text, const std::string& source, std::string* error) {
  InputScript out;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  // Captures lineNo by reference, so the message carries the line being read at the time of the
  // call.
  auto fail = [&](const std::string& what) {
    if (error) *error = source + ":" + std::to_string(lineNo) + ": " + what;
    return std::nullopt;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find_first_of(" \t");
    std::string timeText = line.substr(0, sp);
    double at = 0;
    auto [p, ec] = std::from_chars(timeText.data(), timeText.data() + timeText.size(), at);
    // from_chars stops at the first character it cannot use, so the pointer check is what rejects
    // "1.5s". It also accepts "inf" and "nan"; a NaN would break the ordering the sort below
    // depends on.
    if (ec != std::errc() || p != timeText.data() + timeText.size() || !std::isfinite(at) || at < 0)
      return fail("expected a time in seconds (0 or more) at the start of the line, got '" + engine::ClipText(timeText, 60) + "'");
    std::string rest = sp == std::string::npos ? std::string() : Trim(line.substr(sp));
    size_t sp2 = rest.find_first_of(" \t");
    std::string verb = rest.substr(0, sp2);
    // Just the first blank after the verb splits, so "1.5 click Menu/Play Button" gives the time
    // 1.5, the verb "click" and the argument "Menu/Play Button" with its inner space kept.
    std::string arg = sp2 == std::string::npos ? std::string() : Trim(rest.substr(sp2));
    ScriptAction a;
    a.at = at;
    a.line = lineNo;
    a.argument = arg;
    if (verb == "press") a.kind = ScriptAction::Kind::Press;
    else if (verb == "release") a.kind = ScriptAction::Kind::Release;
    else if (verb == "tap") a.kind = ScriptAction::Kind::Tap;
    else if (verb == "quit") a.kind = ScriptAction::Kind::Quit;
    else if (verb == "click") a.kind = ScriptAction::Kind::Click;
    else if (verb == "key") a.kind = ScriptAction::Kind::Key;
    else if (verb == "ui") a.kind = ScriptAction::Kind::Ui;
    else if (verb == "where") a.kind = ScriptAction::Kind::Where;
    else
      return fail("unknown action '" + engine::ClipText(verb, 60) +
                  "' (expected press, release, tap, click <UI object path>, key <name>, ui, where <object path> or quit)");
    bool needsArg = a.kind == ScriptAction::Kind::Click || a.kind == ScriptAction::Kind::Key ||
                    a.kind == ScriptAction::Kind::Where;
    if (needsArg && arg.empty())
      return fail("'" + verb + "' needs " +
                  (verb == "click" ? "a UI object path" : verb == "key" ? "a key name" : "an object path"));
    if (!needsArg && !arg.empty()) return fail("'" + verb + "' takes nothing after it, got '" + engine::ClipText(arg, 60) + "'");
    out.actions.push_back(std::move(a));
  }
  std::stable_sort(out.actions.begin(), out.actions.end(),
                   [](const ScriptAction& x, const ScriptAction& y) { return x.at < y.at; });
  return out;
}

std::optional<InputScript> InputScript::Load(const std::filesystem::path& file, std::string* error) {
  std::string text;
  std::string why;
  // On failure the reader's own reason is appended to the message, and Parse is not reached.
  if (engine::ReadRegularFile(file, kMaxBytes, &text, &why) != engine::FileRead::Ok) {
    if (error) *error = "cannot use the input script '" + file.string() + "': " + why;
    return std::nullopt;
  }
  return Parse(text, file.string(), error);
}

void ScriptPlayer::Advance(double now) {
  if (releasePending_) {  // the release of a tap comes one frame after its press
    releasePending_ = false;
    if (sink_.pointer) sink_.pointer(false);
  }
  for (const std::string& k : keysDown_)
    if (sink_.key) sink_.key(k, false);
  keysDown_.clear();
  // The small tolerance lets an action at 0.3 fire when rounding has left the clock a hair below
  // 0.3. A slow frame plays all actions that have come due, in order.
  while (next_ < script_.actions.size() && script_.actions[next_].at <= now + 1e-9) {
    // The cursor moves on before the switch, so the early return of a tap does not play that tap
    // again.
    const ScriptAction& a = script_.actions[next_++];
    switch (a.kind) {
      case ScriptAction::Kind::Press:
        if (sink_.pointer) sink_.pointer(true);
        break;
      case ScriptAction::Kind::Release:
        if (sink_.pointer) sink_.pointer(false);
        break;
      case ScriptAction::Kind::Tap:
        if (sink_.pointer) sink_.pointer(true);
        // Two taps at 1.0 therefore take three frames: press, release and press, release.
        releasePending_ = true;
        return;  // the rest waits for the next frame, after the release
      case ScriptAction::Kind::Click:
        // A missing callback counts as a failed click; it is logged and the script goes on.
        if (!sink_.click || !sink_.click(a.argument))
          engine::Log::Error("Input script line {}: no clickable UI object at '{}'", a.line, a.argument);
        break;
      case ScriptAction::Kind::Key:
        if (sink_.key) sink_.key(a.argument, true);
        // Remembered even without a key callback, so Finished stays false until one more Advance
        // clears the list.
        keysDown_.push_back(a.argument);
        break;
      case ScriptAction::Kind::Ui:
        if (sink_.ui) sink_.ui();
        break;
      case ScriptAction::Kind::Where:
        if (sink_.where) sink_.where(a.argument);
        break;
      case ScriptAction::Kind::Quit:
        // Does not leave the loop: later actions already due in this frame still run.
        if (sink_.quit) sink_.quit();
        break;
    }
  }
}

std::string DescribeWhere(const std::string& path) {
  const engine::GameObject* go = engine::GameObject::Find(path);
  if (!go) return "where " + path + ": no such object";
  const engine::Transform* t = go->transform();
  const engine::Vector3 p = t->position();
  const engine::Vector3 e = t->eulerAngles();
  return fmt::format("where {}: position ({:.3f}, {:.3f}, {:.3f}), rotation ({:.1f}, {:.1f}, {:.1f})", path, p.x, p.y,
                     p.z, e.x, e.y, e.z);
}

}  // namespace boundle
