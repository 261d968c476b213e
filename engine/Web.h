// Opening web pages in the system browser. Only http:// and https:// addresses with a plausible
// host are opened, and the browser is started directly (no shell ever sees the address).
#pragma once

#include <functional>
#include <string>

namespace engine::Web {

// Whether the address may be opened; when not, `why` (if given) says what is wrong with it.
bool IsAllowedUrl(const std::string& url, std::string* why = nullptr);
// Opens the address with the desktop's opener (xdg-open). A refused address is logged as an error
// and nothing is started. Returns true when the opener was started.
bool OpenURL(const std::string& url);
// Replaces the opener (tests and headless runs capture addresses instead of starting a browser).
// An empty function puts the desktop opener back.
void SetOpener(std::function<bool(const std::string&)> opener);

}  // namespace engine::Web
