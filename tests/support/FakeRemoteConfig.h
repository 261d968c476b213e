// Scriptable remote configuration and analytics services for tests. The remote configuration
// answers its dependency check at once with `status` and each fetch with the next scripted
// result (a failure with reason "error" once the script is used up); analytics keep every event.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/RemoteConfigService.h"

class FakeRemoteConfig : public RemoteConfigService {
 public:
  struct Fetch {
    FetchTask::State task = FetchTask::State::Completed;
    LastFetchStatus status = LastFetchStatus::Success;
    FetchFailureReason reason = FetchFailureReason::Error;
    std::map<std::string, std::string> values;
  };
  // A successful fetch whose "abtest" is `abtest` (none: the document has no such key).
  static Fetch Abtest(std::optional<std::string> abtest) {
    Fetch f;
    if (abtest) f.values["abtest"] = *abtest;
    return f;
  }
  static Fetch Failed(FetchFailureReason reason = FetchFailureReason::Error) {
    Fetch f;
    f.status = LastFetchStatus::Failure;
    f.reason = reason;
    return f;
  }

  DependencyStatus status = DependencyStatus::Available;
  std::deque<Fetch> script;
  int fetches = 0;

  void CheckAndFixDependencies(std::function<void(DependencyStatus)> done) override { done(status); }
  std::shared_ptr<FetchTask> FetchAndActivate() override {
    ++fetches;
    Fetch f = script.empty() ? Failed() : script.front();
    if (!script.empty()) script.pop_front();
    info_.lastFetchStatus = f.status;
    info_.lastFetchFailureReason = f.reason;
    if (f.status == LastFetchStatus::Success) values_ = f.values;
    auto task = std::make_shared<FetchTask>();
    task->Finish(f.task);
    return task;
  }
  void Activate() override {}
  ConfigInfo Info() const override { return info_; }
  std::optional<std::string> GetString(const std::string& key) const override {
    auto it = values_.find(key);
    return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<std::string> Keys() const override { return KeysByPrefix(""); }
  std::vector<std::string> KeysByPrefix(const std::string& prefix) const override {
    std::vector<std::string> keys;
    for (const auto& [k, v] : values_)
      if (k.rfind(prefix, 0) == 0) keys.push_back(k);
    return keys;
  }

 private:
  ConfigInfo info_;
  std::map<std::string, std::string> values_;
};

class FakeAnalytics : public AnalyticsService {
 public:
  struct Event {
    std::string name;
    std::vector<AnalyticsParameter> parameters;
  };
  std::vector<Event> events;
  bool collecting = false;

  void SetAnalyticsCollectionEnabled(bool on) override { collecting = on; }
  void LogEvent(const std::string& name, const std::vector<AnalyticsParameter>& parameters) override {
    std::lock_guard<std::mutex> lock(m_);
    events.push_back({name, parameters});
  }
  std::vector<Event> Named(const std::string& name) const {
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  std::mutex m_;
};
