// STAND-IN for the local notification manager (services/Notifications.h of the services issue
// replaces this file). It keeps the scheduled reminders in memory, so the game flow's calls can
// be made and checked; nothing is delivered.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/Object.h"

class Notifications : public engine::Component {
 public:
  struct Scheduled {
    std::string title;
    std::string body;
    std::chrono::system_clock::time_point deliveryTime;
    std::optional<int> badgeNumber;
    bool reschedule = false;
    std::string channelId, smallIcon, largeIcon;
  };
  std::vector<Scheduled> pending;
  int cancelAllCalls = 0;

  void SendNotification(const std::string& title, const std::string& body,
                        std::chrono::system_clock::time_point deliveryTime, std::optional<int> badgeNumber = {},
                        bool reschedule = false, const std::string& channelId = "", const std::string& smallIcon = "",
                        const std::string& largeIcon = "") {
    pending.push_back({title, body, deliveryTime, badgeNumber, reschedule, channelId, smallIcon, largeIcon});
  }
  void CancelAllNotifications() {
    pending.clear();
    ++cancelAllCalls;
  }
};
