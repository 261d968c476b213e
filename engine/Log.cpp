/*
 * Sends log lines through one process-wide spdlog logger to stderr, an optional rotating file and
 * the live captures. A line passes the atomic level check, then the logger, then a dist sink that
 * fans it out under its lock. The logger and its hub are built on first use, so lines can be
 * written before Init, which only swaps the sinks and sets the level. Captures register themselves
 * on construction and copy each line they are given.
 */
#include "engine/Log.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace engine {

namespace Log::detail {
// Starts from a constant, so the level can be read even by static initialisers that run before
// this file's own.
std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};
}

namespace {

spdlog::level::level_enum ToSpd(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  // Reached only by a value outside the enum, which a cast from the stored int could produce.
  return spdlog::level::info;
}

// Folds spdlog's wider range into four levels: trace becomes Debug, and whatever lies above warn
// becomes Error.
LogLevel FromSpd(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warning;
    default: return LogLevel::Error;
  }
}

// Hands every line to the live LogCaptures. The dist sink above it already serialises calls, so
// this sink needs no lock of its own; the capture list has its own.
class CaptureSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  void Add(LogCapture* c) {
    std::lock_guard lock(mutex_);
    captures_.push_back(c);
  }
  // Waits for a line being handed out; once it returns, no Append on c is running or will start,
  // so c may be destroyed.
  void Remove(LogCapture* c) {
    std::lock_guard lock(mutex_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), c), captures_.end());
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Held through all the Append calls, so Append must not log: the same thread would come back
    // to a mutex it already holds.
    std::lock_guard lock(mutex_);
    if (captures_.empty()) return;
    const std::string_view text(msg.payload.data(), msg.payload.size());
    for (LogCapture* c : captures_) c->Append(FromSpd(msg.level), text);
  }
  void flush_() override {}

 private:
  std::mutex mutex_;
  std::vector<LogCapture*> captures_;
};

// Only the level name is coloured, the part between %^ and %$. The file pattern adds the date.
constexpr const char* kConsolePattern = "[%H:%M:%S.%e] [%^%l%$] %v";
constexpr const char* kFilePattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
constexpr std::size_t kLogFileMaxBytes = 4 * 1024 * 1024;
// Counts the rotated files kept beside the current one, so the log takes about 3 x 4 MB at most.
constexpr std::size_t kLogFileCount = 2;

// The logger lives for the whole process (never destroyed, so lines logged from static
// destructors still have somewhere to go). Its sink set is swapped under the dist sink's lock.
struct Hub {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> console =
      std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
  std::shared_ptr<spdlog::logger> logger;

  Hub() {
    console->set_pattern(kConsolePattern);
    dist->set_sinks({console, capture});
    logger = std::make_shared<spdlog::logger>("boundle", dist);
    // Takes over the level already stored, so the logger and the atomic agree from the start.
    logger->set_level(ToSpd(static_cast<LogLevel>(Log::detail::g_level.load())));
    // Info and above are flushed line by line; Debug lines may stay buffered until the next such
    // line or a Flush().
    logger->flush_on(spdlog::level::info);
    // Calls made straight to spdlog's global functions end up in the same sinks.
    spdlog::set_default_logger(logger);
  }
};

Hub& GetHub() {
  // The static's initialisation runs once even if several threads log their first line together.
  static Hub* hub = new Hub();
  return *hub;
}

}  // namespace

namespace Log {

void Init(LogLevel level, const std::filesystem::path& logFile) {
  Hub& hub = GetHub();
  // The list is built afresh: an earlier file sink is dropped, an empty logFile goes back to
  // stderr only, and live captures stay attached.
  std::vector<spdlog::sink_ptr> sinks{hub.console, hub.capture};
  std::string fileProblem;
  if (!logFile.empty()) {
    std::error_code ec;
    if (logFile.has_parent_path()) std::filesystem::create_directories(logFile.parent_path(), ec);
    // The sink's constructor opens the file and throws when it can't; the failure is kept as text,
    // because the new sinks are not in place yet.
    try {
      auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logFile.string(), kLogFileMaxBytes,
                                                                          kLogFileCount);
      file->set_pattern(kFilePattern);
      sinks.push_back(std::move(file));
    } catch (const std::exception& e) {
      fileProblem = e.what();
      // A folder error is mentioned only if the open failed too, as the likely cause.
      if (ec) fileProblem += "; creating its folder failed: " + ec.message();
    }
  }
  hub.dist->set_sinks(std::move(sinks));
  SetLevel(level);
  // Written after the sinks and the level are set, so it obeys the new level: with Error it is
  // dropped.
  if (!fileProblem.empty()) {
    Write(LogLevel::Warning,
          fmt::format("Cannot open the log file '{}' ({}); logging to stderr only", logFile.string(), fileProblem));
  }
}

// Two levels are kept in step: the atomic one lets callers skip a line cheaply, the logger's own
// filters again inside spdlog. Setting just one would leave the stricter of the two in force.
void SetLevel(LogLevel level) {
  detail::g_level.store(static_cast<int>(level), std::memory_order_relaxed);
  GetHub().logger->set_level(ToSpd(level));
}

LogLevel GetLevel() { return static_cast<LogLevel>(detail::g_level.load(std::memory_order_relaxed)); }

std::optional<LogLevel> ParseLevel(std::string_view text) {
  std::string lower(text);
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF. Spaces are not trimmed, so " info" gives nullopt.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "info") return LogLevel::Info;
  if (lower == "warning" || lower == "warn") return LogLevel::Warning;
  if (lower == "error") return LogLevel::Error;
  return std::nullopt;
}

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

void Write(LogLevel level, std::string_view message) {
  // Checked here as well, for callers that come directly and not through Format or the level
  // functions.
  if (!Enabled(level)) return;
  // Passed as a view with its length, so the message needs no terminating zero and its braces are
  // not read as a format.
  GetHub().logger->log(ToSpd(level), spdlog::string_view_t(message.data(), message.size()));
}

void Flush() { GetHub().logger->flush(); }

}  // namespace Log

// Has its own mutex, since lines arrive on the logging threads while another thread reads them.
struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Line> lines;
};

// The state exists before Add makes this capture visible to other threads, which may append at
// once.
LogCapture::LogCapture() : state_(std::make_unique<State>()) { GetHub().capture->Add(this); }

// Runs before state_ is destroyed, so no line can arrive at a capture without its state.
LogCapture::~LogCapture() { GetHub().capture->Remove(this); }

void LogCapture::Append(LogLevel level, std::string_view text) {
  std::lock_guard lock(state_->mutex);
  // The text is copied, as the view refers to the logger's message and holds only during the call.
  state_->lines.push_back(Line{level, std::string(text)});
}

// Returns a copy made under the lock, so the caller can walk it while logging goes on.
std::vector<LogCapture::Line> LogCapture::Lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::Contains(std::string_view substr) const { return Count(substr) > 0; }

bool LogCapture::Contains(LogLevel level, std::string_view substr) const { return Count(level, substr) > 0; }

// Counts lines, not occurrences: "a a" counts once for "a", and an empty substr matches each line.
int LogCapture::Count(std::string_view substr) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->lines.begin(), state_->lines.end(), [&](const Line& l) {
    return l.text.find(substr) != std::string::npos;
  }));
}

int LogCapture::Count(LogLevel level, std::string_view substr) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->lines.begin(), state_->lines.end(), [&](const Line& l) {
    return l.level == level && l.text.find(substr) != std::string::npos;
  }));
}

// Empties this capture only; it stays registered and goes on collecting.
void LogCapture::Clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace engine
