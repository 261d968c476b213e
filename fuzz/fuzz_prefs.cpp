// The preferences loader: any bytes as prefs.json. Reading never crashes or hangs; every value it
// keeps survives a save and a reload bit for bit; a sound file reloads as itself; and the store
// opened on the file (damage set aside, backup, salvage) always opens with one short error.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/Log.h"
#include "engine/Prefs.h"
#include "fuzz/FuzzSupport.h"

namespace fs = std::filesystem;
using engine::PrefsStore;

namespace {

bool Same(const PrefsStore::Value& a, const PrefsStore::Value& b) {
  if (a.index() != b.index()) return false;
  if (const float* fa = std::get_if<float>(&a)) {
    const float fb = std::get<float>(b);
    if (*fa != *fa && fb != fb) return true;  // NaN is kept as NaN, whatever its payload
    return std::memcmp(fa, &fb, sizeof(float)) == 0;
  }
  // Text read from a document is sound UTF-8, so it must come back exactly.
  return a == b;
}

const fs::path& Dir() {
  static const fs::path dir = [] {
    engine::Log::SetLevel(engine::LogLevel::Error);
    const fs::path d = fs::temp_directory_path() / ("boundle-fuzz-prefs-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Load → save → reload.
  PrefsStore::Parsed first = PrefsStore::ParseText(text);
  fuzz::CheckMessage(first.problem, 300);
  PrefsStore memory;
  for (const auto& [key, value] : first.values) {
    if (const int32_t* i = std::get_if<int32_t>(&value)) memory.SetInt(key, *i);
    else if (const float* f = std::get_if<float>(&value)) memory.SetFloat(key, *f);
    else memory.SetString(key, std::get<std::string>(value));
  }
  const std::string saved = memory.Serialize();
  PrefsStore::Parsed again = PrefsStore::ParseText(saved);
  if (!again.problem.empty()) fuzz::Fail(("a saved store does not reload: " + again.problem).c_str());
  if (again.values.size() != first.values.size()) fuzz::Fail("a reload lost or gained keys");
  for (const auto& [key, value] : first.values) {
    auto it = again.values.find(key);
    if (it == again.values.end() || !Same(value, it->second)) fuzz::Fail("a value changed in a save and reload");
  }
  if (first.problem.empty() && PrefsStore::ParseText(text).values.size() != again.values.size())
    fuzz::Fail("a sound file and its save differ");

  // The store opened on the bytes: never more than one error line, each one short.
  const fs::path& dir = Dir();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
  std::ofstream(dir / PrefsStore::kFileName, std::ios::binary) << text;
  engine::LogCapture log;
  {
    PrefsStore store(dir);
    if (store.Size() != first.values.size() && first.problem.empty()) fuzz::Fail("a sound file loaded differently");
  }
  int errors = 0;
  for (const auto& line : log.Lines()) {
    fuzz::CheckMessage(line.text, 700);
    errors += line.level == engine::LogLevel::Error ? 1 : 0;
  }
  if (errors > 1) fuzz::Fail("more than one error line for one file");
  return 0;
}
