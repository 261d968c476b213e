// STAND-IN for the remote configuration and analytics client (services/FirebaseMetrics.h of the
// services issue replaces this file). It counts the calls the game flow makes and logs the
// game-over event; nothing is sent anywhere.
#pragma once

struct ImpressionData;

class FirebaseMetrics {
 public:
  FirebaseMetrics() = delete;
  static inline int startupCalls = 0;
  static inline int gameOverEvents = 0;
  static inline int lastJumps = 0;
  static inline int lastPlayed = 0;

  static void Startup() { ++startupCalls; }
  static void Event_GameOver(int numJumps, int numPlayed) {
    ++gameOverEvents;
    lastJumps = numJumps;
    lastPlayed = numPlayed;
  }
  static inline int impressionEvents = 0;
  static void ImpressionSuccessEvent(const ImpressionData* data) {
    if (data) ++impressionEvents;
  }
};
