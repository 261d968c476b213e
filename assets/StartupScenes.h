// The scenes before the game scene: the splash (the start-up hub, whose cover is the splash
// screen, and the start-up step) and "TermsAndPolicy" (the terms screen over that cover).
#pragma once

#include "engine/Scene.h"

namespace StartupScenes {
inline constexpr const char* kTerms = "TermsAndPolicy";
void BuildSplash(engine::Scene& scene);
void BuildTerms(engine::Scene& scene);
// The web addresses of the terms of use and the privacy policy (settings.json, "links").
std::string TermsUrl();
std::string PrivacyUrl();
}  // namespace StartupScenes
