// A notification manager for tests: keeps what is scheduled in memory and delivers or expires a
// notification when the test says so.
#pragma once

#include <algorithm>

#include "services/GameNotificationManager.h"

// Keeps pending notifications in a vector and hands out ids from 1 upwards. CreateNotification
// gives null until Initialize has run, or while createGivesNone is set, so both refusals can be
// played through.
class FakeNotificationManager : public GameNotificationManager {
 public:
  bool createGivesNone = false;
  int cancelAllCalls = 0;

  void Initialize(const std::vector<GameNotificationChannel>& channels) override {
    channels_ = channels;
    initialized_ = true;
  }
  bool Initialized() const override { return initialized_; }
  std::shared_ptr<GameNotification> CreateNotification() override {
    if (!initialized_ || createGivesNone) return nullptr;
    auto n = std::make_shared<GameNotification>();
    n->id = nextId_++;
    return n;
  }
  // The returned pointer points into pending_, so it holds only until the list next changes. The
  // notification must not be null, because CancelNotification reads the id of each entry.
  PendingNotification* ScheduleNotification(std::shared_ptr<GameNotification> n) override {
    pending_.push_back({std::move(n), false});
    return &pending_.back();
  }
  void CancelNotification(int id) override {
    std::erase_if(pending_, [id](const PendingNotification& p) { return p.notification->id == id; });
  }
  void CancelAllNotifications() override {
    ++cancelAllCalls;
    pending_.clear();
  }
  const std::vector<PendingNotification>& Pending() const override { return pending_; }
  const std::vector<GameNotificationChannel>& Channels() const override { return channels_; }

  // Copies the entry and erases it before raising the callback, so listeners find it gone from
  // Pending() and may schedule or cancel themselves. An index past the end throws from at().
  void Deliver(size_t i) {
    PendingNotification p = pending_.at(i);
    pending_.erase(pending_.begin() + static_cast<long>(i));
    LocalNotificationDelivered.Invoke(p);
  }

 private:
  std::vector<GameNotificationChannel> channels_;
  std::vector<PendingNotification> pending_;
  bool initialized_ = false;
  int nextId_ = 1;
};
