/*
 * Keeps the installed service in a function-local static; Get lends a pointer that Install may
 * invalidate.
 */
#include "services/ConsentService.h"

namespace {
std::shared_ptr<ConsentService>& Current() {
  static std::shared_ptr<ConsentService> s;
  return s;
}
}  // namespace

ConsentService* ConsentService::Get() { return Current().get(); }
void ConsentService::Install(std::shared_ptr<ConsentService> service) { Current() = std::move(service); }
