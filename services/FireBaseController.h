// Starts with the app: checks that the remote configuration service can run, switches analytics
// collection on, fetches the remote configuration and puts the player once and for all into the
// test group of the remote value "abtest" (A, B or C), which sets the difficulty variant
// "TAB_EasyMode". The dependency answer arrives on a worker thread, which only logs, switches
// collection on and starts the fetch; the fetch is finished on the main thread in Update.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/Object.h"
#include "services/RemoteConfigService.h"

class FireBaseController : public engine::Component {
 public:
  DependencyStatus dependencyStatus = DependencyStatus::UnavailableOther;
  // Fetches left before an empty "abtest" falls back to group A.
  int32_t countertries = 3;

  void Start() override;
  void Update() override;
  void OnDestroy() override;
  // Whether the worker thread is done: the dependency answer has come and the fetch it started
  // has been finished here (main thread).
  bool Settled() const;

  // Worker thread (or main thread for a service that answers at once).
  void InitializeFirebase();
  std::shared_ptr<FetchTask> FetchDataAsync();
  // Main thread.
  void FetchComplete(const FetchTask& fetchTask);
  void GetFirebase_ABTest();
  void ApplyABTest(const std::string& abtest);
  void DisplayAllKeys();

 private:
  // What the worker thread hands over; the component's end closes it.
  struct Handover {
    std::mutex m;
    bool alive = true;
    std::optional<DependencyStatus> status;
    std::shared_ptr<FetchTask> fetch;
  };
  std::shared_ptr<Handover> handover_ = std::make_shared<Handover>();
  std::shared_ptr<RemoteConfigService> service_;
};
