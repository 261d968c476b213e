/*
 * Keeps the pending list in memory and rewrites the whole file when the list changes. Initialize
 * loads the file once and sorts out what has expired; CreateNotification then hands out ids, and
 * ScheduleNotification queues the filled-in notification. Update drives DeliverDue, which takes
 * due entries off the list, saves, and only then shows them and tells the listeners. Set dataDir
 * and any expiry listener before Initialize, as the file is read there and nowhere else.
 */
#include "services/DesktopNotificationManager.h"

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "engine/DesktopNotify.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Time.h"

using Clock = std::chrono::system_clock;

namespace {

// The text holds whole seconds, so a fraction of a second does not survive a save and load.
std::string IsoUtc(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

bool ParseIsoUtc(const std::string& s, Clock::time_point* out) {
  std::tm utc{};
  // strptime returns the place where it stopped, so text left over after the Z makes the parse
  // fail. timegm then reads the fields as UTC, where mktime would apply the local time zone.
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  if (!end || *end != '\0') return false;
  *out = Clock::from_time_t(timegm(&utc));
  return true;
}

constexpr std::size_t kMaxFile = 1u << 20;

}  // namespace

std::string DesktopNotificationManager::Serialize(const std::vector<PendingNotification>& pending) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PendingNotification& p : pending) {
    if (!p.notification) continue;
    const GameNotification& n = *p.notification;
    nlohmann::ordered_json o;
    o["id"] = n.id;
    o["title"] = n.title;
    o["body"] = n.body;
    o["group"] = n.group;
    o["deliveryTime"] = IsoUtc(n.deliveryTime);
    list.push_back(std::move(o));
  }
  // The replace handler swaps invalid UTF-8 for a replacement character; with the default handler
  // dump would throw and nothing would be saved.
  return list.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool DesktopNotificationManager::Parse(const std::string& text, std::vector<PendingNotification>* out,
                                       std::string* why) {
  out->clear();
  // With exceptions turned off, bad syntax yields a discarded value instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *why = "not valid JSON";
    return false;
  }
  if (!doc.is_array()) {
    *why = "expected a list of notifications";
    return false;
  }
  // When a later entry is bad, the list already holds the entries before it, so callers use it
  // only after true.
  for (size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& o = doc[i];
    const std::string at = "entry " + std::to_string(i) + ": ";
    if (!o.is_object() || !o.contains("id") || !o["id"].is_number_integer() || !o.contains("title") ||
        !o["title"].is_string() || !o.contains("body") || !o["body"].is_string() || !o.contains("group") ||
        !o["group"].is_string() || !o.contains("deliveryTime") || !o["deliveryTime"].is_string()) {
      *why = at + "expected an object with id (integer), title, body, group and deliveryTime (texts)";
      return false;
    }
    auto n = std::make_shared<GameNotification>();
    // Read as 64 bits so that 2147483648 is refused by the range check instead of wrapping in the
    // cast to int.
    const int64_t id = o["id"].get<int64_t>();
    if (id < 1 || id > INT32_MAX) {
      *why = at + "expected an id from 1 to 2147483647";
      return false;
    }
    n->id = static_cast<int>(id);
    n->title = o["title"].get<std::string>();
    n->body = o["body"].get<std::string>();
    n->group = o["group"].get<std::string>();
    if (!ParseIsoUtc(o["deliveryTime"].get<std::string>(), &n->deliveryTime)) {
      *why = at + "expected deliveryTime as YYYY-MM-DDThh:mm:ssZ";
      return false;
    }
    out->push_back({n, false});
  }
  return true;
}

void DesktopNotificationManager::Initialize(const std::vector<GameNotificationChannel>& channels) {
  channels_ = channels;
  if (!initialized_) {
    initialized_ = true;
    Load();
  }
}

void DesktopNotificationManager::Load() {
  if (dataDir.empty()) return;
  const std::filesystem::path file = dataDir / kFileName;
  std::string text, why;
  const engine::FileRead read = engine::ReadRegularFile(file, kMaxFile, &text, &why);
  if (read == engine::FileRead::Missing) return;
  std::vector<PendingNotification> loaded;
  if (read != engine::FileRead::Ok || !Parse(text, &loaded, &why)) {
    std::filesystem::path aside;
    std::string asideWhy;
    // Only a file that was read but did not parse is moved aside, which keeps the next Save from
    // overwriting it. A file that could not be read stays where it is.
    if (read == engine::FileRead::Ok && engine::Files::SetAside(file, &aside, &asideWhy)) {
      engine::Log::Error("Notifications file '{}' is damaged ({}); kept as '{}', no reminders pending",
                         file.string(), why, aside.string());
    } else {
      engine::Log::Error("Notifications file '{}' cannot be used ({}); no reminders pending", file.string(), why);
    }
    return;
  }
  // Those that fell due while the game was closed have expired.
  const auto now = Clock::now();
  for (PendingNotification& p : loaded) {
    nextId_ = std::max(nextId_, p.notification->id + 1);
    if (p.notification->deliveryTime <= now) {
      engine::Log::Info("Reminder '{}' expired unseen (due {})", p.notification->title,
                        IsoUtc(p.notification->deliveryTime));
      if (!LocalNotificationExpired.Empty()) LocalNotificationExpired.Invoke(p);
    } else {
      pending_.push_back(p);
    }
  }
  // Fewer pending than loaded means that something expired; rewriting the file keeps it from being
  // reported as expired again at the next start.
  if (pending_.size() != loaded.size()) Save();
}

void DesktopNotificationManager::Save() {
  if (dataDir.empty()) return;
  std::string why;
  if (!engine::Files::WriteAtomically(dataDir / kFileName, Serialize(pending_), &why))
    engine::Log::Error("Notifications not saved: {}", why);
}

// Gives null before Initialize, because loading moves nextId_ past the ids in the file and an
// earlier id could clash with one of them.
std::shared_ptr<GameNotification> DesktopNotificationManager::CreateNotification() {
  if (!initialized_) return nullptr;
  auto n = std::make_shared<GameNotification>();
  n->id = nextId_++;
  return n;
}

PendingNotification* DesktopNotificationManager::ScheduleNotification(std::shared_ptr<GameNotification> notification) {
  if (!notification) return nullptr;
  pending_.push_back({std::move(notification), false});
  Save();
  // The pointer leads into the vector, so it is good only until pending_ next changes.
  return &pending_.back();
}

void DesktopNotificationManager::CancelNotification(int id) {
  const auto before = pending_.size();
  std::erase_if(pending_, [id](const PendingNotification& p) { return p.notification && p.notification->id == id; });
  if (pending_.size() != before) Save();
}

void DesktopNotificationManager::CancelAllNotifications() {
  pending_.clear();
  Save();
}

std::string DesktopNotificationManager::ChannelName(const std::string& id) const {
  for (const auto& c : channels_)
    if (c.id == id) return c.name;
  return id;
}

void DesktopNotificationManager::Update() {
  const float now = engine::Time::realtimeSinceStartup();
  if (now < nextCheck_) return;
  // A check at 10.2 puts the next one at the first Update from 11.2 on. nextCheck_ starts at 0, so
  // the first Update checks at once.
  nextCheck_ = now + 1.f;
  DeliverDue(Clock::now());
}

void DesktopNotificationManager::DeliverDue(Clock::time_point now) {
  std::vector<PendingNotification> due;
  for (const PendingNotification& p : pending_)
    if (p.notification && p.notification->deliveryTime <= now) due.push_back(p);
  if (due.empty()) return;
  // Due entries are copied, removed and saved before anything is shown. A listener may therefore
  // schedule or cancel without disturbing the loop below, and a reminder does not come back at the
  // next start if the game ends midway.
  std::erase_if(pending_, [now](const PendingNotification& p) { return !p.notification || p.notification->deliveryTime <= now; });
  Save();
  for (const PendingNotification& p : due) {
    const GameNotification& n = *p.notification;
    const bool shown = engine::DesktopNotify::Show(ChannelName(n.group), n.title, n.body);
    engine::Log::Info("Notification on '{}'{}: {}: {}", ChannelName(n.group), shown ? " shown on the desktop" : "",
                      n.title, n.body);
    if (!LocalNotificationDelivered.Empty()) LocalNotificationDelivered.Invoke(p);
  }
}
