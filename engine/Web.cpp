// Web addresses: checked, then handed to xdg-open as an argument of its own (posix_spawnp).
#include "engine/Web.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/Log.h"

// POSIX leaves it to the program to declare this. SpawnOpener passes it to posix_spawnp so that
// the opener gets our environment, and with it PATH and the desktop session's variables.
extern char** environ;

namespace engine::Web {

namespace {

// A function-local static is built on first use, so SetOpener may run during another file's static
// initialisation. An empty function means the desktop opener.
std::function<bool(const std::string&)>& Opener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}

// Openers started and not yet waited for. SpawnOpener adds to the list and ReapChildren takes from
// it.
std::vector<pid_t>& Children() {
  static std::vector<pid_t> pids;
  return pids;
}

// The address as it may appear in a log line: non-printable bytes escaped, long ones cut.
std::string Printable(const std::string& url) {
  // The length is tested before each byte, so an escape is never cut in half. An escape adds four
  // characters, so the text ends at 204 at most, or 207 with the dots.
  std::string out;
  for (unsigned char c : url) {
    if (out.size() > 200) {
      out += "...";
      break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(char(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Only `s` is folded to lower case, so `prefix` must be given in lower case or its capitals never
// match.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Checks the length and each label between dots: 1 to 63 letters, digits or hyphens, with no
// hyphen at either end.
bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  // `<=` gives a trailing dot one more pass: in "example.com." the last start is 12, equal to the
  // size, so the label is empty and the name is refused.
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// A check of the characters and of at least one colon, not a full parse of the address. `h` comes
// without its brackets.
bool ValidIpv6(std::string_view h) {
  if (h.size() < 2) return false;
  for (char c : h)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return h.find(':') != std::string_view::npos;
}

// waitpid with WNOHANG gives 0 while the child still runs. The pid of an ended child, or -1 for
// one that can't be waited for, takes it off the list, so no pid is waited for again after it may
// have been reused.
void ReapChildren() {
  auto& pids = Children();
  std::erase_if(pids, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
}

bool SpawnOpener(const std::string& url) {
  ReapChildren();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // argv needs writable strings, hence the copies. Both must live until posix_spawnp returns.
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno, so strerror gets `rc`. Success
  // means that the opener started, not that a page was shown.
  if (rc != 0) {
    Log::Error("Could not start xdg-open to open '{}': {}", Printable(url), std::strerror(rc));
    return false;
  }
  Children().push_back(pid);
  return true;
}

}  // namespace

bool IsAllowedUrl(const std::string& url, std::string* why) {
  auto no = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (url.empty()) return no("the address is empty");
  if (url.size() > 2048) return no("the address is longer than 2048 characters");
  // This also refuses zero bytes, so the later c_str() and argv uses hand on the whole address and
  // not just its start.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) return no("the address contains spaces, control or non-ASCII characters");
    if (std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos)
      return no("the address contains characters that are not allowed in a web address");
  }
  size_t schemeLen;
  if (StartsWithNoCase(url, "https://")) schemeLen = 8;
  else if (StartsWithNoCase(url, "http://")) schemeLen = 7;
  else return no("only http:// and https:// addresses are opened");

  std::string_view rest = std::string_view(url).substr(schemeLen);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return no("addresses with a user name are not opened");
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // An IPv6 host holds colons of its own, so its port is looked for after the closing bracket:
  // "[::1]:80" gives "::1" and "80".
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos || !ValidIpv6(host.substr(1, close - 1)))
      return no("the host is not a valid IPv6 address");
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return no("the host is not valid");
      hasPort = true;
      port = after.substr(1);
    }
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      hasPort = true;
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) return no("the address has no host");
    if (!ValidHostName(host)) return no("the host name is not valid");
  }
  if (hasPort) {
    // At most five digits keeps `value` at 99999 or less, so the sum cannot overflow before the
    // range test. The colon in "a.com:" with nothing after it is refused too.
    if (port.empty() || port.size() > 5) return no("the port is not a number from 1 to 65535");
    long value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return no("the port is not a number from 1 to 65535");
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return no("the port is not a number from 1 to 65535");
  }
  return true;
}

bool OpenURL(const std::string& url) {
  std::string why;
  if (!IsAllowedUrl(url, &why)) {
    Log::Error("Refused to open the web address '{}': {}", Printable(url), why);
    return false;
  }
  // A replacement opener comes after the check, so it gets accepted addresses only, and its result
  // is returned as it is.
  if (auto& opener = Opener()) return opener(url);
  return SpawnOpener(url);
}

void SetOpener(std::function<bool(const std::string&)> opener) { Opener() = std::move(opener); }

namespace {
// What Collect needs of the running transfer. `text` points at the body of the response that Send
// is filling.
struct Body {
  std::string* text;
  std::size_t max;
  bool tooLarge = false;
};
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* b = static_cast<Body*>(user);
  const size_t n = size * count;
  // With a limit of 10 and 8 bytes held, 2 more are taken and 3 more end the transfer. `tooLarge`
  // lets Send tell this stop from other write errors.
  if (b->text->size() + n > b->max) {
    b->tooLarge = true;
    return 0;  // ends the transfer
  }
  b->text->append(data, n);
  return n;
}
}  // namespace

Response Send(const Request& request) {
  const std::string& url = request.url;
  const double timeoutSeconds = request.timeoutSeconds;
  const std::size_t maxBytes = request.maxBytes;
  Response r;
  std::string why;
  if (!IsAllowedUrl(url, &why)) {
    r.error = "refused the address: " + why;
    return r;
  }
  static std::once_flag initOnce;
  // Send may run on several worker threads at once, and libcurl has to be set up once before the
  // first handle.
  std::call_once(initOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) {
    r.error = "cannot start a web request";
    return r;
  }
  Body body{&r.body, maxBytes};
  char errorText[CURL_ERROR_SIZE] = {0};
  const long timeoutMs = static_cast<long>(timeoutSeconds * 1000.0);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // A line break would end the header and start another one within the request. The handle does
    // not own the list, so both are released on this way out.
    if ((name + value).find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(c);
      r.error = "refused a header with a line break";
      return r;
    }
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // CUSTOMREQUEST replaces just the method word. CURLOPT_POST below still makes curl send the
    // body, for PUT and DELETE as well.
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so `request` must stay unchanged until the transfer
    // ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // Only a plain read follows redirects: a request that carries a body or credentials goes to the
  // address it was given and nowhere else.
  const bool plainGet = request.method == "GET" && request.headers.empty();
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, plainGet ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl reads 0 as "no limit" for the whole transfer and as its own default for connecting. A
  // timeout of 0.0004 s is cut to 0 ms, so anything below 1 ms becomes 1.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
  // Keeps curl from using signals for its timeouts, which would not suit worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Refuses a body whose announced length is too large. Collect stops one that comes without a
  // length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "boundle");
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_off_t retry = -1;
  // curl gives 0 when there is no Retry-After header, so 0 leaves the field at -1.
  if (curl_easy_getinfo(c, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0) r.retryAfter = static_cast<long>(retry);
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  // Tested before the general case, because a stop by Collect also comes back as an error code and
  // would read as a failed write.
  if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    r.error = "the document is larger than " + std::to_string(maxBytes) + " bytes";
  } else if (rc != CURLE_OK) {
    r.error = errorText[0] ? errorText : curl_easy_strerror(rc);
  } else if (r.status < 200 || r.status > 299) {
    r.error = "the server answered " + std::to_string(r.status);
  } else {
    r.ok = true;
  }
  // A partial body or the text of an error page is dropped, while `status` and `retryAfter` stay
  // for the caller.
  if (!r.ok) r.body.clear();
  return r;
}

// Method and headers keep their defaults, so Send sees a plain GET and follows redirects.
Response Get(const std::string& url, double timeoutSeconds, std::size_t maxBytes) {
  Request r;
  r.url = url;
  r.timeoutSeconds = timeoutSeconds;
  r.maxBytes = maxBytes;
  return Send(r);
}

}  // namespace engine::Web
