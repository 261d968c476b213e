// The game's local notifications: registers the notification channels with the manager on the
// same object and schedules reminders through it. The game state machine replaces the pending
// reminders by two new ones every time it initialises.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/Object.h"
#include "engine/Routine.h"
#include "services/GameNotificationManager.h"

class Notifications : public engine::Component {
 public:
  static constexpr const char* ChannelId = "game_channel0";
  static constexpr const char* ReminderChannelId = "reminder_channel1";
  static constexpr const char* NewsChannelId = "news_channel2";

  engine::Handle<GameNotificationManager> manager;
  // Set whenever the pending list changes; not read by the game.
  bool updatePendingNotifications = false;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnApplicationFocus(bool hasFocus) override;

  void SendNotification(const std::string& title, const std::string& body,
                        std::chrono::system_clock::time_point deliveryTime, std::optional<int> badgeNumber = {},
                        bool reschedule = false, const std::string& channelId = "", const std::string& smallIcon = "",
                        const std::string& largeIcon = "");
  void CancelAllNotifications();
  void CancelPendingNotificationItem(const PendingNotification& itemToCancel);

 private:
  void OnDelivered(PendingNotification delivered);
  void OnExpired(PendingNotification expired);
  engine::Routine MarkChangedNextFrame();
  bool subscribed_ = false;
};
