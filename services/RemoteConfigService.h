// The remote configuration and analytics service as the game sees it. The remote configuration
// checks its dependencies (answering on a worker thread), fetches and activates a document of
// values (a task that another thread completes; the game polls it on the main thread), and
// answers values by key. Analytics log events with ordered, named parameters. The app installs
// the desktop providers (the configured document, events as JSON lines in the data directory);
// tests install scriptable fakes; without any, the dependency check says unavailable and events go
// nowhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

enum class DependencyStatus : int32_t {
  Available = 0,
  UnavailableDisabled = 1,
  UnavailableInvalid = 2,
  UnavailableMissing = 3,
  UnavailablePermission = 4,
  UnavailableUpdaterequired = 5,
  UnavailableUpdating = 6,
  UnavailableOther = 7,
};
const char* DependencyStatusName(DependencyStatus s);

enum class LastFetchStatus { Success, Failure, Pending };
enum class FetchFailureReason { Invalid, Throttled, Error };

struct ConfigInfo {
  LastFetchStatus lastFetchStatus = LastFetchStatus::Pending;
  FetchFailureReason lastFetchFailureReason = FetchFailureReason::Invalid;
  std::chrono::system_clock::time_point fetchTime{};
  std::chrono::system_clock::time_point throttledEndTime{};
};

// A fetch under way. Whoever runs it sets the state and then `done` (release); the game reads
// `done` (acquire) on the main thread and then the state.
class FetchTask {
 public:
  enum class State { Running, Canceled, Faulted, Completed };
  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  State state() const { return IsDone() ? state_ : State::Running; }
  void Finish(State s) {
    state_ = s;
    done_.store(true, std::memory_order_release);
  }

 private:
  State state_ = State::Running;
  std::atomic<bool> done_{false};
};

class RemoteConfigService {
 public:
  virtual ~RemoteConfigService() = default;
  // `done` may be called on another thread.
  virtual void CheckAndFixDependencies(std::function<void(DependencyStatus)> done) = 0;
  // Fetches the document and activates it when the fetch succeeded. Callable from any thread.
  virtual std::shared_ptr<FetchTask> FetchAndActivate() = 0;
  virtual void Activate() = 0;
  virtual ConfigInfo Info() const = 0;
  // The value as text; none when the key has no value at all.
  virtual std::optional<std::string> GetString(const std::string& key) const = 0;
  virtual std::vector<std::string> Keys() const = 0;
  virtual std::vector<std::string> KeysByPrefix(const std::string& prefix) const = 0;

  // The service in use (none installed: nullptr).
  static RemoteConfigService* Get();
  static std::shared_ptr<RemoteConfigService> Shared();
  static void Install(std::shared_ptr<RemoteConfigService> service);
};

struct AnalyticsParameter {
  std::string name;
  std::variant<int64_t, double, std::string> value;
};

class AnalyticsService {
 public:
  virtual ~AnalyticsService() = default;
  // Callable from any thread.
  virtual void SetAnalyticsCollectionEnabled(bool on) = 0;
  virtual void LogEvent(const std::string& name, const std::vector<AnalyticsParameter>& parameters) = 0;

  static AnalyticsService* Get();
  static void Install(std::shared_ptr<AnalyticsService> service);
};
