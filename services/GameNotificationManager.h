// The local notification service's manager, a component beside the game's Notifications
// component: channels, creating and scheduling notifications, cancelling them, and the
// notifications that one was delivered or expired. The app chooses the provider (the desktop one
// keeps the pending list on disk and shows due ones on the desktop); tests add a fake.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Callback.h"
#include "engine/Object.h"

struct GameNotificationChannel {
  std::string id, name, description;
};

struct GameNotification {
  int id = 0;
  std::string title, body, group;
  std::chrono::system_clock::time_point deliveryTime{};
  std::string smallIcon, largeIcon;
  std::optional<int> badgeNumber;
};

struct PendingNotification {
  std::shared_ptr<GameNotification> notification;
  bool reschedule = false;
};

class GameNotificationManager : public engine::Component {
 public:
  // Registers the channels; notifications can be created from then on.
  virtual void Initialize(const std::vector<GameNotificationChannel>& channels) = 0;
  virtual bool Initialized() const = 0;
  // A new notification with an id of its own; none before Initialize.
  virtual std::shared_ptr<GameNotification> CreateNotification() = 0;
  // Queues it; the returned entry stays valid until the notification is cancelled, delivered or
  // expired.
  virtual PendingNotification* ScheduleNotification(std::shared_ptr<GameNotification> notification) = 0;
  virtual void CancelNotification(int id) = 0;
  virtual void CancelAllNotifications() = 0;
  virtual const std::vector<PendingNotification>& Pending() const = 0;
  virtual const std::vector<GameNotificationChannel>& Channels() const = 0;

  engine::Callback<PendingNotification> LocalNotificationDelivered;
  engine::Callback<PendingNotification> LocalNotificationExpired;

  // Adds the app's provider to an object (the hub's scene data calls this). Without a provider
  // nothing is added, and the game's requests are dropped.
  using Factory = std::function<GameNotificationManager*(engine::GameObject&)>;
  static void SetFactory(Factory factory);
  static GameNotificationManager* AddTo(engine::GameObject& go);
};
