// The data loaders: any bytes as catalogue.json, milestones.json or ui_events.json, read and
// checked in memory, and as tuning.json or settings.json through the whole start-up load (with
// every subsystem's registered check). Whatever the bytes, the outcome is the data or one short
// line naming the file; never a crash, a hang or a message that dumps the input.
//
// The first byte chooses the file; the rest is its text.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/DataFiles.h"
#include "engine/Log.h"
#include "fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {"catalogue.json", "milestones.json", "ui_events.json", "tuning.json", "settings.json"};

// A copy of the shipped data to put one fuzzed file into.
const fs::path& Dir() {
  static const fs::path dir = [] {
    engine::Log::SetLevel(engine::LogLevel::Error);
    const fs::path d = fs::temp_directory_path() / ("boundle-fuzz-data-" + std::to_string(::getpid()));
    fs::create_directories(d);
    // Every shipped data file (the settings name others, such as the promoted apps and clips).
    fs::copy(fs::canonical(GameData::DefaultDataDir()), d,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int which = data[0] % 5;
  const std::string file = kFiles[which];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (which < 3) {
    try {
      const nlohmann::json j = ParseJsonText(text, file, "the fuzzed file");
      if (which == 0) {
        Database db;
        std::vector<AssetsManager::CharacterAsset> characters;
        std::vector<AssetsManager::PogoAsset> pogos;
        GameData::ParseCatalogue(j, file, db, characters, pogos);
      } else if (which == 1) {
        MilestoneDB db;
        GameData::ParseMilestones(j, file, db);
        for (size_t i = 1; i < db.milestones.size(); ++i)
          if (db.milestones[i].numJumps <= db.milestones[i - 1].numJumps) fuzz::Fail("milestones out of order passed");
      } else {
        (void)GameData::ParseUIEvents(j, file);
      }
    } catch (const DataError& e) {
      fuzz::CheckMessage(e.what());
      if (std::string(e.what()).rfind(file + ": ", 0) != 0) fuzz::Fail("the message does not start with the file");
    }
    return 0;
  }

  const fs::path& dir = Dir();
  std::ofstream(dir / file, std::ios::binary | std::ios::trunc) << text;
  std::string error;
  if (!LoadGameData(dir, &error)) {
    fuzz::CheckMessage(error);
    if (error.rfind((dir / file).string() + ": ", 0) != 0) fuzz::Fail("the message does not name the fuzzed file");
  }
  fs::copy_file(GameData::DefaultDataDir() / file, dir / file, fs::copy_options::overwrite_existing);
  return 0;
}
