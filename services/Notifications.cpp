/*
 * Passes the game's notification requests to a GameNotificationManager found on the same object,
 * and raises a flag when the pending list may have changed. Awake looks the manager up, Start
 * registers the channels with it, and OnEnable and OnDisable add and remove the event handlers.
 * Without a manager the requests do nothing.
 */
#include "services/Notifications.h"

namespace {
// A local static is built on first use, so SetFactory works even when called during static
// initialisation.
GameNotificationManager::Factory& TheFactory() {
  static GameNotificationManager::Factory f;
  return f;
}
}  // namespace

void GameNotificationManager::SetFactory(Factory factory) { TheFactory() = std::move(factory); }

GameNotificationManager* GameNotificationManager::AddTo(engine::GameObject& go) {
  // Null when no factory has been set, so callers must check the result.
  return TheFactory() ? TheFactory()(go) : nullptr;
}

void Notifications::Awake() { manager.Reset(GetComponent<GameNotificationManager>()); }

void Notifications::Start() {
  GameNotificationManager* m = manager.get();
  if (!m) return;
  m->Initialize({
      {ChannelId, "Default Game Channel", "Generic notifications"},
      {NewsChannelId, "News Channel", "News feed notifications"},
      {ReminderChannelId, "Reminder Channel", "Reminder notifications"},
  });
}

void Notifications::OnEnable() {
  GameNotificationManager* m = manager.get();
  // The flag keeps a repeated enable from adding the handlers twice, which would run them twice
  // per event.
  if (!m || subscribed_) return;
  m->LocalNotificationDelivered.Add(this, &Notifications::OnDelivered);
  m->LocalNotificationExpired.Add(this, &Notifications::OnExpired);
  subscribed_ = true;
}

void Notifications::OnDisable() {
  GameNotificationManager* m = manager.get();
  if (m && subscribed_) {
    m->LocalNotificationDelivered.Remove(this, &Notifications::OnDelivered);
    m->LocalNotificationExpired.Remove(this, &Notifications::OnExpired);
  }
  // Cleared even when the manager is gone, so a later enable can subscribe again.
  subscribed_ = false;
}

void Notifications::OnApplicationFocus(bool hasFocus) {
  if (hasFocus) StartCoroutine(MarkChangedNextFrame());
}

void Notifications::OnDelivered(PendingNotification) { StartCoroutine(MarkChangedNextFrame()); }

void Notifications::OnExpired(PendingNotification) {}

engine::Routine Notifications::MarkChangedNextFrame() {
  // The flag goes up one frame after the event, not inside the manager's own callback.
  co_await engine::NextFrame{};
  updatePendingNotifications = true;
}

void Notifications::SendNotification(const std::string& title, const std::string& body,
                                     std::chrono::system_clock::time_point deliveryTime,
                                     std::optional<int> badgeNumber, bool reschedule, const std::string& channelId,
                                     const std::string& smallIcon, const std::string& largeIcon) {
  GameNotificationManager* m = manager.get();
  if (!m) return;
  std::shared_ptr<GameNotification> n = m->CreateNotification();
  if (!n) return;
  n->title = title;
  n->body = body;
  // Without a channel id the notification goes to the default game channel, one of the three
  // registered in Start.
  n->group = channelId.empty() ? ChannelId : channelId;
  n->deliveryTime = deliveryTime;
  n->smallIcon = smallIcon;
  n->largeIcon = largeIcon;
  // With no number passed, the badge keeps whatever CreateNotification gave it.
  if (badgeNumber) n->badgeNumber = badgeNumber;
  // Rescheduling is a property of the pending entry, not of the notification, so it can only be
  // set once scheduling has returned an entry.
  if (PendingNotification* p = m->ScheduleNotification(n)) p->reschedule = reschedule;
  updatePendingNotifications = true;
}

void Notifications::CancelAllNotifications() {
  if (GameNotificationManager* m = manager.get()) m->CancelAllNotifications();
}

void Notifications::CancelPendingNotificationItem(const PendingNotification& itemToCancel) {
  GameNotificationManager* m = manager.get();
  // The entry may hold no notification, and then there is no id to cancel by.
  if (!m || !itemToCancel.notification) return;
  m->CancelNotification(itemToCancel.notification->id);
  updatePendingNotifications = true;
}
