#include "services/LocalRemoteConfig.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/PendingWork.h"
#include "engine/Web.h"

namespace {
bool IsWebAddress(const std::string& a) {
  auto starts = [&](const char* p) {
    const std::string s(p);
    if (a.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != s[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}
constexpr std::size_t kMaxDocument = 1u << 20;
// A web read gives up after its timeout; its thread then needs a moment to hand the answer over.
constexpr double kHandOverSeconds = 1.0;
}  // namespace

LocalRemoteConfig::LocalRemoteConfig(std::string address, double timeoutSeconds)
    : address_(std::move(address)), timeoutSeconds_(timeoutSeconds) {}

void LocalRemoteConfig::CheckAndFixDependencies(std::function<void(DependencyStatus)> done) {
  // Nothing to fix on the desktop; the answer still comes from another thread, as the game expects.
  // A simulated clock waits for the answer (and for the fetch that the answer starts, whose own
  // wait begins before this one ends).
  std::thread([done = std::move(done),
               pending = engine::PendingWork::Begin("the remote configuration's dependency check",
                                                    timeoutSeconds_ + kHandOverSeconds)]() mutable {
    if (done) done(DependencyStatus::Available);
    pending.Done();
  }).detach();
}

bool LocalRemoteConfig::ParseDocument(const std::string& text, std::map<std::string, std::string>* values,
                                      std::string* why) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *why = "not valid JSON";
    return false;
  }
  if (!doc.is_object()) {
    *why = "the document is not a JSON object of values";
    return false;
  }
  // Cleared only once the document has proved valid; on a false return the caller's map is as it
  // was.
  values->clear();
  for (const auto& [key, v] : doc.items()) {
    // A null value is left out, so GetString answers none for its key. Of the rest, "a" is stored
    // without its quotes, 3 as 3, true as true, and a nested object or array as its compact JSON
    // text.
    if (v.is_null()) continue;
    (*values)[key] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  return true;
}

// True when the document was fetched; a failure records its reason in the fetch information.
bool LocalRemoteConfig::Fetch(const std::shared_ptr<State>& state, const std::string& address, double timeoutSeconds) {
  std::string text, why;
  bool ok = false;
  long retryAfter = -1;
  bool throttled = false;
  if (IsWebAddress(address)) {
    engine::Web::Response r = engine::Web::Get(address, timeoutSeconds, kMaxDocument);
    ok = r.ok;
    text = std::move(r.body);
    why = r.error;
    throttled = r.status == 429;
    retryAfter = r.retryAfter;
  } else {
    ok = engine::ReadRegularFile(address, kMaxDocument, &text, &why) == engine::FileRead::Ok;
  }
  std::map<std::string, std::string> values;
  // A document that arrives but does not parse counts as a failed fetch, with the parser's reason
  // in why.
  if (ok && !ParseDocument(text, &values, &why)) ok = false;
  const auto now = std::chrono::system_clock::now();
  // With a retry delay of 120 the end is two minutes from now; a missing, zero or negative delay
  // becomes 60 s. It is used only when the status was 429.
  const auto throttledEnd = now + std::chrono::seconds(retryAfter > 0 ? retryAfter : 60);
  if (!ok && throttled)
    engine::Log::Warning("Remote configuration '{}': {} (retry in {} s)", engine::ClipText(address), why,
                         std::chrono::duration_cast<std::chrono::seconds>(throttledEnd - now).count());
  else if (!ok)
    engine::Log::Warning("Remote configuration '{}': {}", engine::ClipText(address), why);

  // Taken only after the slow reading and parsing, so readers on the main thread do not wait for
  // the network.
  std::lock_guard<std::mutex> lock(state->m);
  if (ok) {
    state->fetched = std::move(values);
    state->active = state->fetched;
    state->info.lastFetchStatus = LastFetchStatus::Success;
    state->info.fetchTime = now;
  } else {
    // The maps and fetchTime are left alone, so the values of the last good fetch stay in use.
    state->info.lastFetchStatus = LastFetchStatus::Failure;
    state->info.lastFetchFailureReason = throttled ? FetchFailureReason::Throttled : FetchFailureReason::Error;
    if (throttled) state->info.throttledEndTime = throttledEnd;
  }
  return ok;
}

// A fetch that could not get the document ends its task faulted, as a completed task says the
// document came in; the fetch information still tells why (reason error, or throttled).
std::shared_ptr<FetchTask> LocalRemoteConfig::FetchAndActivate() {
  auto task = std::make_shared<FetchTask>();
  if (address_.empty()) {
    {
      std::lock_guard<std::mutex> lock(state_->m);
      state_->info.lastFetchStatus = LastFetchStatus::Failure;
      state_->info.lastFetchFailureReason = FetchFailureReason::Error;
    }
    task->Finish(FetchTask::State::Faulted);
    return task;
  }
  // The thread holds the state and the task, never this provider, so it may outlive both. A
  // simulated clock waits until the task is finished or the read has timed out.
  std::thread([state = state_, address = address_, timeout = timeoutSeconds_, task,
               pending = engine::PendingWork::Begin("the remote configuration from '" + engine::ClipText(address_) + "'",
                                                    timeoutSeconds_ + kHandOverSeconds)]() mutable {
    task->Finish(Fetch(state, address, timeout) ? FetchTask::State::Completed : FetchTask::State::Faulted);
    pending.Done();
  }).detach();
  return task;
}

void LocalRemoteConfig::Activate() {
  std::lock_guard<std::mutex> lock(state_->m);
  // Fetch sets both maps together, so after a successful fetch this copy changes nothing.
  state_->active = state_->fetched;
}

ConfigInfo LocalRemoteConfig::Info() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->info;
}

std::optional<std::string> LocalRemoteConfig::GetString(const std::string& key) const {
  std::lock_guard<std::mutex> lock(state_->m);
  auto it = state_->active.find(key);
  if (it == state_->active.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> LocalRemoteConfig::Keys() const { return KeysByPrefix(""); }

std::vector<std::string> LocalRemoteConfig::KeysByPrefix(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(state_->m);
  std::vector<std::string> keys;
  // A match at position 0 is the only one rfind can report here, which makes it a prefix test. The
  // keys come out sorted, as the map holds them.
  for (const auto& [k, v] : state_->active)
    if (k.rfind(prefix, 0) == 0) keys.push_back(k);
  return keys;
}
