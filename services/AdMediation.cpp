/*
 * Holds the one ad service in use and falls back to NoAdMediation, created on demand, whenever
 * none is installed.
 */
#include "services/AdMediation.h"

namespace {
std::shared_ptr<AdMediation>& Current() {
  static std::shared_ptr<AdMediation> current;
  return current;
}
}  // namespace

std::shared_ptr<AdMediation> AdMediation::Shared() {
  auto& c = Current();
  if (!c) c = std::make_shared<NoAdMediation>();
  return c;
}

AdMediation& AdMediation::Get() { return *Shared(); }

void AdMediation::Install(std::shared_ptr<AdMediation> service) { Current() = std::move(service); }

// Completion is raised inside the call, so listeners must be added before Init.
void NoAdMediation::Init(const std::string&, const std::vector<std::string>&) { OnInitializationCompleted.Invoke(); }

void NoAdMediation::ShowRewardedVideo(const std::string&) { OnRewardedVideoShowFailed.Invoke(509, "no ad to show"); }
