// The preferences store: typed keys, saving and reloading, and keeping saved progress safe from
// crashes mid-save, damaged files and folders that cannot be written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Log.h"
#include "engine/Prefs.h"

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using engine::PlayerPrefs;
using engine::PrefsStore;

namespace {

class PrefsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLevel_ = engine::Log::GetLevel();
    engine::Log::SetLevel(LogLevel::Debug);
    std::string pattern = (fs::temp_directory_path() / "boundle-prefs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "data";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
    engine::Log::SetLevel(previousLevel_);
  }

  fs::path File(const std::string& suffix = "") const { return dir_ / ("prefs.json" + suffix); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::vector<fs::path> DamagedCopies() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("prefs.json.damaged-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }
  // prefs.json holds MaxJumps = 7 and prefs.json.bak the save before it, MaxJumps = 5.
  void SaveTwoGenerations() {
    PrefsStore store(dir_);
    store.SetInt("MaxJumps", 5);
    store.SetString("CUR_CHAR", "zelka");
    ASSERT_TRUE(store.Save());
    store.SetInt("MaxJumps", 7);
    ASSERT_TRUE(store.Save());
  }

  fs::path root_;
  fs::path dir_;
  LogLevel previousLevel_ = LogLevel::Info;
};

// A key such as "f3" (built with a stream: GCC 12 mis-warns on string + to_string at -O3).
std::string Numbered(const char* prefix, size_t i) {
  std::ostringstream out;
  out << prefix << i;
  return out.str();
}

int CountAtLevel(const LogCapture& log, LogLevel level) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.level == level ? 1 : 0;
  return n;
}

}  // namespace

TEST(PrefsStore, TypedKeysReadWithDefaults) {
  PrefsStore store;
  EXPECT_EQ(store.GetInt("fps", 60), 60);
  EXPECT_EQ(store.GetFloat("volume", 0.5f), 0.5f);
  EXPECT_EQ(store.GetString("CUR_CHAR", "zelka"), "zelka");
  EXPECT_EQ(store.GetInt("TotalJumps"), 0);
  EXPECT_EQ(store.GetString("LAST_TIME_RATE_US"), "");
  EXPECT_FALSE(store.HasKey("fps"));

  store.SetInt("fps", 30);
  store.SetFloat("volume", 0.25f);
  store.SetString("CUR_CHAR", "bob");
  EXPECT_EQ(store.GetInt("fps", 60), 30);
  EXPECT_EQ(store.GetFloat("volume", 0.5f), 0.25f);
  EXPECT_EQ(store.GetString("CUR_CHAR", "zelka"), "bob");
  EXPECT_TRUE(store.HasKey("fps"));

  store.DeleteKey("fps");
  EXPECT_FALSE(store.HasKey("fps"));
  EXPECT_EQ(store.GetInt("fps", 60), 60);
  store.DeleteAll();
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(store.GetString("CUR_CHAR", "zelka"), "zelka");
}

TEST(PrefsStore, AKeyHoldsOneTypeAtATime) {
  PrefsStore store;
  store.SetInt("k", 3);
  store.SetFloat("k", 1.5f);
  EXPECT_EQ(store.GetInt("k", -1), -1);
  EXPECT_EQ(store.GetFloat("k", -1), 1.5f);
  EXPECT_EQ(store.GetString("k", "none"), "none");
  store.SetString("k", "text");
  EXPECT_EQ(store.GetFloat("k", -1), -1);
  EXPECT_EQ(store.GetString("k"), "text");
  store.SetInt("k", 9);
  EXPECT_EQ(store.GetString("k", "none"), "none");
  EXPECT_EQ(store.GetInt("k"), 9);
  EXPECT_EQ(store.Size(), 1u);
}

TEST(PrefsStore, MemoryOnlyStoreNeverSaves) {
  PrefsStore store;
  store.SetInt("a", 1);
  EXPECT_FALSE(store.Persistent());
  EXPECT_FALSE(store.Save());
  EXPECT_TRUE(store.FilePath().empty());
}

TEST_F(PrefsFileTest, SavedValuesReloadExactly) {
  const std::vector<float> floats = {0.1f,      1.0f / 3.0f, FLT_MIN, std::numeric_limits<float>::denorm_min(),
                                     FLT_MAX,   -FLT_MAX,    -0.0f,   123456.789f,
                                     1e-30f,    16777217.0f, std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), std::nanf("")};
  const std::vector<std::string> strings = {"", "zelka", "quote \" backslash \\ tab \t newline \n",
                                            "ünïcödé ✓", std::string("nul\0inside", 10)};
  {
    PrefsStore store(dir_);
    ASSERT_TRUE(store.Persistent());
    EXPECT_EQ(store.FilePath(), File());
    for (size_t i = 0; i < floats.size(); ++i) store.SetFloat(Numbered("f", i), floats[i]);
    for (size_t i = 0; i < strings.size(); ++i) store.SetString(Numbered("s", i), strings[i]);
    store.SetInt("min", INT32_MIN);
    store.SetInt("max", INT32_MAX);
    store.SetInt("CHAR_zelka", 1);
    store.SetString("key with \"quotes\" and spaces", "v");
    ASSERT_TRUE(store.Save());
  }
  EXPECT_FALSE(fs::exists(File(".tmp")));

  PrefsStore reopened(dir_);
  for (size_t i = 0; i < floats.size(); ++i) {
    const float got = reopened.GetFloat(Numbered("f", i), 42.0f);
    if (std::isnan(floats[i])) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(std::memcmp(&got, &floats[i], sizeof(float)), 0) << "float " << i << " came back as " << got;
    }
  }
  for (size_t i = 0; i < strings.size(); ++i) EXPECT_EQ(reopened.GetString(Numbered("s", i)), strings[i]);
  EXPECT_EQ(reopened.GetInt("min"), INT32_MIN);
  EXPECT_EQ(reopened.GetInt("max"), INT32_MAX);
  EXPECT_EQ(reopened.GetInt("CHAR_zelka"), 1);
  EXPECT_EQ(reopened.GetString("key with \"quotes\" and spaces"), "v");
  EXPECT_EQ(reopened.Size(), floats.size() + strings.size() + 4);
}

TEST_F(PrefsFileTest, FileIsTypedSectionsOfJson) {
  PrefsStore store(dir_);
  store.SetInt("TotalJumps", 12);
  store.SetFloat("volume", 0.1f);
  store.SetString("CUR_POGO", "pogo01");
  ASSERT_TRUE(store.Save());

  const auto doc = nlohmann::json::parse(Read(File()));
  EXPECT_EQ(doc, nlohmann::json::parse(R"({"int": {"TotalJumps": 12}, "float": {"volume": 0.1},
                                           "string": {"CUR_POGO": "pogo01"}})"));
  EXPECT_NE(Read(File()).find("0.1"), std::string::npos);
  EXPECT_EQ(Read(File()).find("0.100000"), std::string::npos) << "floats are written at float precision";
}

TEST_F(PrefsFileTest, EachSaveKeepsThePreviousFileAsBackup) {
  SaveTwoGenerations();
  EXPECT_EQ(nlohmann::json::parse(Read(File()))["int"]["MaxJumps"], 7);
  EXPECT_EQ(nlohmann::json::parse(Read(File(".bak")))["int"]["MaxJumps"], 5);
}

TEST_F(PrefsFileTest, UnfinishedSaveLeavesTheOldFileInForce) {
  SaveTwoGenerations();
  const std::string before = Read(File());
  // A crash after the new file was half written: its temporary copy is all that changed.
  Write(File(".tmp"), R"({"int": {"MaxJumps": 99, "TotalJ)");

  LogCapture log;
  PrefsStore store(dir_);
  EXPECT_EQ(store.GetInt("MaxJumps"), 7);
  EXPECT_EQ(store.GetString("CUR_CHAR"), "zelka");
  EXPECT_FALSE(fs::exists(File(".tmp")));
  EXPECT_EQ(Read(File()), before);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "unfinished save"));
  EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 0);
  EXPECT_TRUE(DamagedCopies().empty());

  store.SetInt("MaxJumps", 8);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(PrefsStore(dir_).GetInt("MaxJumps"), 8);
}

TEST_F(PrefsFileTest, DamagedFileIsSetAsideAndTheLastGoodCopyLoaded) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // expected in the error line
  };
  const std::vector<Case> cases = {
      {"truncated", R"({"int": {"MaxJumps": 7, "Tot)", "not valid JSON"},
      {"empty", "", "empty"},
      {"garbage", std::string("\x00\xff\x13junk", 7), "not valid JSON"},
      {"not an object", "[1, 2, 3]", "top level is not an object"},
      {"section not an object", R"({"int": 5})", "\"int\" is not an object"},
      {"unknown section", R"({"int": {}, "bool": {}})", "unknown section \"bool\""},
      {"string as int", R"({"int": {"MaxJumps": "seven"}})", "\"MaxJumps\" is not a 32-bit integer"},
      {"int out of range", R"({"int": {"MaxJumps": 3000000000}})", "\"MaxJumps\" is not a 32-bit integer"},
      {"fraction as int", R"({"int": {"MaxJumps": 7.5}})", "\"MaxJumps\" is not a 32-bit integer"},
      {"bool as float", R"({"float": {"volume": true}})", "\"volume\" is not a number"},
      {"number as string", R"({"string": {"CUR_CHAR": 3}})", "\"CUR_CHAR\" is not a string"},
      {"key under two types", R"({"int": {"a": 1}, "string": {"a": "x"}})", "\"a\" is stored under more than one type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    SaveTwoGenerations();
    Write(File(), c.text);

    LogCapture log;
    PrefsStore store(dir_);
    EXPECT_EQ(store.GetInt("MaxJumps"), 5) << "the backup is the last good copy";
    EXPECT_EQ(store.GetString("CUR_CHAR"), "zelka");
    ASSERT_EQ(CountAtLevel(log, LogLevel::Error), 1);
    EXPECT_TRUE(log.Contains(LogLevel::Error, File().string() + "' is damaged"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.reason)) << log.Lines().back().text;
    EXPECT_TRUE(log.Contains(LogLevel::Error, "loaded the last good copy"));

    const auto damaged = DamagedCopies();
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(Read(damaged[0]), c.text);
    EXPECT_TRUE(log.Contains(LogLevel::Error, damaged[0].string()));

    // Going on playing and saving never touches the damaged copy or the good backup.
    store.SetInt("TotalJumps", 1);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(Read(damaged[0]), c.text);
    EXPECT_EQ(nlohmann::json::parse(Read(File(".bak")))["int"]["MaxJumps"], 5);
    EXPECT_EQ(PrefsStore(dir_).GetInt("TotalJumps"), 1);
  }
}

TEST_F(PrefsFileTest, RepeatedDamageNeverReplacesAnEarlierDamagedCopy) {
  fs::create_directories(dir_);
  Write(File(), "first damage");
  { PrefsStore store(dir_); }
  Write(File(), "second damage");
  { PrefsStore store(dir_); }
  const auto damaged = DamagedCopies();
  ASSERT_EQ(damaged.size(), 2u);
  std::vector<std::string> texts = {Read(damaged[0]), Read(damaged[1])};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first damage", "second damage"}));
}

TEST_F(PrefsFileTest, WithoutAGoodBackupTheSoundEntriesOfADamagedFileAreKept) {
  fs::create_directories(dir_);
  Write(File(), R"({"int": {"MaxJumps": 9, "TotalJumps": "lots"}, "string": {"CUR_CHAR": "bob"}})");
  Write(File(".bak"), "{ broken");
  LogCapture log;
  PrefsStore store(dir_);
  EXPECT_EQ(store.GetInt("MaxJumps"), 9);
  EXPECT_EQ(store.GetString("CUR_CHAR"), "bob");
  EXPECT_FALSE(store.HasKey("TotalJumps"));
  ASSERT_EQ(CountAtLevel(log, LogLevel::Error), 1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "backup"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "damaged too"));
  EXPECT_EQ(DamagedCopies().size(), 1u);
}

TEST_F(PrefsFileTest, UnreadableFileWithNoBackupStartsEmptyButKeepsTheFile) {
  fs::create_directories(dir_);
  Write(File(), "\x01\x02\x03");
  LogCapture log;
  PrefsStore store(dir_);
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "there is no backup; starting with empty preferences"));
  store.SetInt("TotalSessions", 1);
  ASSERT_TRUE(store.Save());
  ASSERT_EQ(DamagedCopies().size(), 1u);
  EXPECT_EQ(Read(DamagedCopies()[0]), "\x01\x02\x03");
}

TEST_F(PrefsFileTest, MissingFileFallsBackToTheBackup) {
  SaveTwoGenerations();
  fs::remove(File());
  LogCapture log;
  PrefsStore store(dir_);
  EXPECT_EQ(store.GetInt("MaxJumps"), 5);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "loaded the backup"));
}

TEST_F(PrefsFileTest, FirstRunIsAnEmptyStoreWithoutComplaint) {
  LogCapture log;
  PrefsStore store(dir_);
  EXPECT_TRUE(store.Persistent());
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(CountAtLevel(log, LogLevel::Warning) + CountAtLevel(log, LogLevel::Error), 0);
  EXPECT_TRUE(fs::is_directory(dir_)) << "the data folder is created";
}

TEST_F(PrefsFileTest, UnwritableFolderWorksInMemoryAndSaysSoOnce) {
  // Root writes through permission bits, so make the folder impossible: a path under a file.
  Write(root_ / "file", "x");
  const fs::path impossible = root_ / "file" / "sub";

  LogCapture log;
  PrefsStore store(impossible);
  EXPECT_FALSE(store.Persistent());
  EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, impossible.string()));
  EXPECT_EQ(CountAtLevel(log, LogLevel::Warning), 1);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Progress will not be saved"));

  store.SetInt("MaxJumps", 3);
  EXPECT_EQ(store.GetInt("MaxJumps"), 3);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(store.Save());
  EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 1);
  EXPECT_EQ(CountAtLevel(log, LogLevel::Warning), 1);
}

TEST_F(PrefsFileTest, FailedSaveIsReportedOnceAndNeverClaimsSuccess) {
  PrefsStore store(dir_);
  store.SetInt("MaxJumps", 1);
  ASSERT_TRUE(store.Save());
  // The folder disappears under the running game and a file takes its name.
  fs::remove_all(dir_);
  Write(dir_, "not a folder");

  LogCapture log;
  store.SetInt("MaxJumps", 2);
  EXPECT_FALSE(store.Save());
  EXPECT_FALSE(store.Save());
  store.SetInt("MaxJumps", 3);
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Cannot save preferences to '" + File().string()));
  EXPECT_EQ(store.GetInt("MaxJumps"), 3);

  fs::remove(dir_);
  fs::create_directories(dir_);
  EXPECT_TRUE(store.Save());
  EXPECT_EQ(PrefsStore(dir_).GetInt("MaxJumps"), 3);
}

TEST_F(PrefsFileTest, PlayerPrefsReadsThroughTheChosenStore) {
  EXPECT_FALSE(PlayerPrefs::Store().Persistent()) << "with no store chosen, a memory-only one is used";
  PrefsStore store(dir_);
  PlayerPrefs::Use(&store);
  PlayerPrefs::SetInt("TotalScore", 40);
  PlayerPrefs::SetString("CUR_SCENE", "beach_map");
  EXPECT_EQ(store.GetInt("TotalScore"), 40);
  EXPECT_TRUE(PlayerPrefs::HasKey("CUR_SCENE"));
  EXPECT_TRUE(PlayerPrefs::Save());
  PlayerPrefs::Use(nullptr);
  EXPECT_FALSE(PlayerPrefs::HasKey("TotalScore"));
  EXPECT_EQ(PrefsStore(dir_).GetString("CUR_SCENE"), "beach_map");
}
