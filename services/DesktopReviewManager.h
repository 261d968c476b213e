// The desktop in-app review: the request hands out a ticket at once, and launching the flow
// opens the review address of the settings in the browser. Both steps complete with success
// (whether the player writes a review is never known, as with any review flow).
#pragma once

#include <string>

#include "services/InAppReview.h"

class DesktopReviewManager : public review::ReviewManager {
 public:
  explicit DesktopReviewManager(std::string reviewAddress) : address_(std::move(reviewAddress)) {}
  std::shared_ptr<review::RequestReviewOperation> RequestReviewFlow() override;
  std::shared_ptr<review::LaunchReviewOperation> LaunchReviewFlow(const review::ReviewInfo& info) override;

 private:
  std::string address_;
  int tickets_ = 0;
};
