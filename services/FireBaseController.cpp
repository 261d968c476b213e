/*
 * Carries the work from the worker thread to the main thread through Handover, whose mutex guards
 * the status, the running fetch and the alive flag. Start asks for the dependency check, and a
 * good answer starts the fetch. Update takes a finished fetch out and gives it to FetchComplete,
 * which goes on to the test group. An empty remote value puts a new fetch in the same slot, so the
 * cycle repeats through Update.
 */
#include "services/FireBaseController.h"

#include <ctime>

#include "engine/Log.h"
#include "engine/Prefs.h"

namespace {
std::string LocalTimeText(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&tt, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}
}  // namespace

void FireBaseController::Start() {
  service_ = RemoteConfigService::Shared();
  if (!service_) {
    engine::Log::Error("Could not resolve all remote configuration dependencies: {}",
                       DependencyStatusName(DependencyStatus::UnavailableOther));
    return;
  }
  // The callback holds only a weak reference, so an answer that comes after the component's end
  // finds no Handover, or a closed one, and leaves self untouched.
  std::weak_ptr<Handover> weak = handover_;
  FireBaseController* self = this;
  service_->CheckAndFixDependencies([weak, self](DependencyStatus status) {
    std::shared_ptr<Handover> h = weak.lock();
    if (!h) return;
    // The lock is held through InitializeFirebase, so OnDestroy waits for it and the component
    // cannot end halfway through.
    std::lock_guard<std::mutex> lock(h->m);
    if (!h->alive) return;
    h->status = status;
    if (status != DependencyStatus::Available) {
      engine::Log::Error("Could not resolve all remote configuration dependencies: {}", DependencyStatusName(status));
      return;
    }
    try {
      self->InitializeFirebase();
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("InitializeFirebase: ") + e.what());
    }
  });
}

void FireBaseController::OnDestroy() {
  std::lock_guard<std::mutex> lock(handover_->m);
  handover_->alive = false;
}

bool FireBaseController::Settled() const {
  if (!service_) return true;  // no service: no worker thread
  std::lock_guard<std::mutex> lock(handover_->m);
  // A fetch counts as open until Update takes it out; a retry puts one back and turns the result
  // false again.
  return handover_->status.has_value() && !handover_->fetch;
}

// Runs with the handover locked (by the dependency answer or by the main thread).
void FireBaseController::InitializeFirebase() {
  engine::Log::Info("Enabling data collection.");
  if (AnalyticsService* analytics = AnalyticsService::Get()) analytics->SetAnalyticsCollectionEnabled(true);
  engine::Log::Info("RemoteConfig configured and ready!");
  handover_->fetch = FetchDataAsync();
}

std::shared_ptr<FetchTask> FireBaseController::FetchDataAsync() {
  engine::Log::Info("Fetching data...");
  return service_ ? service_->FetchAndActivate() : nullptr;
}

void FireBaseController::Update() {
  std::shared_ptr<FetchTask> finished;
  {
    std::lock_guard<std::mutex> lock(handover_->m);
    if (handover_->status) dependencyStatus = *handover_->status;
    // Moving empties the slot, so each fetch is finished once. FetchComplete runs after the lock
    // is released because GetFirebase_ABTest locks the same mutex, and one thread must not lock a
    // std::mutex twice.
    if (handover_->fetch && handover_->fetch->IsDone()) finished = std::move(handover_->fetch);
  }
  if (finished) FetchComplete(*finished);
}

void FireBaseController::FetchComplete(const FetchTask& fetchTask) {
  if (fetchTask.state() == FetchTask::State::Canceled) {
    engine::Log::Info("Fetch canceled.");
    return;
  }
  if (fetchTask.state() == FetchTask::State::Faulted) {
    engine::Log::Info("Fetch encountered an error.");
    return;
  }
  if (fetchTask.state() == FetchTask::State::Completed) {
    engine::Log::Info("Fetch completed successfully!");
    DisplayAllKeys();
  }
  if (!service_) return;
  const ConfigInfo info = service_->Info();
  // A completed task says only that the call ended; the group is read just when the service's own
  // status is Success.
  switch (info.lastFetchStatus) {
    case LastFetchStatus::Success:
      service_->Activate();
      engine::Log::Info("Remote data loaded and ready (last fetch time {}).", LocalTimeText(info.fetchTime));
      GetFirebase_ABTest();
      break;
    case LastFetchStatus::Failure:
      switch (info.lastFetchFailureReason) {
        case FetchFailureReason::Throttled:
          engine::Log::Info("Fetch throttled until " + LocalTimeText(info.throttledEndTime));
          break;
        case FetchFailureReason::Error:
          engine::Log::Info("Fetch failed for unknown reason");
          break;
        case FetchFailureReason::Invalid:
          break;
      }
      break;
    case LastFetchStatus::Pending:
      engine::Log::Info("Latest Fetch call still pending.");
      break;
  }
}

void FireBaseController::GetFirebase_ABTest() {
  std::optional<std::string> value = service_ ? service_->GetString("abtest") : std::nullopt;
  if (!value) {
    engine::Log::Warning("ABTEST: is Null");
    return;
  }
  std::string text = *value;
  engine::Log::Warning("ABTEST: " + text + "    countertries:" + std::to_string(countertries));
  if (text.empty()) {
    // Starting from 3, the first two empty answers leave 2 and 1 and each starts another fetch;
    // the third leaves 0 and falls through to "A". A missing value has returned above without
    // using up a try.
    --countertries;
    if (countertries >= 1) {
      std::lock_guard<std::mutex> lock(handover_->m);
      handover_->fetch = FetchDataAsync();
      return;
    }
    text = "A";
  }
  ApplyABTest(text);
}

void FireBaseController::ApplyABTest(const std::string& abtest) {
  // The stored key makes the first group final: a later remote value changes neither the group nor
  // the mode.
  const bool hasKey = engine::PlayerPrefs::HasKey("abtest");
  if (hasKey || abtest.empty()) {
    engine::Log::Info(std::string("ABTEST has key? ") + (hasKey ? "True" : "False"));
    return;
  }
  engine::PlayerPrefs::SetString("abtest", abtest);
  engine::Log::Error("ABTEST ERES:" + abtest);
  // "B" gives 1 and "C" gives 2; any other text, "A" included, keeps 0.
  int32_t mode = 0;
  if (abtest == "B") mode = 1;
  else if (abtest == "C") mode = 2;
  engine::PlayerPrefs::SetInt("TAB_EasyMode", mode);
}

void FireBaseController::DisplayAllKeys() {
  if (!service_) return;
  engine::Log::Info("Current Keys:");
  for (const std::string& k : service_->Keys()) engine::Log::Info("    " + k);
  engine::Log::Info("GetKeysByPrefix(\"config_test_s\"):");
  for (const std::string& k : service_->KeysByPrefix("config_test_s")) engine::Log::Info("    " + k);
}
