/*
 * Helpers for pausing time, delaying callbacks, walking the object hierarchy and converting
 * loosely typed values. The DoAfter calls start their coroutines on this component, whereas Invoke
 * and its relatives schedule on the caller passed in and do nothing when that handle is empty.
 * Saving and restoring the time scale share one saved value, so the two calls must come in pairs.
 * The parsing functions throw std::invalid_argument on bad text instead of returning a default.
 */
#include "core/GeneraUtils.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "engine/Time.h"

using engine::Component;
using engine::Coroutine;
using engine::Handle;
using engine::Routine;

// There is one slot, not a stack: a second save before the restore would record 0, and the restore
// would then leave time stopped.
void GeneraUtils::SaveTimeScaleAndSetToZero() {
  savedTimeScale = engine::Time::timeScale();
  engine::Time::SetTimeScale(0.f);
}

void GeneraUtils::RestoreTimeScale() {
  // A negative value marks an empty slot, because 0 is a scale that can really be saved. Restoring
  // empties the slot again, so each save serves one restore.
  if (savedTimeScale < 0.f) {
    engine::Log::Error("No time scale previously saved");
    engine::Time::SetTimeScale(1.f);
  } else {
    engine::Time::SetTimeScale(savedTimeScale);
  }
  savedTimeScale = -1.f;
}

namespace {
Routine AfterFrames(int frames, std::function<void()> callback) {
  for (int i = 0; i < frames; ++i) co_await engine::NextFrame{};
  if (callback) callback();
}
Routine AfterSeconds(float delay, bool realTime, Handle<Component> sender, bool needSender,
                     std::function<void()> callback) {
  if (realTime)
    co_await engine::WaitForSecondsRealtime{delay};
  else
    co_await engine::WaitForSeconds{delay};
  // Checked after the wait, since the sender may be destroyed during it. needSender tells this
  // case from DoAfterSeconds, which passes no sender and still wants its callback.
  if (needSender && !sender) co_return;
  if (callback) callback();
}
}  // namespace

Coroutine GeneraUtils::DoAfterFrames(int framesToDelay, std::function<void()> callback) {
  // With nothing to wait for, the callback runs inside this call and the returned Coroutine is
  // empty.
  if (framesToDelay <= 0) {
    if (callback) callback();
    return {};
  }
  return StartCoroutine(AfterFrames(framesToDelay, std::move(callback)));
}

Coroutine GeneraUtils::DoAfterSeconds(float delay, bool realTime, std::function<void()> callback) {
  return StartCoroutine(AfterSeconds(delay, realTime, nullptr, false, std::move(callback)));
}

Coroutine GeneraUtils::SafeDoAfterSeconds(Handle<Component> sender, float delay, bool realTime,
                                          std::function<void()> callback) {
  return StartCoroutine(AfterSeconds(delay, realTime, sender, true, std::move(callback)));
}

void GeneraUtils::Invoke(Handle<Component> caller, const Utils::Task& task, float time, bool forceTimeScaleZero) {
  if (!caller) return;
  // A timer on scaled time would not advance at scale 0, so a stopped or forced case counts
  // unscaled time in a coroutine. The choice is made once, when the call is made.
  if (engine::Time::timeScale() > 0.f && !forceTimeScaleZero)
    caller->Invoke(task.name, time);
  else
    caller->StartCoroutine(InvokeCoroutine(task, time));
}

void GeneraUtils::InvokeRepeating(Handle<Component> caller, const Utils::Task& task, float delay, float rate) {
  if (!caller) return;
  caller->InvokeRepeating(task.name, delay, rate);
}

void GeneraUtils::CancelInvoke(Handle<Component> caller, const Utils::Task& task) {
  if (!caller) return;
  caller->CancelInvoke(task.name);
}

Routine GeneraUtils::InvokeCoroutine(Utils::Task task, float time) {
  float accumulated = 0.f;
  while (true) {
    // Tested before adding, so a time of 0 runs the task before any wait. With frames of 0.02 s
    // and a time of 0.05 the sum goes 0.02, 0.04, 0.06 and the task runs after the third wait.
    if (accumulated >= time) {
      task();
      co_return;
    }
    accumulated += engine::Time::unscaledDeltaTime();
    co_await engine::WaitForEndOfFrame{};
  }
}

// --- hierarchy -------------------------------------------------------------------------------

void GeneraUtils::ChangeLayerToChildren(engine::GameObject* obj, int newlayer) {
  if (!obj) return;
  obj->SetLayer(newlayer);
  for (engine::Transform* d : GetAllDescendantsOf(obj->transform())) d->gameObject()->SetLayer(newlayer);
}

engine::GameObject* GeneraUtils::InstantiateAndSetAsChild(const engine::Template& newChild, engine::Transform* parent,
                                                          const std::string& newName, bool scaleAsParent) {
  engine::GameObject* copy = engine::Instantiate(newChild, parent);
  if (!newName.empty()) copy->SetName(newName);
  engine::Transform* t = copy->transform();
  if (t->parent() != parent) t->SetParent(parent, false);
  // The local values are reset so the copy sits at its parent's origin, whatever placement the
  // template had.
  t->SetLocalPosition(engine::Vector3(0.f));
  t->SetLocalRotation(engine::Quaternion(1.f, 0.f, 0.f, 0.f));
  t->SetLocalScale(scaleAsParent && parent ? parent->localScale() : engine::Vector3(1.f));
  return copy;
}

engine::Rect GeneraUtils::RectTransformToScreenSpace(const engine::RectTransform* transform) {
  if (!transform) return {};
  const engine::Transform* t = transform->transform();
  const engine::Vector3 scale = t->lossyScale();
  const engine::Vector3 pos = t->position();
  const engine::Rect r = transform->rect();
  const float w = r.width * scale.x;
  const float h = r.height * scale.y;
  // Takes the position as the rectangle's centre, which holds for a centred pivot without
  // rotation. A 100 by 50 rectangle at scale 2 and position (300, 200) gives x 200, y 150, width
  // 200, height 100.
  return {pos.x - w / 2.f, pos.y - h / 2.f, w, h};
}

std::vector<engine::Transform*> GeneraUtils::GetChildrenOf(const engine::Transform* t) {
  if (!t) return {};
  return t->children();
}

namespace {
// Depth first, each parent ahead of its children: A holding B and C, followed by D, gives A, B, C,
// D.
void CollectDescendants(const engine::Transform* t, std::vector<engine::Transform*>& out) {
  for (engine::Transform* ch : t->children()) {
    out.push_back(ch);
    CollectDescendants(ch, out);
  }
}
}  // namespace

std::vector<engine::Transform*> GeneraUtils::GetAllDescendantsOf(const engine::Transform* t) {
  std::vector<engine::Transform*> out;
  if (t) CollectDescendants(t, out);
  return out;
}

// Searches depth first, so a match nested under the first child wins over a direct second child.
// The parent itself is not tested.
engine::Transform* GeneraUtils::FindChild(const engine::Transform* parent, std::string_view childName) {
  if (!parent) return nullptr;
  for (engine::Transform* ch : parent->children()) {
    if (ch->gameObject()->name() == childName) return ch;
    if (engine::Transform* found = FindChild(ch, childName)) return found;
  }
  return nullptr;
}

std::vector<engine::GameObject*> GeneraUtils::GetChildrenWithTag(const engine::GameObject* obj,
                                                                 std::string_view tag) const {
  std::vector<engine::GameObject*> out;
  if (!obj) return out;
  for (engine::Transform* d : GetAllDescendantsOf(obj->transform()))
    if (d->gameObject()->CompareTag(tag)) out.push_back(d->gameObject());
  return out;
}

// --- dictionary reads ------------------------------------------------------------------------

namespace generautils_detail {

// The pointer form of any_cast yields null unless the stored type matches exactly, so the types
// are tried in turn and an unlisted one, such as short, throws.
std::string AnyToText(const std::any& v) {
  if (const auto* s = std::any_cast<std::string>(&v)) return *s;
  if (const auto* s = std::any_cast<const char*>(&v)) return *s;
  if (const auto* i = std::any_cast<int>(&v)) return std::to_string(*i);
  if (const auto* i = std::any_cast<long long>(&v)) return std::to_string(*i);
  if (const auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
  if (const auto* f = std::any_cast<float>(&v)) return fmt::format("{}", *f);
  if (const auto* d = std::any_cast<double>(&v)) return fmt::format("{}", *d);
  if (const auto* b = std::any_cast<bool>(&v)) return *b ? "True" : "False";
  throw std::invalid_argument("Stored value has no text form");
}

float ParseFloat(const std::string& text) {
  // The C locale's number format: '.' as the decimal separator, whatever the machine says.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  float f = 0.f;
  in >> f;
  // The whole text must be used up apart from trailing blanks: "1.5 " passes and "1.5 kg" throws.
  if (in.fail() || !(in >> std::ws).eof())
    throw std::invalid_argument("Input string '" + text + "' was not in a correct format.");
  return f;
}

std::chrono::system_clock::time_point ParseDateTime(const std::string& text) {
  // ISO 8601: "YYYY-MM-DDTHH:MM:SS" (or a blank for the T), optionally ending in Z (UTC) or with
  // no zone (taken as local time and converted to UTC).
  std::tm tm{};
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) {
    // The failed first attempt leaves the stream in an error state and may have filled part of tm,
    // so both are reset before the second format.
    in.clear();
    in.str(text);
    tm = {};
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  }
  if (in.fail()) throw std::invalid_argument("String '" + text + "' was not recognized as a valid DateTime.");
  std::string rest;
  std::getline(in, rest);
  std::time_t t;
  if (rest == "Z" || rest == "z") {
    t = timegm(&tm);
  } else if (rest.empty()) {
    // -1 lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    t = std::mktime(&tm);
  } else {
    throw std::invalid_argument("String '" + text + "' was not recognized as a valid DateTime.");
  }
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace generautils_detail
