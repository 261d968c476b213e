// The deployment settings of the rewarded videos (data/settings.json, section "ads"): the app
// keys at the ad mediation service, and how the house videos behave on the desktop (how often a
// load finds a video, how long a load takes, when the close button appears, which clips play).
#pragma once

#include <string>
#include <vector>

class DataNode;

struct AdsSettings {
  std::string androidAppKey;
  std::string iosAppKey;
  float fillRate = 1.f;            // share of loads that find a video, 0..1
  float loadSeconds = 1.f;         // real seconds from a load request to a ready video
  float closeButtonSeconds = 5.f;  // real seconds into a video before it can be closed
  std::vector<std::string> clips;  // Ogg Theora files, relative to the data folder

  // Reads and checks the section; DataError naming the key otherwise.
  static AdsSettings Parse(const DataNode& section);
  // The loaded settings' section, or the defaults before the data is loaded.
  static AdsSettings Current();
};
