/*
 * Turns moments of the game into named events with parameters and passes them through Send to the
 * analytics service. With no service installed Send drops the event silently, so callers need no
 * check of their own. Nothing is queued, so a service has to be installed before the first event
 * that matters.
 */
#include "services/FirebaseMetrics.h"

#include <vector>

#include "engine/Log.h"
#include "services/AdMediation.h"
#include "services/RemoteConfigService.h"

namespace {
void Send(const std::string& name, const std::vector<AnalyticsParameter>& parameters) {
  if (AnalyticsService* a = AnalyticsService::Get()) a->LogEvent(name, parameters);
}
}  // namespace

void FirebaseMetrics::Startup() { Send(kLevelStartEvent, {}); }

void FirebaseMetrics::Event_GameOver(int64_t numJumps, int64_t numPlayed) {
  Send("g_over", {{"jump", numJumps}, {"played", numPlayed}});
}

void FirebaseMetrics::ImpressionSuccessEvent(const ImpressionData* impressionData) {
  // The revenue is dereferenced below for "value", so an impression without one is not sent at
  // all, while a revenue of 0 still is.
  if (!impressionData || !impressionData->revenue) return;
  Send("ad_impression", {{"ad_platform", std::string(kAdPlatform)},
                         {"ad_source", impressionData->adNetwork},
                         {"ad_unit_name", impressionData->instanceName},
                         {"ad_format", impressionData->adUnit},
                         {"currency", std::string("USD")},
                         {"value", *impressionData->revenue}});
}

void FirebaseMetrics::AnalyticsLevelUp(int64_t newlevel) {
  engine::Log::Info("AnalyticsLevelUp " + std::to_string(newlevel));
  Send(kLevelUpEvent, {{kLevelParameter, newlevel}});
}

void FirebaseMetrics::ftue_landmark(int64_t stepnumber) { Send("ftue_landmark", {{"step_number", stepnumber}}); }

void FirebaseMetrics::ad_view(const std::string& ad_type, const std::string& ad_name, const std::string& ad_state) {
  Send("ad_view", {{"ad_type", ad_type}, {"ad_name", ad_name}, {"ad_state", ad_state}});
}

void FirebaseMetrics::Event_RateUS(int num_veces_mostrado, const std::string& resultado, int num_stars) {
  // Both numbers go out as text here, whereas Event_GameOver passes its counts as integers.
  Send("rate_us", {{"n_show", std::to_string(num_veces_mostrado)},
                   {"result", resultado},
                   {"stars", std::to_string(num_stars)}});
}
