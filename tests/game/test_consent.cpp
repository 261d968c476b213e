// The consent check at start: what is stored in "UMPConsent" and forwarded to the ad service for
// each answer of the consent service, and the desktop service's in-game form.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/Prefs.h"
#include "engine/UI.h"
#include "services/AdMediation.h"
#include "services/ConsentDialog.h"
#include "services/LocalConsentService.h"
#include "services/UMPManager.h"
#include "tests/game/GameFixture.h"
#include "tests/support/FakeAdMediation.h"
#include "tests/support/FakeConsentService.h"

using engine::LogLevel;
using engine::PlayerPrefs;

namespace {

// Checks the path of a consent answer from the consent service through UMPManager to the stored
// preference and the ad service. The fixture installs a fake ad service that records what is
// forwarded, and each test installs its own consent service. The table test uses a fake one whose
// replies are set per case, while the desktop test clicks through the real form. A consent service
// has to be installed before StartApp for the manager's own check to use it.
class ConsentTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    ads = std::make_shared<testing_support::FakeAdMediation>();
    AdMediation::Install(ads);
  }
  // Both services are uninstalled before the base fixture goes down, so the next test does not
  // inherit these fakes.
  void TearDown() override {
    ConsentService::Install(nullptr);
    AdMediation::Install(nullptr);
    GameTest::TearDown();
  }
  // One app start: the manager is made and starts.
  void StartApp() {
    UMPManager::Instance();
    RunFrames(2);
  }
  std::shared_ptr<testing_support::FakeAdMediation> ads;
};

TEST_F(ConsentTest, WhatTheCheckStoresAndForwards) {
  struct Case {
    const char* what;
    bool network;
    std::optional<std::string> updateError, formError;
    bool formRequired, answer, canWithoutForm;
    std::optional<int> stored;  // "UMPConsent"; none: absent
    int forms;
    // Text expected in the error log; null when the case expects no particular line.
    const char* line;
  };
  // The form's answer and the value used without a form are set to opposites where one must win.
  // "agreed in the form" has true against false and stores 1; "refused in the form" has false
  // against true and stores 0. Reading the wrong one would flip the result. After an error nothing
  // is stored, even though both are true.
  const std::vector<Case> cases = {
      {"no network", false, {}, {}, true, true, true, std::nullopt, 0, nullptr},
      {"no form needed", true, {}, {}, false, false, true, 1, 0, "orvel [OnConsentInfoUpdated] CanRequestAds: True"},
      {"agreed in the form", true, {}, {}, true, true, false, 1, 1, "orvel [OnConsentInfoUpdated] SetContent: True"},
      {"refused in the form", true, {}, {}, true, false, true, 0, 1, "orvel [OnConsentInfoUpdated] SetContent: False"},
      {"update error", true, "offline", {}, true, true, true, std::nullopt, 0,
       "orvel [OnConsentInfoUpdated] consentError: offline"},
      {"form error", true, {}, "no form", true, true, true, std::nullopt, 0,
       "orvel [OnConsentInfoUpdated] formError: no form"},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so preferences, recorded consents and log are emptied, or an
    // earlier case's results would satisfy or break the checks below.
    PlayerPrefs::DeleteAll();
    ads->consents.clear();
    log_->Clear();
    auto consent = std::make_shared<FakeConsentService>();
    consent->network = c.network;
    consent->updateError = c.updateError;
    consent->formError = c.formError;
    consent->formRequired = c.formRequired;
    consent->answerInForm = c.answer;
    consent->canRequestAdsWithoutForm = c.canWithoutForm;
    ConsentService::Install(consent);
    StartApp();
    EXPECT_EQ(PlayerPrefs::HasKey("UMPConsent"), c.stored.has_value()) << c.what;
    if (c.stored) {
      EXPECT_EQ(PlayerPrefs::GetInt("UMPConsent", -1), *c.stored) << c.what;
      // Comparing the whole list also proves that the answer was forwarded once, not repeated.
      EXPECT_EQ(ads->consents, std::vector<bool>{*c.stored == 1}) << c.what;
    } else {
      EXPECT_TRUE(ads->consents.empty()) << c.what;
    }
    EXPECT_EQ(consent->formsShown, c.forms) << c.what;
    EXPECT_EQ(consent->updates, c.network ? 1 : 0) << c.what;
    // The tag matters only if an update was requested; without a network the check passes by
    // itself.
    EXPECT_FALSE(consent->underAgeTag && consent->updates) << c.what;
    EXPECT_EQ(log_->Contains(LogLevel::Error, "orvel [CheckconsentimientoEuropeo] Start"), c.network) << c.what;
    if (c.line) {
      EXPECT_TRUE(log_->Contains(LogLevel::Error, c.line)) << c.what;
    }
    // Each case stands for a new app start, so its manager is destroyed and a frame runs before
    // the next case calls Instance().
    engine::Destroy(UMPManager::Instance()->gameObject());
    RunFrames(1);
  }
}

TEST_F(ConsentTest, ASecondManagerDestroysItselfAndChecksNothing) {
  auto consent = std::make_shared<FakeConsentService>();
  ConsentService::Install(consent);
  StartApp();
  // Made directly, not through Instance(), so that two managers exist for a moment. The update
  // count staying at 1 shows the second one asked for nothing.
  Make<UMPManager>("another");
  RunFrames(2);
  EXPECT_EQ(consent->updates, 1);
  EXPECT_EQ(engine::FindObjectsOfType<UMPManager>().size(), 1u);
}

// The region is what follows the underscore, up to a dot or an at sign: pt_BR@euro gives BR. With
// no underscore, or nothing after it, the region is empty.
TEST_F(ConsentTest, RegionsOfLocales) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"de_DE.UTF-8", "DE"}, {"en_GB", "GB"}, {"pt_BR@euro", "BR"}, {"en_US.UTF-8", "US"}, {"C", ""},
      {"POSIX", ""},          {"", ""},         {"fr_", ""},
  };
  for (const auto& [locale, region] : cases) EXPECT_EQ(LocalConsentService::RegionOfLocale(locale), region) << locale;
}

TEST_F(ConsentTest, TheDesktopFormAsksInTheListedRegionsAndKeepsTheAnswer) {
  const std::vector<std::string> regions = {"DE", "GB"};
  // The manager starts before any service is there (so whether this machine has a network does
  // not matter), and the steps of its check are driven here.
  auto* manager = UMPManager::Instance();
  RunFrames(1);
  ConsentService::Install(std::make_shared<LocalConsentService>(regions, DataDir(), "DE"));
  manager->OnConsentInfoUpdated(std::nullopt);  // without an update first: a form error
  // Only the start of the line is checked, so the wording of the error itself is free to change.
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "orvel [OnConsentInfoUpdated] formError: "));
  // Stands in for the manager's own request: the result of the update is handed to the same
  // callback, which then brings up the form.
  ConsentService::Get()->RequestConsentInfoUpdate({}, [&](std::optional<std::string> e) {
    manager->OnConsentInfoUpdated(std::move(e));
  });
  RunFrames(1);
  ASSERT_NE(engine::UI::FindByPath("ConsentDialog/Canvas/Form/Disagree"), nullptr);
  EXPECT_TRUE(engine::FindObjectOfType<ConsentDialog>()->IsShown());
  EXPECT_FALSE(PlayerPrefs::HasKey("UMPConsent")) << "nothing before the answer";
  ASSERT_TRUE(engine::UI::ClickPath("ConsentDialog/Canvas/Form/Disagree"));
  EXPECT_FALSE(engine::FindObjectOfType<ConsentDialog>()->IsShown());
  EXPECT_EQ(PlayerPrefs::GetInt("UMPConsent", -1), 0);
  // A single false: neither the earlier form error nor opening the form forwarded anything.
  EXPECT_EQ(ads->consents, std::vector<bool>{false});

  // The next start remembers the answer: no form, still no consent.
  LocalConsentService again(regions, DataDir(), "DE");
  // A new service object on the same data folder, so the refusal can only come from what the first
  // one saved there.
  again.RequestConsentInfoUpdate({}, nullptr);
  EXPECT_FALSE(again.FormRequired());
  EXPECT_FALSE(again.CanRequestAds());
  // Outside the regions no form is needed and ads may be requested.
  LocalConsentService elsewhere(regions, DataDir() / "elsewhere", "US");
  // The separate folder keeps the refusal saved above out of this check, leaving the region US to
  // decide.
  elsewhere.RequestConsentInfoUpdate({}, nullptr);
  EXPECT_FALSE(elsewhere.FormRequired());
  EXPECT_TRUE(elsewhere.CanRequestAds());
}

}  // namespace
