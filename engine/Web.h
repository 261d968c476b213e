// Opening web pages in the system browser, and reading a document from a web address. Only
// http:// and https:// addresses with a plausible host are opened or read, and the browser is
// started directly (no shell ever sees the address).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace engine::Web {

// Whether the address may be opened; when not, `why` (if given) says what is wrong with it.
bool IsAllowedUrl(const std::string& url, std::string* why = nullptr);
// Opens the address with the desktop's opener (xdg-open). A refused address is logged as an error
// and nothing is started. Returns true when the opener was started.
bool OpenURL(const std::string& url);
// Replaces the opener (tests and headless runs capture addresses instead of starting a browser).
// An empty function puts the desktop opener back.
void SetOpener(std::function<bool(const std::string&)> opener);

struct Response {
  bool ok = false;       // a 2xx answer whose body arrived whole
  long status = 0;       // the HTTP status, 0 when no answer came
  std::string body;
  std::string error;     // why not ok
  long retryAfter = -1;  // seconds from a Retry-After header, -1 without one
};
// Reads the document at an http:// or https:// address with GET, following at most a few
// redirects (to http or https only), giving up after timeoutSeconds and refusing a body larger
// than maxBytes. Blocks: call it from a worker thread. Certificates are checked.
Response Get(const std::string& url, double timeoutSeconds, std::size_t maxBytes = 1u << 20);

// Any request (GET, POST, PUT, DELETE) with headers and a body, under the same rules as Get,
// except that only a GET without headers follows redirects.
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeoutSeconds = 10.0;
  std::size_t maxBytes = 1u << 20;
};
Response Send(const Request& request);

}  // namespace engine::Web
