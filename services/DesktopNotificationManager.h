// The desktop notification manager: pending notifications live in notifications.json in the data
// directory (a JSON list of id, title, body, group and delivery time), replaced atomically on
// every change so they survive the game being closed. While the game runs, a notification that
// falls due is shown through the desktop's notification service when there is one, and logged
// otherwise. Notifications that fell due while the game was closed expire at the next start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "services/GameNotificationManager.h"

class DesktopNotificationManager : public GameNotificationManager {
 public:
  static constexpr const char* kFileName = "notifications.json";

  // The folder of notifications.json; empty: pending notifications are kept in memory only.
  std::filesystem::path dataDir;

  void Initialize(const std::vector<GameNotificationChannel>& channels) override;
  bool Initialized() const override { return initialized_; }
  std::shared_ptr<GameNotification> CreateNotification() override;
  PendingNotification* ScheduleNotification(std::shared_ptr<GameNotification> notification) override;
  void CancelNotification(int id) override;
  void CancelAllNotifications() override;
  const std::vector<PendingNotification>& Pending() const override { return pending_; }
  const std::vector<GameNotificationChannel>& Channels() const override { return channels_; }

  // Delivers what has fallen due (checked about once a second of real time).
  void Update() override;
  void DeliverDue(std::chrono::system_clock::time_point now);

  // The file's text for a list, and back; Parse is false with *why for a damaged file.
  static std::string Serialize(const std::vector<PendingNotification>& pending);
  static bool Parse(const std::string& text, std::vector<PendingNotification>* out, std::string* why);

 private:
  void Load();
  void Save();
  std::string ChannelName(const std::string& id) const;
  std::vector<GameNotificationChannel> channels_;
  std::vector<PendingNotification> pending_;
  bool initialized_ = false;
  int nextId_ = 1;
  float nextCheck_ = 0.f;
};
