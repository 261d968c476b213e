// The game's analytics events: the start of the game, the end of every saved run and every ad
// impression (and a few the game declares but does not send). Events go to the installed
// analytics service, with their parameters in the order given here.
#pragma once

#include <cstdint>
#include <string>

struct ImpressionData;

class FirebaseMetrics {
 public:
  FirebaseMetrics() = delete;
  // The standard names of the level events and their level parameter.
  static constexpr const char* kLevelStartEvent = "level_start";
  static constexpr const char* kLevelUpEvent = "level_up";
  static constexpr const char* kLevelParameter = "level";
  // The ad mediation network named in impression events.
  static constexpr const char* kAdPlatform = "boundle_house_ads";

  static void Startup();
  static void Event_GameOver(int64_t numJumps, int64_t numPlayed);
  static void ImpressionSuccessEvent(const ImpressionData* impressionData);
  static void AnalyticsLevelUp(int64_t newlevel);
  static void ftue_landmark(int64_t stepnumber);
  static void ad_view(const std::string& ad_type, const std::string& ad_name, const std::string& ad_state);
  static void Event_RateUS(int num_veces_mostrado, const std::string& resultado, int num_stars);
};
