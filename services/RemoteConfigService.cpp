/*
 * Holds the installed configuration and analytics services in two process-wide pointers behind one
 * mutex. Install replaces a pointer, and the getters read it under the same lock, which protects
 * the pointer itself but not the calls then made on the service.
 */
#include "services/RemoteConfigService.h"

#include <mutex>

namespace {
// Installed on the main thread at start-up and at the end; read from the worker thread of the
// dependency answer too, so the pointers are guarded.
std::mutex& Guard() {
  static std::mutex m;
  return m;
}
// Built on first use, so it does not depend on the initialisation order of other files.
std::shared_ptr<RemoteConfigService>& Config() {
  static std::shared_ptr<RemoteConfigService> s;
  return s;
}
std::shared_ptr<AnalyticsService>& Analytics() {
  static std::shared_ptr<AnalyticsService> s;
  return s;
}
}  // namespace

const char* DependencyStatusName(DependencyStatus s) {
  switch (s) {
    case DependencyStatus::Available: return "Available";
    case DependencyStatus::UnavailableDisabled: return "UnavailableDisabled";
    case DependencyStatus::UnavailableInvalid: return "UnavailableInvalid";
    case DependencyStatus::UnavailableMissing: return "UnavailableMissing";
    case DependencyStatus::UnavailablePermission: return "UnavailablePermission";
    case DependencyStatus::UnavailableUpdaterequired: return "UnavailableUpdaterequired";
    case DependencyStatus::UnavailableUpdating: return "UnavailableUpdating";
    case DependencyStatus::UnavailableOther: return "UnavailableOther";
  }
  // Reached only by a number outside the enumerators, such as 9 cast to the type.
  return "UnavailableOther";
}

// The temporary owner is gone when this returns, so the pointer is good only while the service
// stays alive. Code that may overlap an Install should hold the result of Shared instead.
RemoteConfigService* RemoteConfigService::Get() { return Shared().get(); }
std::shared_ptr<RemoteConfigService> RemoteConfigService::Shared() {
  std::lock_guard<std::mutex> lock(Guard());
  return Config();
}
void RemoteConfigService::Install(std::shared_ptr<RemoteConfigService> service) {
  std::lock_guard<std::mutex> lock(Guard());
  // If this drops the last reference, the old service is destroyed with the lock held, so its
  // destructor must not call back into these functions.
  Config() = std::move(service);
}

AnalyticsService* AnalyticsService::Get() {
  std::lock_guard<std::mutex> lock(Guard());
  return Analytics().get();
}
void AnalyticsService::Install(std::shared_ptr<AnalyticsService> service) {
  std::lock_guard<std::mutex> lock(Guard());
  Analytics() = std::move(service);
}
