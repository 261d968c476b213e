// The desktop remote configuration: a JSON object of values read from the configured address
// (http:// or https://, through the engine's web layer with a timeout, on a worker thread) or
// from a file path. With no address the fetch fails with reason "error", as on a device without
// a network; a failed fetch ends its task faulted. String values are read as they are; numbers and booleans as their JSON text.
// The dependency answer and every fetch are pending work (engine/PendingWork.h) until they are in,
// so a run on the simulated clock sees them at the same frame whatever they take.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "services/RemoteConfigService.h"

class LocalRemoteConfig : public RemoteConfigService {
 public:
  LocalRemoteConfig(std::string address, double timeoutSeconds);

  void CheckAndFixDependencies(std::function<void(DependencyStatus)> done) override;
  std::shared_ptr<FetchTask> FetchAndActivate() override;
  void Activate() override;
  ConfigInfo Info() const override;
  std::optional<std::string> GetString(const std::string& key) const override;
  std::vector<std::string> Keys() const override;
  std::vector<std::string> KeysByPrefix(const std::string& prefix) const override;

  // Reads a document's values; false with *why when it is not a JSON object.
  static bool ParseDocument(const std::string& text, std::map<std::string, std::string>* values, std::string* why);

 private:
  struct State {
    mutable std::mutex m;
    std::map<std::string, std::string> fetched, active;
    ConfigInfo info;
  };
  static bool Fetch(const std::shared_ptr<State>& state, const std::string& address, double timeoutSeconds);
  std::string address_;
  double timeoutSeconds_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
