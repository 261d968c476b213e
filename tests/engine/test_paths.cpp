// The player's data folder and the writability check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/Paths.h"

namespace fs = std::filesystem;

namespace {
// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Copies the old value before setenv, which may invalidate the pointer getenv returned; a null
  // value means unset.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the literals used here do.
  const char* name_;
  // Empty means the variable was not set, so the destructor unsets it instead of leaving an empty
  // string.
  std::optional<std::string> old_;
};
}  // namespace

TEST(Paths, DefaultDataDirFollowsXdg) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(engine::DefaultDataDir(), fs::path("/srv/data/boundle"));
  }
  ScopedEnv home("HOME", "/home/player");
  // Unset, empty and relative values must all fall back to HOME; the cast gives the list one
  // element type.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(engine::DefaultDataDir(), fs::path("/home/player/.local/share/boundle"));
  }
}

TEST(Paths, EnsureWritableDirCreatesAndChecks) {
  std::string pattern = (fs::temp_directory_path() / "boundle-paths-XXXXXX").string();
  // mkdtemp replaces the X's in place, so root is taken from pattern only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;

  std::string why;
  EXPECT_TRUE(engine::EnsureWritableDir(root / "a" / "b", &why)) << why;
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
  EXPECT_TRUE(fs::is_empty(root / "a" / "b")) << "the probe file is removed";

  { std::ofstream(root / "file") << "x"; }
  EXPECT_FALSE(engine::EnsureWritableDir(root / "file", &why));
  EXPECT_EQ(why, "it is not a folder");
  // Here the parent is a regular file, so creation itself fails, with a different message.
  EXPECT_FALSE(engine::EnsureWritableDir(root / "file" / "sub", &why));
  EXPECT_NE(why.find("cannot create it"), std::string::npos) << why;
  EXPECT_FALSE(engine::EnsureWritableDir({}, nullptr));
  fs::remove_all(root);
}
