#pragma once
// The engine's levelled log: one process-wide logger writing to stderr and, once Init names one,
// a log file. Lines below the current level cost one atomic load. LogCapture lets tests read
// back what was logged.

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace engine {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

namespace Log {

namespace detail {
extern std::atomic<int> g_level;
}

// Sets up the process logger: a stderr sink, plus a file sink at logFile when it is not empty
// (parent folders are created; a file that cannot be opened is reported and skipped). May be
// called again to change the file. Logging works without Init: lines then go to stderr only.
void Init(LogLevel level, const std::filesystem::path& logFile = {});

void SetLevel(LogLevel level);
LogLevel GetLevel();
// "debug", "info", "warning" (or "warn"), "error", in any letter case.
std::optional<LogLevel> ParseLevel(std::string_view text);
std::string_view LevelName(LogLevel level);

inline bool Enabled(LogLevel level) {
  return static_cast<int>(level) >= detail::g_level.load(std::memory_order_relaxed);
}

// Writes one line at the given level (dropped when the level is filtered out).
void Write(LogLevel level, std::string_view message);
// Flushes the file sink.
void Flush();

// Formatted in place: a line of up to 500 characters takes no heap memory.
template <class... A>
void Format(LogLevel level, fmt::format_string<A...> f, A&&... args) {
  if (!Enabled(level)) return;
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), f, std::forward<A>(args)...);
  Write(level, std::string_view(line.data(), line.size()));
}

// Plain-text overloads are picked for a single string argument, so Log::Error("text") and
// Log::Error(someString) never go through the formatter (braces in the text are kept as they are).
inline void Debug(std::string_view message) { if (Enabled(LogLevel::Debug)) Write(LogLevel::Debug, message); }
inline void Info(std::string_view message) { if (Enabled(LogLevel::Info)) Write(LogLevel::Info, message); }
inline void Warning(std::string_view message) { if (Enabled(LogLevel::Warning)) Write(LogLevel::Warning, message); }
inline void Error(std::string_view message) { if (Enabled(LogLevel::Error)) Write(LogLevel::Error, message); }

template <class... A>
void Debug(fmt::format_string<A...> f, A&&... args) { Format(LogLevel::Debug, f, std::forward<A>(args)...); }
template <class... A>
void Info(fmt::format_string<A...> f, A&&... args) { Format(LogLevel::Info, f, std::forward<A>(args)...); }
template <class... A>
void Warning(fmt::format_string<A...> f, A&&... args) { Format(LogLevel::Warning, f, std::forward<A>(args)...); }
template <class... A>
void Error(fmt::format_string<A...> f, A&&... args) { Format(LogLevel::Error, f, std::forward<A>(args)...); }

}  // namespace Log

// Keeps every line logged while it is alive (lines that pass the current level filter; tests
// usually set the level to Debug first). Several captures may be alive at once; each sees the
// lines logged during its own lifetime. Safe to read while other threads log.
class LogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const;
  bool Contains(std::string_view substr) const;
  bool Contains(LogLevel level, std::string_view substr) const;
  int Count(std::string_view substr) const;
  int Count(LogLevel level, std::string_view substr) const;
  void Clear();

  // Called by the logger for each line; not for general use.
  void Append(LogLevel level, std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace engine
