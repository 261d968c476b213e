// The engine log: level filter, formatting, file output and the test capture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
namespace Log = engine::Log;

namespace {

// The log level is global state, so the fixture saves it before each test and puts it back
// afterwards; otherwise a test that calls SetLevel or Init would change what later tests see.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = Log::GetLevel(); }
  void TearDown() override {
    Log::Init(previous_);  // back to stderr only
  }
  LogLevel previous_ = LogLevel::Info;
};

// Returns an empty path on failure, which callers must check before building paths on it. mkdtemp
// overwrites the XXXXXX in place, so the pattern has to be a writable string, and that same string
// then holds the real folder name.
fs::path MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "boundle-log-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// text search.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST_F(LogTest, CaptureKeepsLinesAtOrAboveTheLevel) {
  Log::SetLevel(LogLevel::Warning);
  LogCapture log;
  Log::Debug("dropped debug");
  Log::Info("dropped info {}", 1);
  Log::Warning("kept warning {}", 2);
  Log::Error("kept error");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, LogLevel::Warning);
  EXPECT_EQ(lines[0].text, "kept warning 2");
  EXPECT_EQ(lines[1].level, LogLevel::Error);
  EXPECT_FALSE(log.Contains("dropped"));
  EXPECT_FALSE(Log::Enabled(LogLevel::Info));

  // The capture is still live here: a level change applies to the lines logged after it, and what
  // was dropped earlier stays dropped.
  Log::SetLevel(LogLevel::Debug);
  Log::Debug("now kept");
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "now kept"));
  EXPECT_FALSE(log.Contains(LogLevel::Error, "now kept"));
}

// Braces count as placeholders only when arguments follow the text. A lone message passes through
// as it is, so object names or other text containing braces can be logged without being parsed as
// a format. With arguments, {:.1f} turns 3.04 into 3.0.
TEST_F(LogTest, PlainTextIsNotFormatted) {
  Log::SetLevel(LogLevel::Debug);
  LogCapture log;
  const std::string withBraces = "object {Player} lost {}";
  Log::Error(withBraces);
  Log::Info("literal {} stays");
  Log::Write(LogLevel::Warning, "written {x}");
  Log::Info("{} + {} = {:.1f}", 1, "two", 3.04);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, withBraces);
  EXPECT_EQ(lines[1].text, "literal {} stays");
  EXPECT_EQ(lines[2].text, "written {x}");
  EXPECT_EQ(lines[3].text, "1 + two = 3.0");
}

// Captures nest, and each one records whatever is logged during its own lifetime. The inner one
// sees two jumps; the outer one sees those as well as the earlier one, making 3, and goes on
// recording "land" after the inner one is gone.
TEST_F(LogTest, CaptureCountsAndClears) {
  Log::SetLevel(LogLevel::Debug);
  LogCapture outer;
  Log::Info("jump");
  {
    LogCapture inner;
    Log::Info("jump");
    Log::Warning("jump");
    EXPECT_EQ(inner.Count("jump"), 2);
    EXPECT_EQ(inner.Count(LogLevel::Warning, "jump"), 1);
  }
  Log::Info("land");
  EXPECT_EQ(outer.Count("jump"), 3);
  EXPECT_TRUE(outer.Contains("land"));
  outer.Clear();
  EXPECT_TRUE(outer.Lines().empty());
}

TEST_F(LogTest, CaptureIsSafeUnderConcurrentLogging) {
  Log::SetLevel(LogLevel::Debug);
  LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Log::Debug("thread {} line {}", t, i);
    });
  }
  // All writers must be done before counting: 4 threads of 200 lines each give exactly 800, so a
  // lost or doubled line fails the test.
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.Count("thread "), 800);
}

// The whole word must match, whatever its case: "errors" is refused although it begins with a
// valid name. "warn" is accepted as a second spelling of warning.
TEST(LogLevels, ParseNamesInAnyCase) {
  struct Case {
    const char* text;
    std::optional<LogLevel> level;
  };
  for (const Case& c : std::vector<Case>{{"debug", LogLevel::Debug},
                                         {"INFO", LogLevel::Info},
                                         {"Warning", LogLevel::Warning},
                                         {"warn", LogLevel::Warning},
                                         {"error", LogLevel::Error},
                                         {"", std::nullopt},
                                         {"verbose", std::nullopt},
                                         {"errors", std::nullopt}}) {
    EXPECT_EQ(Log::ParseLevel(c.text), c.level) << c.text;
  }
  // LevelName and ParseLevel must stay inverse to each other, so a new level name has to be added
  // to both.
  for (LogLevel l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
    EXPECT_EQ(Log::ParseLevel(Log::LevelName(l)), l);
  }
}

TEST_F(LogTest, InitWritesToTheLogFile) {
  const fs::path dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const fs::path file = dir / "logs" / "boundle.log";  // the folder is created
  Log::Init(LogLevel::Info, file);
  Log::Debug("not in file");
  Log::Info("session started {}", 7);
  Log::Error("something broke");
  // Flush comes before the read so that lines still held in a buffer reach the file.
  Log::Flush();
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("[info] session started 7"), std::string::npos) << text;
  EXPECT_NE(text.find("[error] something broke"), std::string::npos) << text;
  EXPECT_EQ(text.find("not in file"), std::string::npos);
  // Starting the log again without a file moves it off boundle.log before the folder is deleted.
  Log::Init(LogLevel::Info);
  fs::remove_all(dir);
}

TEST_F(LogTest, UnopenableLogFileIsReportedAndLoggingGoesOn) {
  const fs::path dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  { std::ofstream(dir / "file") << "x"; }
  // The parent of this path is a regular file, so neither a folder nor a log can be created
  // beneath it, whatever permissions the test runs with.
  const fs::path file = dir / "file" / "boundle.log";
  // The capture has to exist before Init, since the warning about the file is logged during that
  // call.
  LogCapture log;
  Log::Init(LogLevel::Debug, file);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Cannot open the log file '" + file.string()));
  Log::Info("still logging");
  EXPECT_TRUE(log.Contains(LogLevel::Info, "still logging"));
  fs::remove_all(dir);
}
