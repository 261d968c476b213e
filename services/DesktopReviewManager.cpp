#include "services/DesktopReviewManager.h"

#include "engine/Log.h"
#include "engine/Web.h"

std::shared_ptr<review::RequestReviewOperation> DesktopReviewManager::RequestReviewFlow() {
  auto op = std::make_shared<review::RequestReviewOperation>();
  op->info.id = "review-" + std::to_string(++tickets_);
  op->Succeed();
  return op;
}

std::shared_ptr<review::LaunchReviewOperation> DesktopReviewManager::LaunchReviewFlow(const review::ReviewInfo& info) {
  auto op = std::make_shared<review::LaunchReviewOperation>();
  engine::Log::Info("In-app review {}: opening {}", info.id, address_);
  // A refused or failed browser start is logged by the web layer; the flow ends as the platform's
  // review flows do, without telling the game what the player did.
  engine::Web::OpenURL(address_);
  op->Succeed();
  return op;
}
