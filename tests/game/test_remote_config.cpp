// The A/B group from the remote configuration, the analytics events of the game, and the desktop
// providers: the configuration document from a file or address, events as JSON lines.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/Prefs.h"
#include "services/AdMediation.h"
#include "services/FireBaseController.h"
#include "services/FirebaseMetrics.h"
#include "services/JsonLinesAnalytics.h"
#include "services/LocalRemoteConfig.h"
#include "tests/game/GameFixture.h"
#include "tests/support/FakeRemoteConfig.h"

using engine::LogLevel;
using engine::PlayerPrefs;

// Runs the controller against a scripted configuration and a recording analytics service, then
// tests the desktop versions of both. At each app start the controller checks its dependencies,
// fetches, and stores the A/B group in the preferences, where a later start finds it. Both
// services are installed globally and have to be in place before a controller is made. The
// scripted fetches finish within a few stepped frames, while the desktop fetch runs on its own
// thread, so those tests also have to let real time pass.
class RemoteConfigTest : public GameTest {
 protected:
  // The fixture keeps its own pointers to the installed fakes so that tests can script the answers
  // and read back the calls.
  void SetUp() override {
    GameTest::SetUp();
    config = std::make_shared<FakeRemoteConfig>();
    analytics = std::make_shared<FakeAnalytics>();
    RemoteConfigService::Install(config);
    AnalyticsService::Install(analytics);
  }
  // The services outlive a test, so they are uninstalled here; otherwise the next fixture would
  // start with this one's script and events.
  void TearDown() override {
    RemoteConfigService::Install(nullptr);
    AnalyticsService::Install(nullptr);
    GameTest::TearDown();
  }
  // One app start: the controller starts, and the frames its fetches take run.
  FireBaseController* StartApp() {
    auto* c = Make<FireBaseController>("FireBaseController");
    // Eight frames are enough for the longest script, three fetches one after another.
    RunFrames(8);
    return c;
  }
  std::shared_ptr<FakeRemoteConfig> config;
  std::shared_ptr<FakeAnalytics> analytics;
};

TEST_F(RemoteConfigTest, TheGroupIsTakenFromTheRemoteValueOnceAndForAll) {
  // One app start: the answers in the order they are given, then what has to be stored and how
  // many fetches that took.
  struct Case {
    const char* what;
    std::vector<FakeRemoteConfig::Fetch> fetches;
    std::optional<std::string> abtest;  // none: no group stored
    int easyMode;
    int fetchCount;
  };
  using F = FakeRemoteConfig;
  // The text is stored as received, but only an exact "B" or "C" sets the mode to 1 or 2; "b" and
  // "Z" are kept with mode 0. An empty value is asked for again, and after the third one the group
  // becomes "A", so the fourth answer in that script is never used. No value or a failed fetch
  // stores nothing and is not retried.
  const std::vector<Case> cases = {
      {"B", {F::Abtest("B")}, "B", 1, 1},
      {"C", {F::Abtest("C")}, "C", 2, 1},
      {"lower-case b", {F::Abtest("b")}, "b", 0, 1},
      {"any other text", {F::Abtest("Z")}, "Z", 0, 1},
      {"three empty values", {F::Abtest(""), F::Abtest(""), F::Abtest(""), F::Abtest("B")}, "A", 0, 3},
      {"empty, then C", {F::Abtest(""), F::Abtest("C")}, "C", 2, 2},
      {"no value at all", {F::Abtest(std::nullopt)}, std::nullopt, 0, 1},
      {"no network", {F::Failed(FetchFailureReason::Error)}, std::nullopt, 0, 1},
      {"throttled", {F::Failed(FetchFailureReason::Throttled)}, std::nullopt, 0, 1},
  };
  for (const Case& c : cases) {
    // A group left by the case before would be kept, so the preferences are emptied; the fetch
    // count and the log start over for the same reason.
    PlayerPrefs::DeleteAll();
    config->script.assign(c.fetches.begin(), c.fetches.end());
    config->fetches = 0;
    log_->Clear();
    FireBaseController* controller = StartApp();
    EXPECT_EQ(controller->dependencyStatus, DependencyStatus::Available) << c.what;
    EXPECT_EQ(config->fetches, c.fetchCount) << c.what;
    // The group and its mode are stored together or not at all.
    EXPECT_EQ(PlayerPrefs::HasKey("abtest"), c.abtest.has_value()) << c.what;
    EXPECT_EQ(PlayerPrefs::HasKey("TAB_EasyMode"), c.abtest.has_value()) << c.what;
    if (c.abtest) {
      EXPECT_EQ(PlayerPrefs::GetString("abtest"), *c.abtest) << c.what;
      // The fallback of -1 is no valid mode, so a missing key cannot pass for mode 0.
      EXPECT_EQ(PlayerPrefs::GetInt("TAB_EasyMode", -1), c.easyMode) << c.what;
      EXPECT_TRUE(log_->Contains(LogLevel::Error, "ABTEST ERES:" + *c.abtest)) << c.what;
    }
    // Destruction takes effect with the next frame; after it, the next case has only its own
    // controller.
    engine::Destroy(controller->gameObject());
    RunFrames(1);
  }
  // The log was last cleared for the final case, so this line belongs to the throttled fetch.
  EXPECT_TRUE(log_->Contains("Fetch throttled until "));
}

TEST_F(RemoteConfigTest, ALaterRunKeepsTheFirstGroup) {
  config->script = {FakeRemoteConfig::Abtest("B")};
  StartApp();
  // The remote value changes between the two starts. The stored "B" has to win, so a player never
  // switches groups.
  config->script = {FakeRemoteConfig::Abtest("C")};
  log_->Clear();
  StartApp();
  EXPECT_EQ(PlayerPrefs::GetString("abtest"), "B");
  EXPECT_EQ(PlayerPrefs::GetInt("TAB_EasyMode"), 1);
  EXPECT_TRUE(log_->Contains("ABTEST has key? True"));
}

// A fetch can go wrong in two places: the task itself can be canceled or faulted, or the task ends
// and the reported status says pending or failed. Each has its own log line.
TEST_F(RemoteConfigTest, LogsOfTheFetchOutcomes) {
  struct Case {
    FakeRemoteConfig::Fetch fetch;
    const char* line;
  };
  FakeRemoteConfig::Fetch canceled, faulted, pending;
  canceled.task = FetchTask::State::Canceled;
  faulted.task = FetchTask::State::Faulted;
  pending.status = LastFetchStatus::Pending;
  for (const Case& c : {Case{canceled, "Fetch canceled."}, Case{faulted, "Fetch encountered an error."},
                        Case{pending, "Latest Fetch call still pending."},
                        Case{FakeRemoteConfig::Failed(), "Fetch failed for unknown reason"},
                        Case{FakeRemoteConfig::Abtest("A"), "Remote data loaded and ready (last fetch time "}}) {
    // One answer per start, with the log emptied, so the expected line can only come from this
    // outcome.
    config->script = {c.fetch};
    log_->Clear();
    engine::Destroy(StartApp()->gameObject());
    EXPECT_TRUE(log_->Contains(c.line)) << c.line;
  }
}

TEST_F(RemoteConfigTest, UnavailableDependenciesStopEverything) {
  config->status = DependencyStatus::UnavailableMissing;
  // An answer is ready on purpose: the test shows it is never asked for, and not merely that there
  // was nothing to get.
  config->script = {FakeRemoteConfig::Abtest("B")};
  FireBaseController* c = StartApp();
  EXPECT_EQ(c->dependencyStatus, DependencyStatus::UnavailableMissing);
  EXPECT_EQ(config->fetches, 0);
  EXPECT_FALSE(analytics->collecting);
  EXPECT_FALSE(PlayerPrefs::HasKey("abtest"));
  EXPECT_TRUE(log_->Contains(LogLevel::Error, "UnavailableMissing"));
}

TEST_F(RemoteConfigTest, EventsCarryTheirParametersInOrder) {
  FirebaseMetrics::Startup();
  FirebaseMetrics::Event_GameOver(12, 3);
  // A revenue of 0.0 is a value and is reported. The impression without a revenue and the null one
  // are dropped, which leaves three events in all.
  ImpressionData withRevenue{"house", "rewarded_video", "house_rewarded", "retry", 0.0};
  ImpressionData withoutRevenue{"house", "rewarded_video", "house_rewarded", "retry", std::nullopt};
  FirebaseMetrics::ImpressionSuccessEvent(&withRevenue);
  FirebaseMetrics::ImpressionSuccessEvent(&withoutRevenue);
  FirebaseMetrics::ImpressionSuccessEvent(nullptr);

  ASSERT_EQ(analytics->events.size(), 3u);
  EXPECT_EQ(analytics->events[0].name, FirebaseMetrics::kLevelStartEvent);
  EXPECT_TRUE(analytics->events[0].parameters.empty());
  // The parameters are compared through the line format, which writes them as a list of pairs; a
  // JSON object would not keep their order. The time is left at its default because only "params"
  // is looked at.
  const std::string gameOver = JsonLinesAnalytics::Line("g_over", analytics->events[1].parameters, {});
  EXPECT_EQ(nlohmann::json::parse(gameOver)["params"], nlohmann::json::parse(R"([["jump", 12], ["played", 3]])"));
  const std::string impression = JsonLinesAnalytics::Line("ad_impression", analytics->events[2].parameters, {});
  EXPECT_EQ(nlohmann::json::parse(impression)["params"],
            nlohmann::json::parse(R"([["ad_platform", "boundle_house_ads"], ["ad_source", "house"],
                                      ["ad_unit_name", "house_rewarded"], ["ad_format", "rewarded_video"],
                                      ["currency", "USD"], ["value", 0.0]])"));
}

// --- the desktop providers --------------------------------------------------------------------

TEST_F(RemoteConfigTest, AnEventIsOneJsonLine) {
  // Milliseconds since 1970; the last three digits, 123, have to survive as the fraction in the
  // written time.
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766572200123));
  EXPECT_EQ(JsonLinesAnalytics::Line("g_over", {{"jump", int64_t{12}}, {"played", int64_t{3}}}, t),
            R"({"event":"g_over","params":[["jump",12],["played",3]],"time":"2025-12-24T10:30:00.123Z"})" "\n");

  const auto file = DataDir() / JsonLinesAnalytics::kFileName;
  // The second argument is the setting that allows writing. Collection can be switched off later
  // as well, and either one alone stops the output.
  JsonLinesAnalytics on(file, true);
  on.LogEvent("g_over", {{"jump", int64_t{4}}, {"played", int64_t{1}}});
  on.SetAnalyticsCollectionEnabled(false);
  on.LogEvent("g_over", {{"jump", int64_t{5}}, {"played", int64_t{2}}});
  // Uses the same file, so a line written despite the setting would show up in the count below.
  JsonLinesAnalytics off(file, false);
  off.LogEvent("g_over", {{"jump", int64_t{6}}, {"played", int64_t{3}}});
  // The first writer is still alive here, so its event must have reached the file without waiting
  // for the object to be destroyed.
  std::ifstream in(file);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 1u) << "collection off and the setting off write nothing";
  // Picks the number of the first pair, so the surviving line is the event logged before
  // collection was switched off.
  EXPECT_EQ(lines[0]["params"][0][1], 4);
}

TEST_F(RemoteConfigTest, TheDesktopConfigurationComesFromAFileOrFaultsWithReasonError) {
  const auto file = DataDir() / "remote.json";
  // Text, a number and a null, to show how each kind of value comes back from GetString.
  std::ofstream(file) << R"({"abtest": "C", "config_test_speed": 2, "nothing": null})";
  struct Case {
    std::string address;
    LastFetchStatus status;
    std::optional<std::string> abtest;
  };
  // A readable file, no address, a file that does not exist and a server that does not answer. The
  // last three all have to end the same way, as a faulted task with reason Error and no value.
  for (const Case& c : {Case{file.string(), LastFetchStatus::Success, "C"},
                        Case{"", LastFetchStatus::Failure, std::nullopt},
                        Case{(DataDir() / "missing.json").string(), LastFetchStatus::Failure, std::nullopt},
                        Case{"http://127.0.0.1:9/remote.json", LastFetchStatus::Failure, std::nullopt}}) {
    LocalRemoteConfig remote(c.address, 2.0);
    auto task = remote.FetchAndActivate();
    // The fetch works in the background, so the test polls it. The cap of 400 rounds of 10 ms,
    // about 4 s, turns a fetch that never ends into a failed assert instead of a hang.
    for (int i = 0; i < 400 && !task->IsDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(task->IsDone()) << c.address;
    EXPECT_EQ(task->state(), c.status == LastFetchStatus::Success ? FetchTask::State::Completed
                                                                  : FetchTask::State::Faulted)
        << c.address;
    EXPECT_EQ(remote.Info().lastFetchStatus, c.status) << c.address;
    if (c.status == LastFetchStatus::Failure) {
      EXPECT_EQ(remote.Info().lastFetchFailureReason, FetchFailureReason::Error) << c.address;
    }
    EXPECT_EQ(remote.GetString("abtest"), c.abtest) << c.address;
  }
  LocalRemoteConfig remote(file.string(), 2.0);
  auto task = remote.FetchAndActivate();
  while (!task->IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The number comes back as its text. The null reads like a key that is absent.
  EXPECT_EQ(remote.GetString("config_test_speed"), "2");
  EXPECT_EQ(remote.GetString("nothing"), std::nullopt);
  // The search goes by the start of the key, so a partial word such as this one is enough.
  EXPECT_EQ(remote.KeysByPrefix("config_test_s"), std::vector<std::string>{"config_test_speed"});
}

TEST_F(RemoteConfigTest, TheDesktopProviderDrivesTheControllerAcrossThreads) {
  const auto file = DataDir() / "remote.json";
  std::ofstream(file) << R"({"abtest": "B"})";
  // Replaces the scripted configuration only; the recording analytics stays installed and is
  // checked at the end.
  RemoteConfigService::Install(std::make_shared<LocalRemoteConfig>(file.string(), 2.0));
  Make<FireBaseController>("FireBaseController");
  // Each round steps a frame so the controller can notice the result, and sleeps so the fetching
  // thread gets real time; stepped frames alone would run out before the file is read. The loop
  // ends as soon as the group is stored.
  for (int i = 0; i < 300 && !PlayerPrefs::HasKey("abtest"); ++i) {
    RunFrames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(PlayerPrefs::GetString("abtest"), "B");
  EXPECT_EQ(PlayerPrefs::GetInt("TAB_EasyMode"), 1);
  EXPECT_TRUE(analytics->collecting) << "collection switched on";
  EXPECT_TRUE(log_->Contains("Fetch completed successfully!"));
}

// A fetch that got nothing never reads as a completed one in the log.
TEST_F(RemoteConfigTest, AFailedDesktopFetchIsLoggedAsAnErrorOnly) {
  // No address at all and a missing file are separate ways to get nothing, and both must be logged
  // alike.
  for (const std::string& address : {std::string(), (DataDir() / "missing.json").string()}) {
    PlayerPrefs::DeleteAll();
    log_->Clear();
    RemoteConfigService::Install(std::make_shared<LocalRemoteConfig>(address, 2.0));
    auto* controller = Make<FireBaseController>("FireBaseController");
    // Waits for the error line itself, since a failed fetch leaves no preference to wait for.
    for (int i = 0; i < 300 && !log_->Contains("Fetch encountered an error."); ++i) {
      RunFrames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(log_->Contains("Fetch encountered an error.")) << address;
    // Checked after the error has appeared, so the fetch is over and a success line would already
    // be in the log.
    EXPECT_FALSE(log_->Contains("Fetch completed successfully!")) << address;
    EXPECT_FALSE(log_->Contains("Fetch failed for unknown reason")) << address;
    EXPECT_FALSE(PlayerPrefs::HasKey("abtest")) << address;
    // The controller is removed before the next address is tried, so its log lines cannot mix with
    // those of the next one.
    engine::Destroy(controller->gameObject());
    RunFrames(1);
  }
}
