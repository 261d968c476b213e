/*
 * Keeps the factory that makes review clients and supplies a logging client when it yields none.
 */
#include "services/InAppReview.h"

#include "engine/Log.h"

namespace review {

namespace {
// A local static is built on first use, so a provider can be set even while other files' statics
// are being initialised.
ReviewManagerFactory& Factory() {
  static ReviewManagerFactory f;
  return f;
}
}  // namespace

std::shared_ptr<RequestReviewOperation> LoggingReviewManager::RequestReviewFlow() {
  engine::Log::Info("In-app review: review flow requested");
  auto op = std::make_shared<RequestReviewOperation>();
  // Filled in before Succeed, so whoever sees the operation done finds the ticket.
  op->info.id = "logged-review";
  op->Succeed();
  return op;
}

std::shared_ptr<LaunchReviewOperation> LoggingReviewManager::LaunchReviewFlow(const ReviewInfo& info) {
  engine::Log::Info("In-app review: review flow launched ({})", info.id);
  auto op = std::make_shared<LaunchReviewOperation>();
  op->Succeed();
  return op;
}

void SetProvider(ReviewManagerFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<ReviewManager> CreateReviewManager() {
  // A factory that returns null also falls through to the logging client.
  if (Factory())
    if (auto m = Factory()()) return m;
  return std::make_unique<LoggingReviewManager>();
}

}  // namespace review
