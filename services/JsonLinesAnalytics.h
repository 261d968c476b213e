// The desktop analytics: every event is appended to a file as one JSON object a line,
// {"event": <name>, "params": [[<name>, <value>], ...], "time": <ISO 8601 UTC>}, parameters in
// the order given. Nothing is sent anywhere. Switched off, or with collection off, nothing is
// written.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "services/RemoteConfigService.h"

class JsonLinesAnalytics : public AnalyticsService {
 public:
  static constexpr const char* kFileName = "analytics.jsonl";

  // file empty: events are dropped (a run without a data directory).
  JsonLinesAnalytics(std::filesystem::path file, bool enabled);

  void SetAnalyticsCollectionEnabled(bool on) override { collecting_ = on; }
  void LogEvent(const std::string& name, const std::vector<AnalyticsParameter>& parameters) override;

  // The line written for an event at a time.
  static std::string Line(const std::string& name, const std::vector<AnalyticsParameter>& parameters,
                          std::chrono::system_clock::time_point time);

 private:
  std::filesystem::path file_;
  bool enabled_;
  std::atomic<bool> collecting_{true};
  std::mutex m_;
  bool reportedFailure_ = false;
};
