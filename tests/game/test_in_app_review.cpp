// The review service's providers: the logging one completes each step with success, and a
// provider installed by the app or a test is the one components get.
#include <gtest/gtest.h>

#include "services/InAppReview.h"

namespace {
class FailingReview : public review::ReviewManager {
 public:
  std::shared_ptr<review::RequestReviewOperation> RequestReviewFlow() override {
    auto op = std::make_shared<review::RequestReviewOperation>();
    op->Fail("no review service");
    return op;
  }
  std::shared_ptr<review::LaunchReviewOperation> LaunchReviewFlow(const review::ReviewInfo&) override {
    return std::make_shared<review::LaunchReviewOperation>();  // never completes
  }
};
}  // namespace

TEST(InAppReview, WithoutAProviderEveryStepSucceedsAtOnce) {
  review::SetProvider(nullptr);
  auto manager = review::CreateReviewManager();
  auto request = manager->RequestReviewFlow();
  ASSERT_TRUE(request->isDone());
  EXPECT_TRUE(request->ok);
  auto launch = manager->LaunchReviewFlow(request->info);
  EXPECT_TRUE(launch->isDone());
  EXPECT_TRUE(launch->ok);
}

TEST(InAppReview, AnInstalledProviderIsUsedAndAnOperationEndsOnce) {
  review::SetProvider([] { return std::make_unique<FailingReview>(); });
  auto manager = review::CreateReviewManager();
  auto request = manager->RequestReviewFlow();
  EXPECT_TRUE(request->isDone());
  EXPECT_FALSE(request->ok);
  EXPECT_EQ(request->error, "no review service");
  request->Succeed();  // a late second answer changes nothing
  EXPECT_FALSE(request->ok);
  EXPECT_FALSE(manager->LaunchReviewFlow({})->isDone());
  review::SetProvider(nullptr);
}
