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
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/Log.h"
#include "engine/Prefs.h"

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using engine::PlayerPrefs;
using engine::PrefsStore;

namespace {

// A save as the game asks for it, then waiting for the writer to have put it on the disk.
bool Commit(PrefsStore& store) { return store.Save() && store.Flush(); }

// Gives each test a fresh folder of its own and direct access to the files in it, so a test can
// save through a PrefsStore, damage or inspect what is on disk, then open a second store to see
// what survives. SetUp leaves dir_ uncreated: a test either lets a store create it or creates it
// before calling Write.
class PrefsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log level is shared by the whole process, so it is remembered here and put back in
    // TearDown; otherwise later tests would inherit Debug.
    previousLevel_ = engine::Log::GetLevel();
    engine::Log::SetLevel(LogLevel::Debug);
    std::string pattern = (fs::temp_directory_path() / "boundle-prefs-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and pattern
    // holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // One level below root_, so a test can delete dir_ or put a plain file in its place while
    // TearDown still has a single folder to remove.
    dir_ = root_ / "data";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the teardown.
    fs::remove_all(root_, ec);
    engine::Log::SetLevel(previousLevel_);
  }

  // The suffix goes after the full name: File(".bak") is prefs.json.bak and File(".tmp") is
  // prefs.json.tmp.
  fs::path File(const std::string& suffix = "") const { return dir_ / ("prefs.json" + suffix); }

  // Binary mode keeps NUL and newline bytes as they are, so damaged contents compare exactly. A
  // file that is absent or cannot be opened reads as "", the same as an empty one.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces the whole file. Parent folders are not created and a failed write is silent, so the
  // folder has to exist first.
  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Matches by name alone, so a pipe, link or folder that was set aside counts too and is never
  // opened. Throws if dir_ does not exist, and the order of the result is unspecified. The rfind
  // from position 0 is a "starts with" test.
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
    // Waiting for the disk here makes MaxJumps = 5 a finished file of its own, which the second
    // save can then turn into the backup. A failed ASSERT leaves only this helper; the calling
    // test carries on.
    ASSERT_TRUE(Commit(store));
    store.SetInt("MaxJumps", 7);
    ASSERT_TRUE(Commit(store));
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

// Counts lines of exactly this level, not of this level and above, so warnings and errors have to
// be added up by the caller.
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
  // The earlier reads passed defaults for "fps"; handing back a default must not store it.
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

// The last Set decides the type and replaces the old value. Reading under another type gives the
// caller's default and never converts: with 1.5f stored, GetInt returns -1, not 1. The final size
// of 1 shows that no entry of an earlier type is left behind.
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

// A store built without a folder has nowhere to write, so Save has to answer false rather than
// report a success that did not happen.
TEST(PrefsStore, MemoryOnlyStoreNeverSaves) {
  PrefsStore store;
  store.SetInt("a", 1);
  EXPECT_FALSE(store.Persistent());
  EXPECT_FALSE(store.Save());
  EXPECT_TRUE(store.FilePath().empty());
}

TEST_F(PrefsFileTest, SavedValuesReloadExactly) {
  // These are the values that text formats tend to lose: the smallest and largest floats, a
  // negative zero, and infinities and NaN, for which JSON has no number. 16777217 is one past 2^24
  // and already rounds to 16777216 as a float, so that is the value which must come back.
  const std::vector<float> floats = {0.1f,      1.0f / 3.0f, FLT_MIN, std::numeric_limits<float>::denorm_min(),
                                     FLT_MAX,   -FLT_MAX,    -0.0f,   123456.789f,
                                     1e-30f,    16777217.0f, std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), std::nanf("")};
  // The length of 10 is given because a plain C string would end at the embedded NUL: 3
  // characters, the NUL, then 6 more.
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
    ASSERT_TRUE(Commit(store));
  }
  // The temporary copy must be gone once a save has succeeded, or the next start would take it for
  // an unfinished one.
  EXPECT_FALSE(fs::exists(File(".tmp")));

  PrefsStore reopened(dir_);
  for (size_t i = 0; i < floats.size(); ++i) {
    // The default of 42 is not among the saved values, so a lost key fails the comparison instead
    // of passing by chance.
    const float got = reopened.GetFloat(Numbered("f", i), 42.0f);
    if (std::isnan(floats[i])) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // Bytes are compared because -0.0f == 0.0f is true and would hide a lost sign. NaN is
      // checked apart, since it equals nothing and its exact bits are not required to survive.
      EXPECT_EQ(std::memcmp(&got, &floats[i], sizeof(float)), 0) << "float " << i << " came back as " << got;
    }
  }
  for (size_t i = 0; i < strings.size(); ++i) EXPECT_EQ(reopened.GetString(Numbered("s", i)), strings[i]);
  EXPECT_EQ(reopened.GetInt("min"), INT32_MIN);
  EXPECT_EQ(reopened.GetInt("max"), INT32_MAX);
  EXPECT_EQ(reopened.GetInt("CHAR_zelka"), 1);
  EXPECT_EQ(reopened.GetString("key with \"quotes\" and spaces"), "v");
  // The 4 are "min", "max", "CHAR_zelka" and the key with quotes: 13 floats + 5 strings + 4 = 22
  // entries, with nothing extra stored.
  EXPECT_EQ(reopened.Size(), floats.size() + strings.size() + 4);
}

// A save after many changes (more keys than a save in play touches) keeps the last change of
// each key, deletions included, in this save and in the one after it.
TEST_F(PrefsFileTest, ABulkChangeKeepsTheLastChangeOfEveryKey) {
  const int n = 5000;
  {
    PrefsStore store(dir_);
    for (int i = 0; i < n; ++i) store.SetInt(Numbered("k", size_t(i)), i);
    // The passes overlap on purpose. Key 15 is set to 15, then to -15, then deleted because 15 % 7
    // is 1; only the deletion may reach the file.
    for (int i = 0; i < n; i += 3) store.SetInt(Numbered("k", size_t(i)), -i);
    for (int i = 1; i < n; i += 7) store.DeleteKey(Numbered("k", size_t(i)));
    ASSERT_TRUE(Commit(store));
    // The second, small save brings back keys 1 and 8, which the first one deleted, and then
    // removes 9, which the first one kept.
    for (int i = 0; i < 10; ++i) store.SetInt(Numbered("k", size_t(i)), 1000 + i);
    store.DeleteKey(Numbered("k", 9));
    ASSERT_TRUE(Commit(store));
  }
  PrefsStore reopened(dir_);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const std::string key = Numbered("k", size_t(i));
    // Below 10 only key 9 is missing, because the second save set the others again; from 10 up the
    // first save's deletions still hold.
    const bool deleted = i == 9 || (i >= 10 && i % 7 == 1);
    EXPECT_EQ(reopened.HasKey(key), !deleted);
    if (!deleted) {
      // Key 4 gives 1004, key 12 gives -12 and key 10 gives 10. The default 42 is no key's
      // expected value, as key 42 itself holds -42, so a missing entry cannot pass.
      EXPECT_EQ(reopened.GetInt(key, 42), i < 10 ? 1000 + i : i % 3 == 0 ? -i : i);
    }
  }
}

TEST_F(PrefsFileTest, FileIsTypedSectionsOfJson) {
  PrefsStore store(dir_);
  store.SetInt("TotalJumps", 12);
  store.SetFloat("volume", 0.1f);
  store.SetString("CUR_POGO", "pogo01");
  ASSERT_TRUE(Commit(store));

  const auto doc = nlohmann::json::parse(Read(File()));
  // Compares parsed documents, so spacing and key order do not matter, but the three section names
  // and the type of each value do.
  EXPECT_EQ(doc, nlohmann::json::parse(R"({"int": {"TotalJumps": 12}, "float": {"volume": 0.1},
                                           "string": {"CUR_POGO": "pogo01"}})"));
  EXPECT_NE(Read(File()).find("0.1"), std::string::npos);
  // Widened to double, 0.1f prints as 0.10000000149011612, which contains the text searched for
  // here. The shortest text that reads back to the same float is 0.1.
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
  // Opening the store removes the leftover without reading values from it: 99 never shows up, and
  // the main file stays byte for byte the same. As nothing was lost, this is a warning and not an
  // error.
  EXPECT_FALSE(fs::exists(File(".tmp")));
  EXPECT_EQ(Read(File()), before);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "unfinished save"));
  EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 0);
  EXPECT_TRUE(DamagedCopies().empty());

  // The leftover must not get in the way of later saves, which use the same temporary name.
  store.SetInt("MaxJumps", 8);
  ASSERT_TRUE(Commit(store));
  EXPECT_EQ(PrefsStore(dir_).GetInt("MaxJumps"), 8);
}

TEST_F(PrefsFileTest, DamagedFileIsSetAsideAndTheLastGoodCopyLoaded) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // expected in the error line
  };
  // Each text breaks one rule of the format, from the whole document down to a single entry. The
  // garbage has an explicit length because it begins with a NUL, and 3000000000 is above the
  // 32-bit maximum of 2147483647.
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
    // Starting from nothing keeps the copies set aside by earlier cases out of the count of
    // exactly one below.
    fs::remove_all(dir_);
    SaveTwoGenerations();
    Write(File(), c.text);

    LogCapture log;
    PrefsStore store(dir_);
    // 5 comes from the backup. The damaged file is given up as a whole here, even where some of
    // its entries could be read, because a complete older save exists.
    EXPECT_EQ(store.GetInt("MaxJumps"), 5) << "the backup is the last good copy";
    EXPECT_EQ(store.GetString("CUR_CHAR"), "zelka");
    // With exactly one error line, the checks that follow prove that the path, the reason and the
    // outcome all stand in that same line. It also has to be an ASSERT because Lines().back()
    // needs a line to exist.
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
    ASSERT_TRUE(Commit(store));
    EXPECT_EQ(Read(damaged[0]), c.text);
    // The first save after damage must not turn the bad text into the backup; .bak still parses
    // and still holds 5.
    EXPECT_EQ(nlohmann::json::parse(Read(File(".bak")))["int"]["MaxJumps"], 5);
    EXPECT_EQ(PrefsStore(dir_).GetInt("TotalJumps"), 1);
  }
}

// Each opening moves the bad prefs.json aside, so the second one finds a damaged copy already
// there and must choose a name that is not taken, even when the two happen moments apart.
TEST_F(PrefsFileTest, RepeatedDamageNeverReplacesAnEarlierDamagedCopy) {
  fs::create_directories(dir_);
  Write(File(), "first damage");
  { PrefsStore store(dir_); }
  Write(File(), "second damage");
  { PrefsStore store(dir_); }
  const auto damaged = DamagedCopies();
  ASSERT_EQ(damaged.size(), 2u);
  std::vector<std::string> texts = {Read(damaged[0]), Read(damaged[1])};
  // The folder may list the copies in either order, so the texts are sorted before they are
  // compared.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first damage", "second damage"}));
}

TEST_F(PrefsFileTest, WithoutAGoodBackupTheSoundEntriesOfADamagedFileAreKept) {
  fs::create_directories(dir_);
  Write(File(), R"({"int": {"MaxJumps": 9, "TotalJumps": "lots"}, "string": {"CUR_CHAR": "bob"}})");
  // With the backup unreadable too, there is no complete save to prefer, and the store falls back
  // to the entries of the main file that are well formed: MaxJumps and CUR_CHAR stay, while
  // TotalJumps is dropped because "lots" is no integer.
  Write(File(".bak"), "{ broken");
  LogCapture log;
  PrefsStore store(dir_);
  EXPECT_EQ(store.GetInt("MaxJumps"), 9);
  EXPECT_EQ(store.GetString("CUR_CHAR"), "bob");
  EXPECT_FALSE(store.HasKey("TotalJumps"));
  // Both damaged files are reported in one error line, not one line each.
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
  // Saving creates a new prefs.json beside the copy that was set aside; the checks after it show
  // that the original bytes are still there.
  ASSERT_TRUE(Commit(store));
  ASSERT_EQ(DamagedCopies().size(), 1u);
  EXPECT_EQ(Read(DamagedCopies()[0]), "\x01\x02\x03");
}

TEST_F(PrefsFileTest, MissingFileFallsBackToTheBackup) {
  SaveTwoGenerations();
  fs::remove(File());
  LogCapture log;
  PrefsStore store(dir_);
  // The backup is one save older, so play resumes with 5 and not 7. The player loses the last
  // save, which is why this is logged even though nothing is damaged.
  EXPECT_EQ(store.GetInt("MaxJumps"), 5);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "loaded the backup"));
}

TEST_F(PrefsFileTest, FirstRunIsAnEmptyStoreWithoutComplaint) {
  LogCapture log;
  PrefsStore store(dir_);
  EXPECT_TRUE(store.Persistent());
  EXPECT_EQ(store.Size(), 0u);
  // A missing file with no backup beside it is the normal first start, so neither a warning nor an
  // error may be logged.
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
  // Opening has already logged the one error and the one warning. Further saves answer false
  // without adding a line, or a game that saves often would flood the log.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(store.Save());
  EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 1);
  EXPECT_EQ(CountAtLevel(log, LogLevel::Warning), 1);
}

TEST_F(PrefsFileTest, FailedSaveIsReportedOnceAndNeverClaimsSuccess) {
  PrefsStore store(dir_);
  store.SetInt("MaxJumps", 1);
  ASSERT_TRUE(Commit(store));
  // The folder disappears under the running game and a file takes its name.
  fs::remove_all(dir_);
  // A plain file under the folder's name makes every path below it impossible, so writing fails
  // for root as well.
  Write(dir_, "not a folder");

  LogCapture log;
  store.SetInt("MaxJumps", 2);
  EXPECT_FALSE(Commit(store));
  // Nothing has changed since the failed attempt, but the values are still not on the disk, so the
  // store must not treat itself as saved.
  EXPECT_FALSE(Commit(store)) << "the next save tries again";
  store.SetInt("MaxJumps", 3);
  EXPECT_FALSE(Commit(store));
  // Three failed commits give one line; the failure is logged when it starts and not on each
  // retry.
  EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 1);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Cannot save preferences to '" + File().string()));
  EXPECT_EQ(store.GetInt("MaxJumps"), 3);

  fs::remove(dir_);
  fs::create_directories(dir_);
  // No key is set after the folder comes back, so this succeeds only if the changes from the
  // failed saves are still pending. The reopened store then reads 3.
  EXPECT_TRUE(Commit(store));
  EXPECT_EQ(PrefsStore(dir_).GetInt("MaxJumps"), 3);
}

TEST_F(PrefsFileTest, PlayerPrefsReadsThroughTheChosenStore) {
  EXPECT_FALSE(PlayerPrefs::Store().Persistent()) << "with no store chosen, a memory-only one is used";
  PrefsStore store(dir_);
  // PlayerPrefs keeps only a pointer to a store owned by the test.
  PlayerPrefs::Use(&store);
  PlayerPrefs::SetInt("TotalScore", 40);
  PlayerPrefs::SetString("CUR_SCENE", "beach_map");
  EXPECT_EQ(store.GetInt("TotalScore"), 40);
  EXPECT_TRUE(PlayerPrefs::HasKey("CUR_SCENE"));
  EXPECT_TRUE(PlayerPrefs::Save());
  EXPECT_TRUE(store.Flush());
  // Has to happen before store goes out of scope, or the static PlayerPrefs would keep pointing at
  // a destroyed object. The memory-only store used from here on never received TotalScore.
  PlayerPrefs::Use(nullptr);
  EXPECT_FALSE(PlayerPrefs::HasKey("TotalScore"));
  EXPECT_EQ(PrefsStore(dir_).GetString("CUR_SCENE"), "beach_map");
}

// --- what a disk or a person can hand the store ------------------------------------------------

TEST_F(PrefsFileTest, HostileFilesNeverHangOrCrashTheStartAndTheBackupIsLoaded) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // puts something hostile at prefs.json
    const char* reason;
  };
  // The nesting would exhaust the stack of a reader that recurses per level. 20u << 20 is
  // 20,971,520 bytes, over the 16 MB limit, while the 5 MB texts pass the size check and must be
  // refused for their content. Opening a pipe with no writer can block for good and /dev/zero
  // never ends, so those have to be recognised by file type before any reading.
  const std::vector<Case> cases = {
      {"an array nested 80,000 deep", [](const fs::path& p) { Write(p, std::string(80000, '[') + std::string(80000, ']')); },
       "top level is not an object"},
      {"objects nested 80,000 deep",
       [](const fs::path& p) {
         std::string text;
         for (int i = 0; i < 80000; ++i) text += "{\"a\":";
         Write(p, text + "1" + std::string(80000, '}'));
       },
       "unknown section"},
      {"values nested 80,000 deep in a section",
       [](const fs::path& p) { Write(p, "{\"int\": {\"MaxJumps\": " + std::string(80000, '[') + std::string(80000, ']') + "}}"); },
       "it is a list or an object"},
      {"a 20 MB string where a number belongs",
       [](const fs::path& p) { Write(p, "{\"int\": {\"MaxJumps\": \"" + std::string(20u << 20, 'x') + "\"}}"); },
       "larger than 16 MB"},
      {"a 5 MB string where a number belongs",
       [](const fs::path& p) { Write(p, "{\"int\": {\"MaxJumps\": \"" + std::string(5u << 20, 'x') + "\"}}"); },
       "is not a 32-bit integer"},
      {"a 5 MB key in an unknown section",
       [](const fs::path& p) { Write(p, "{\"" + std::string(5u << 20, 'k') + "\": {}}"); }, "unknown section"},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "named pipe"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "device"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    SaveTwoGenerations();
    // The name must be free first: mkfifo and create_symlink fail if something already exists
    // there.
    fs::remove(File());
    c.make(File());

    LogCapture log;
    PrefsStore store(dir_);
    EXPECT_EQ(store.GetInt("MaxJumps"), 5) << "the backup is the last good copy";
    ASSERT_EQ(CountAtLevel(log, LogLevel::Error), 1);
    // The 5 MB keys and values must not be copied into the log, so whatever a line quotes from the
    // file has to be shortened.
    for (const auto& line : log.Lines()) EXPECT_LT(line.text.size(), 700u) << line.text.substr(0, 200);
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.reason)) << log.Lines().back().text.substr(0, 300);
    EXPECT_EQ(DamagedCopies().size(), 1u) << "kept aside";
    store.SetInt("TotalJumps", 4);
    ASSERT_TRUE(Commit(store));
    EXPECT_EQ(PrefsStore(dir_).GetInt("TotalJumps"), 4);
  }
}

TEST_F(PrefsFileTest, ATruncatedFileWithNoBackupKeepsEveryCompleteEntryAndSaysHowMany) {
  const std::string whole = R"({"int": {"MaxJumps": 41, "TotalJumps": 1234}, "string": {"CUR_CHAR": "bruno"}})";
  struct Case {
    size_t cut;  // characters kept
    std::vector<std::string> kept;
  } cases[] = {
      {whole.find("1234") + 2, {"MaxJumps"}},  // "12" of 1234 is no entry: a cut number is dropped
      {whole.find("1234") + 4, {"MaxJumps"}},  // the number may go on: still not trusted
      {whole.find("\"string\""), {"MaxJumps", "TotalJumps"}},
      {whole.find("bruno") + 3, {"MaxJumps", "TotalJumps"}},
      {whole.size() - 1, {"MaxJumps", "TotalJumps", "CUR_CHAR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(whole.substr(0, c.cut));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write(File(), whole.substr(0, c.cut));
    LogCapture log;
    PrefsStore store(dir_);
    // The size together with the HasKey checks proves the exact set: every expected key is there
    // and no half-read one has joined it.
    EXPECT_EQ(store.Size(), c.kept.size());
    for (const auto& k : c.kept) EXPECT_TRUE(store.HasKey(k)) << k;
    // Where the number was cut the key must be absent, which the size has already checked; where
    // it is present it must be the full 1234 and not 12.
    if (store.HasKey("TotalJumps")) {
      EXPECT_EQ(store.GetInt("TotalJumps"), 1234);
    }
    EXPECT_TRUE(log.Contains(LogLevel::Error, "kept the " + std::to_string(c.kept.size()) + " complete entries"));
  }
}

TEST_F(PrefsFileTest, AFileThatCannotBeReadIsLeftAloneAndNothingIsSaved) {
  SaveTwoGenerations();
  const std::string before = Read(File());
  // Root reads through permission bits: the check then runs in a child that is not root.
  auto check = [&]() -> std::string {
    // Returns a description instead of using EXPECT, because it may run in a forked child whose
    // test failures would never reach the parent. Empty means every check held.
    LogCapture log;
    PrefsStore store(dir_);
    // Being unreadable is not being damaged: the contents may be fine, so the store plays from the
    // backup but must refuse to save, which would replace the newer file.
    if (store.Persistent()) return "the store would save over a file it cannot read";
    if (store.GetInt("MaxJumps") != 5) return "the backup was not used for play";
    store.SetInt("MaxJumps", 50);
    for (int i = 0; i < 3; ++i)
      if (store.Save()) return "a save claimed to write";
    if (CountAtLevel(log, LogLevel::Error) != 1) return "not said exactly once";
    if (!log.Contains(LogLevel::Error, "cannot be read")) return "the line does not say what happened";
    if (!log.Contains(LogLevel::Error, "nothing will be saved")) return "the line does not say progress is not saved";
    if (!DamagedCopies().empty()) return "the file was moved aside as damaged";
    return "";
  };
  fs::permissions(File(), fs::perms::none);
  std::string failure;
  if (::geteuid() != 0) {
    failure = check();
  } else {
    // mkdtemp makes a folder only its owner can enter, so the child, once it is no longer root,
    // needs root_, dir_ and the backup opened up. prefs.json keeps no permissions at all.
    fs::permissions(root_, fs::perms::all);
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(File(".bak"), fs::perms::all);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not run the fixture's TearDown and delete the
    // folder while the parent still needs it.
    if (child == 0) {
      ::close(out[0]);
      // The group has to change first; after setuid the process is no longer root and may not
      // change it.
      std::string result = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? check() : "cannot drop root";
      if (result.empty()) result = "ok";
      (void)!::write(out[1], result.data(), result.size());
      ::_exit(0);
    }
    ::close(out[1]);
    // read returns 0 only when every write end is closed, which is why the parent closes its own
    // before this loop.
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) failure.append(buf, size_t(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    if (failure == "ok") failure.clear();
  }
  EXPECT_EQ(failure, "");
  // Read access is restored so that the comparison below can open the file when the test is not
  // running as root.
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Read(File()), before) << "the file the player could not read is untouched";
}

TEST_F(PrefsFileTest, ABackupThatCannotBeUpdatedIsReportedOnceAndSavesGoOn) {
  SaveTwoGenerations();
  fs::remove(File(".bak"));
  // A folder with something in it can be neither replaced by a rename nor deleted like a file, so
  // each attempt to refresh the backup fails.
  fs::create_directories(File(".bak") / "in-the-way");
  LogCapture log;
  PrefsStore store(dir_);
  for (int i = 1; i <= 5; ++i) {
    store.SetInt("TotalJumps", i);
    // Each commit must still succeed: losing the backup is worth one warning, but it may not stop
    // progress from reaching prefs.json.
    ASSERT_TRUE(Commit(store));
  }
  EXPECT_EQ(CountAtLevel(log, LogLevel::Warning), 1);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Cannot update the preferences backup"));
  EXPECT_EQ(PrefsStore(dir_).GetInt("TotalJumps"), 5);
}

TEST_F(PrefsFileTest, WriteProbesLeftByADeadProcessAreRemoved) {
  fs::create_directories(dir_);
  const fs::path dead = dir_ / ".write-probe-999999999";  // above any process id
  const fs::path alive = dir_ / ".write-probe-1";          // init is always running
  const fs::path other = dir_ / ".write-probe-notes";
  for (const auto& p : {dead, alive, other}) Write(p, "x");
  // Opening the store does the cleaning. A probe goes only if its name ends in a process id and no
  // such process is running.
  PrefsStore store(dir_);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive)) << "a running process may be probing right now";
  EXPECT_TRUE(fs::exists(other)) << "not a probe name";
}

TEST_F(PrefsFileTest, ABatchReachesTheDiskWholeInOneSave) {
  PrefsStore store(dir_);
  store.SetInt("TotalScore", 100);
  ASSERT_TRUE(Commit(store));
  {
    // While a Batch lives, Save does not write; the save happens when the batch goes out of scope,
    // which is why it has its own block.
    PrefsStore::Batch run(store);
    store.SetInt("TotalScore", 900);
    store.Save();
    store.SetInt("TotalJumps", 25);
    store.Save();
    {
      // Batches nest: the end of the inner one must not write, because the outer run is not
      // complete yet.
      PrefsStore::Batch inner(store);
      store.SetInt("TotalSessions", 1);
      store.Save();
    }
    // Even an explicit Flush may not push out a half-finished batch. The file still has the single
    // key committed before it.
    store.Flush();
    EXPECT_EQ(nlohmann::json::parse(Read(File()))["int"].size(), 1u) << "nothing of the batch before it ends";
  }
  ASSERT_TRUE(store.Flush());
  const auto ints = nlohmann::json::parse(Read(File()))["int"];
  EXPECT_EQ(ints, nlohmann::json::parse(R"({"TotalScore": 900, "TotalJumps": 25, "TotalSessions": 1})"));
  // Had the Save calls inside the batch been written one by one, the backup would hold an
  // intermediate state with 900.
  EXPECT_EQ(nlohmann::json::parse(Read(File(".bak")))["int"]["TotalScore"], 100) << "one write: the backup is the run before";
}

TEST_F(PrefsFileTest, KilledAtAnyMomentOfItsSavesTheStoreParsesAndNoCounterGoesBack) {
  // A child plays "runs" as fast as it can, each one change of three keys saved in one batch, and
  // is killed at a random moment; after every kill the store must open sound and whole.
  std::mt19937 rng(20261224);
  // From 0 to 15 ms, so some kills land before the child's first save and others in the middle of
  // a later one.
  std::uniform_int_distribution<int> delayUs(0, 15000);
  // The count found on disk after the previous kill. A new child continues from it, so the next
  // count may be equal but never lower.
  int32_t last = 0;
  for (int kill = 0; kill < 200; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      engine::Log::SetLevel(LogLevel::Error);
      PrefsStore store(dir_);
      for (;;) {
        // Destroyed at the end of each pass, which asks for one write holding all three keys. The
        // loop has no exit; only the kill ends it.
        PrefsStore::Batch run(store);
        const int32_t n = store.GetInt("TotalSessions") + 1;
        store.SetInt("TotalSessions", n);
        store.SetInt("TotalJumps", n * 25);
        store.SetString("LastRun", Numbered("run ", size_t(n)));
        store.Save();
      }
    }
    ::usleep(useconds_t(delayUs(rng)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    LogCapture log;
    // Opened only after waitpid, so the dead child can no longer be writing to the same folder.
    PrefsStore reopened(dir_);
    const int32_t n = reopened.GetInt("TotalSessions");
    SCOPED_TRACE("kill " + std::to_string(kill) + ", " + std::to_string(n) + " runs on disk");
    // Only errors are ruled out: a kill in mid-save may leave a temporary file, which opening
    // reports as a warning. The message is evaluated only on failure, when at least one line
    // exists.
    EXPECT_EQ(CountAtLevel(log, LogLevel::Error), 0) << log.Lines().front().text;
    EXPECT_TRUE(DamagedCopies().empty());
    EXPECT_GE(n, last) << "a counter went back";
    // The three keys must belong to the same run: 4 sessions go with 100 jumps and "run 4". If
    // nothing was saved yet, both numbers are 0 and LastRun is absent, hence the condition below.
    EXPECT_EQ(reopened.GetInt("TotalJumps"), n * 25) << "half a run was saved";
    if (n > 0) {
      EXPECT_EQ(reopened.GetString("LastRun"), Numbered("run ", size_t(n)));
    }
    last = n;
    // Later rounds would build on the broken state and bury the first failure.
    if (HasFailure()) break;
  }
  // Without this, the test would pass even if every child died before its first save, since 0
  // satisfies the checks in the loop.
  EXPECT_GT(last, 0) << "the child never got a save to the disk";
}
