/*
 * Writes analytics events to a text file, one line of JSON per event, opening and closing the file
 * each time. LogEvent builds the text with Line before it takes the mutex, so the lock covers only
 * the file work and the flag that keeps a lasting write failure from being logged more than once.
 */
#include "services/JsonLinesAnalytics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "engine/Log.h"

JsonLinesAnalytics::JsonLinesAnalytics(std::filesystem::path file, bool enabled)
    : file_(std::move(file)), enabled_(enabled) {}

std::string JsonLinesAnalytics::Line(const std::string& name, const std::vector<AnalyticsParameter>& parameters,
                                     std::chrono::system_clock::time_point time) {
  // The ordered type keeps keys as they are added; plain nlohmann json would sort them.
  nlohmann::ordered_json line;
  line["event"] = name;
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (const AnalyticsParameter& p : parameters) {
    nlohmann::ordered_json pair = nlohmann::ordered_json::array();
    pair.push_back(p.name);
    std::visit([&](const auto& v) { pair.push_back(v); }, p.value);
    params.push_back(std::move(pair));
  }
  line["params"] = std::move(params);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char withMs[48];
  // 1700000000123 ms splits into 1700000000 s and a remainder of 123, giving
  // 2023-11-14T22:13:20.123Z.
  std::snprintf(withMs, sizeof withMs, "%s.%03dZ", stamp, static_cast<int>(ms % 1000));
  line["time"] = withMs;
  // Invalid UTF-8 is replaced instead of making dump throw, and newlines inside strings are
  // escaped, so an event stays on one line.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void JsonLinesAnalytics::LogEvent(const std::string& name, const std::vector<AnalyticsParameter>& parameters) {
  if (!enabled_ || !collecting_ || file_.empty()) return;
  const std::string text = Line(name, parameters, std::chrono::system_clock::now());
  std::lock_guard<std::mutex> lock(m_);
  // One write of a whole line to a file opened for appending: lines never interleave.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Kept before close, which may overwrite errno.
  const int err = errno;
  if (fd >= 0) ok = (::close(fd) == 0) && ok;
  if (!ok && !reportedFailure_) {
    reportedFailure_ = true;
    engine::Log::Error("Analytics: cannot append to '{}': {}", file_.string(), std::strerror(err));
  }
}
