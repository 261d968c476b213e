// The deployment settings of data/settings.json that the game's outside services read: the social
// service's ids and switch, the web addresses, the consent regions, where the remote configuration
// comes from and whether analytics are written. Each section is checked when the data files load,
// so a bad value stops the start with its one message; Get() reads the loaded file.
#pragma once

#include <string>
#include <vector>

class DataNode;

struct DeploymentSettings {
  struct Social {
    bool enabled = true;
    // Empty: the signed-in player takes the name of the operating-system user.
    std::string playerName;
    // Empty: scores stay on this machine. An http:// or https:// address: the score server that
    // players on many machines share (boundle-board).
    std::string scoreServer;
    std::string leaderboard_jump_leaders = "leaderboard_jump_leaders";
    std::string achievement_first_5_jumps = "achievement_first_5_jumps";
    std::string achievement_first_10_jumps = "achievement_first_10_jumps";
    std::string achievement_first_20_jumps = "achievement_first_20_jumps";
  };
  struct Web {
    std::string terms = "https://boundle.example.org/terms";
    std::string privacy = "https://boundle.example.org/privacy";
    std::string review = "https://boundle.example.org/review";
    std::string store = "https://boundle.example.org/apps";
  };
  struct Consent {
    // Regions (ISO 3166 alpha-2, upper case) whose players are asked with the consent form: the
    // European Economic Area and the United Kingdom.
    std::vector<std::string> formRegions{"AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR",
                                         "GR", "HR", "HU", "IE", "IS", "IT", "LI", "LT", "LU", "LV", "MT",
                                         "NL", "NO", "PL", "PT", "RO", "SE", "SI", "SK", "GB"};
  };
  struct RemoteConfig {
    // An http:// or https:// address, a file path, or empty for none.
    std::string address;
    double timeoutSeconds = 10.0;
  };
  struct Analytics {
    bool enabled = true;
  };

  Social social;
  Web web;
  Consent consent;
  RemoteConfig remoteConfig;
  Analytics analytics;

  // The settings of the loaded data files; the defaults above before any file has loaded.
  static DeploymentSettings Get();

  static Social ParseSocial(const DataNode& section);
  static Web ParseWeb(const DataNode& section);
  static Consent ParseConsent(const DataNode& section);
  static RemoteConfig ParseRemoteConfig(const DataNode& section);
  static Analytics ParseAnalytics(const DataNode& section);
};
