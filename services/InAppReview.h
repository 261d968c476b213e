// The in-app review service: asks the platform for a review flow and launches it. Both steps are
// asynchronous operations that a routine can wait on (`co_await op;`); each ends with success or
// an error text. Whether the platform really shows a review dialog is the platform's decision:
// the caller never learns it.
//
// Providers: the app installs the desktop provider, tests install a fake, and without either the
// logging provider answers (it logs each step and completes at once with success).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/Routine.h"

namespace review {

// The ticket for one review flow, handed out by a successful request.
struct ReviewInfo {
  std::string id;
};

// An asynchronous review step: done once it completes; `ok` tells success, `error` why not.
class ReviewOperation : public engine::AsyncOperation {
 public:
  bool ok = false;
  std::string error;
  // Ends the operation (once; later calls are ignored).
  void Succeed() { Finish(true, {}); }
  void Fail(std::string why) { Finish(false, std::move(why)); }

 private:
  void Finish(bool success, std::string why) {
    if (isDone()) return;
    ok = success;
    error = std::move(why);
    SetProgress(1.f);
    Complete();
  }
};

// The request: on success `info` holds the ticket for LaunchReviewFlow.
class RequestReviewOperation : public ReviewOperation {
 public:
  ReviewInfo info;
};

class LaunchReviewOperation : public ReviewOperation {};

// The service client. Operations may complete at once or frames later; either way their
// completion is delivered on the main thread.
class ReviewManager {
 public:
  virtual ~ReviewManager() = default;
  virtual std::shared_ptr<RequestReviewOperation> RequestReviewFlow() = 0;
  virtual std::shared_ptr<LaunchReviewOperation> LaunchReviewFlow(const ReviewInfo& info) = 0;
};

// Logs every step and completes it at once with success (the provider used when none is set).
class LoggingReviewManager : public ReviewManager {
 public:
  std::shared_ptr<RequestReviewOperation> RequestReviewFlow() override;
  std::shared_ptr<LaunchReviewOperation> LaunchReviewFlow(const ReviewInfo& info) override;
};

// Makes the client a component creates for itself. An empty factory puts the logging provider
// back.
using ReviewManagerFactory = std::function<std::unique_ptr<ReviewManager>()>;
void SetProvider(ReviewManagerFactory factory);
std::unique_ptr<ReviewManager> CreateReviewManager();

}  // namespace review
